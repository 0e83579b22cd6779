#pragma once

#include "FileUtility.h"
#include "Workspace.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// Whether an editor still has a document's copy, judged from what the probes of the editor saw. It
// keeps what earlier probes taught (the processes seen holding the copy, the processes of the launches
// made to open it, the processes whose window named the copy) and answers, for each new probe:
//
// - Open: something of the editor has the copy: a process holds it, a window names it, or a process
//   seen with it lives: one of a launch, one that held it, one whose window named it, the instance of
//   the default application it was handed to. A window names the copy when its title names the file
//   and its process is tied to the copy (one of a launch, the instance it was handed to, one that held
//   it: the editor's own window), or when its title names the copy's folder besides its file
//   (titleNamesCopy()); any program can set such a title, so that window is a sign of editing and no
//   proof of the editor. A window whose title names only a file of the copy's name (a browser's tab, a
//   viewer of another file, an editor's frame titled by its buffer) tells nothing, either way.
// - Done, `certain`: the document's own editor was seen to end and nothing else seen with the copy
//   lives. That editor is a process of a launch that was seen editing (its own window named the
//   copy, it held the copy, or it ran the default application's own program to the launch's end
//   while no instance of that application ran before the open), the instance the copy was handed to,
//   or a process that held the copy.
// - Done, not certain: the program cannot tell. A launch ended (it may have handed the copy to an
//   editor that cannot be seen, however long it took), a process whose window only named the copy
//   has quit, or an editor that kept the copy open let go of it and runs on. Absence never makes an
//   end certain: not an empty window list, not a window that does not name the file, not a launch
//   that ended, not a process that cannot be found.
//   Done must hold for a second, at a later probe: a save by rename lets go of the copy a moment.
// - Unknown: nothing of an editor has been seen (no launch, no holder, no window), or Done is not
//   confirmed yet.
//
// A hold is a read or a keep. A process that opens the copy to load it (gedit, for tens of seconds
// with a large file) lets go once it has read it and shows it on: it is the editor, and keeps the
// copy open while it lives. A hold counts as one that keeps the file open (an office suite: its
// letting go is the document closed) only once it lasted: seen both before and after a save, or
// unmoved (the same descriptors at the same offsets) for kHoldLastsSeconds, far longer than a read
// stalls on a busy machine.
//
// No clock, no processes, no files: the task probes and acts, this unit decides. Not thread-safe;
// its owner guards it.
class EditorEvidence {
public:
    using Process = Workspace::Launch;
    // A launch made to open the copy: the processes known to belong to it, its keeper first.
    using Launch = QList<Process>;

    enum class Answer { Open, Done, Unknown };
    struct Verdict {
        Answer answer = Answer::Unknown;
        bool certain = false;
        // What decided, for the log.
        QString reason;
    };

    // What one probe saw.
    struct Observation {
        // Steady milliseconds, and clock ticks since boot (the unit of the processes' start times).
        qint64 nowMs = 0;
        qint64 nowTicks = 0;
        qint64 ticksPerSecond = 100;
        // An editor process holds the copy open; `holders` names them where known, `holds` tells
        // their descriptors of it (by pid), where lsof told them.
        bool held = false;
        QList<Process> holders;
        QList<FileHold> holds;
        // Of the processes seen holding the copy before (holders()), the ones that live.
        QList<Process> holdersAlive;
        // A process of the application that opens the copy by default runs in the user's session;
        // its processes that run.
        bool applicationRuns = false;
        QList<Process> applicationProcesses;
        // Of the application's processes the copy was handed to (handedTo()), the ones that live.
        QList<Process> handedToAlive;
        // The launches probed (as launches() gave them) and, for each, its processes that live now
        // with their descendants, and those of them that run the default application's own program.
        QList<Launch> launches;
        QList<QList<Process>> launchProcesses;
        QList<QList<Process>> launchApplicationProcesses;
        // The processes tied to the copy (of a launch, a holder, the instance it was handed to) whose
        // window names its file now; nothing when the desktop tells nothing of its windows.
        std::optional<QList<Process>> ownWindows;
        // The processes tied to nothing whose window's title names the copy, its file and its folder.
        QList<Process> titledWindows;
        // Of titledWindows() (those seen before), the ones that live.
        QList<Process> titledWindowsAlive;
    };

    // What a task record keeps of the evidence, so that a restart judges by it.
    struct Recorded {
        QList<Launch> launches;
        // For each launch: a process of it was seen editing the copy (launchSeenEditing()).
        QList<bool> launchEdited;
        // For each launch: an instance of the default application may have run when it was made.
        QList<bool> applicationRanBefore;
        QList<Process> holders;
        QList<Process> keepers;
        QList<Process> titledWindows;
        QList<Process> handedTo;
        QString applicationProgram;
    };
    Recorded recorded() const;
    // In a task record: "EditorLaunches" (the keeper's {"Pid", "StartTime"}, "Processes" seen below
    // it, "Edited" once a process of it was seen editing, "ApplicationRanBefore"), "EditorHolders",
    // "EditorKeepers", "EditorTitledWindows", "EditorApplication", "EditorApplicationProgram".
    // Records of earlier versions are read conservatively: a launch without "ApplicationRanBefore" may
    // have been made while an instance ran; their "Editor" of a launch (it ran long enough) proves
    // nothing and is not read; the processes of their "EditorTiedWindows" and "EditorWindows" (windows
    // that named the file, however tied) count as titledWindows().
    // Processes named there are checked when read: never pid 1 nor this program.
    static void writeRecorded(const Recorded& recorded, QVariantMap* record);
    static Recorded recordedFrom(const QVariantMap& record);
    // From the record of an earlier run.
    void restore(const Recorded& recorded);

    // Launches.
    QList<Launch> launches() const;
    // A new launch, made while `program` opened the copy by default (applicationProgram() from now
    // on); `stillLive` tells, for each launch so far, whether a process of it lives: the ended ones
    // tell nothing about the new one and are forgotten. `applicationRanBefore`: a process of that
    // program ran when it was made, or that could not be told. A new launch is a new sign of editing.
    void addLaunch(const Launch& launch, const QList<bool>& stillLive, const QString& program, bool applicationRanBefore);

    // The processes whose window named the copy without any other tie: while one lives the copy
    // stays open; the end of one is never a certain end.
    QList<Process> titledWindows() const { return m_titledWindows; }
    // The processes seen holding the copy, and of them those whose hold lasted (keepers).
    QList<Process> holders() const { return m_holders; }
    QList<Process> keepers() const { return m_keepers; }
    // The processes of the default application that ran when the copy's launches had ended, none of
    // them seen editing: the running instance the copy was handed to. Only processes started before the
    // launches ended count; one started later cannot have been handed the copy.
    QList<Process> handedTo() const { return m_handedTo; }
    // The program of the default application when the copy was last launched (its canonical path):
    // the application's processes are its processes, whatever is the default since.
    QString applicationProgram() const { return m_applicationProgram; }

    // Learns from the probe and answers, Done only once confirmed. `recordChanged` is set when what
    // the record keeps changed.
    Verdict judge(const Observation& observation, bool* recordChanged = nullptr);
    // The answer to a probe without learning from it or confirming (a look from elsewhere).
    Verdict assess(const Observation& observation) const;
    // Whether a new sign of editing was seen since the last call: a hold began, a window began to
    // name the copy, a launch was made.
    bool takeNewSign();

    // A save of the copy was seen. A process that held the copy at the probe before it and holds it
    // at the probe after it keeps the file open.
    void noteSave() { m_saveSinceProbe = true; }

    // The copy is opened again while an end of its editor is seen: that end tells nothing of the
    // editor this open starts. Where the open makes no launch to watch (addLaunch()), Done waits
    // until something of an editor was seen with the copy since (Open).
    void noteOpen();

    // Forgets what the editor was seen doing (a new editing session); the launches stay.
    void forgetSightings();

    bool seenHeld() const { return m_seenHeld; }
    bool seenOpen() const { return m_seenOpen; }

    // Whether a window title names the file: the name stands in it on its own, not as a part of a
    // longer name ("Notes.txt (~/x) - gedit", "*Notes.txt", "● Notes.txt - Code" name "Notes.txt";
    // "MyNotes.txt" and "Notes.txt.bak" do not).
    static bool titleNamesFile(const QString& title, const QString& fileName);
    // Whether a window title names the copy itself, not merely a file of its name: it names the file
    // and the copy's folder, by its whole name or by the end of it after an ellipsis, of
    // kElidedFolderChars characters at least (gedit shortens a long folder in the middle:
    // "Notes.txt (~/.local/share/Velmor…4E5F-8A9B-0C1D2E3F4A5B) - gedit").
    static bool titleNamesCopy(const QString& title, const QString& fileName, const QString& folderName);
    static constexpr qsizetype kElidedFolderChars = 8;

    // Whether a process named in a record or seen below a launch may count as the editor's: the
    // user's own, never the first process (pid 1) nor this program.
    static bool trustedProcess(qint64 pid, qint64 userId, qint64 ownUserId, qint64 ownPid);

    // A launch whose process ran the default application's own program this long, at every probe
    // that saw it from then on until that process ended (leaving at most the processes that started
    // it), while no instance of that application ran before the open, was that editor: not its client
    // handing the copy over within moments (as `emacsclient -n` hands it to the Emacs server, another
    // program), nor a wrapper that becomes another program later or starts it (`flatpak run`, a
    // Snap). Generous: a client slowed down by a busy machine stays below it, and an editor closed
    // sooner is only asked about once.
    static constexpr qint64 kProgramEditsSeconds = 10;
    // A hold unmoved this long (no descriptor or offset changed) lasted: a read moves its offset.
    static constexpr qint64 kHoldLastsSeconds = 30;
    // A launch never seen live handed the copy over within this long of its start, if it did.
    static constexpr qint64 kHandOverSeconds = 10;
    // Done must hold this long.
    static constexpr qint64 kDoneForMs = 1000;
    // Recorded of a launch: the processes started within its first seconds (the launcher, the
    // editor), and those that have lived a while (the editor's processes outlive the helpers it starts
    // and ends).
    static constexpr qint64 kFirstSeconds = 5;
    static constexpr qint64 kRecordedAfterSeconds = 3;
    // Of a launch, its first two processes (the keeper and the opener) and at most this many in all.
    static constexpr qsizetype kProcessesKept = 16;
    static constexpr qsizetype kLaunchesKept = 8;
    // Holders and window processes kept.
    static constexpr qsizetype kSightingsKept = 16;

    // Whether a process that was the editor's own is known: a launch seen editing (or running the
    // application's own program long enough so far), a holder, the instance the copy was handed to.
    bool editorKnown() const;

private:
    struct LaunchState {
        Launch processes;
        // A process of it showed its own window naming the copy, or held the copy; or it ran the
        // application's own program to its end (ranProgramLong()).
        bool edited = false;
        bool applicationRanBefore = true;
        bool aliveAtLastProbe = false;
        // The first and the last of the probes in a row that saw it run the application's own
        // program, and the processes that ran it; none since a probe saw that program handed on.
        std::optional<qint64> programSinceMs;
        qint64 programLastMs = -1;
        QList<Process> programProcesses;
        // Ticks of the last probe that saw it live, and of the first that saw it ended (-1: none).
        qint64 lastAliveTicks = -1;
        qint64 firstEndedTicks = -1;
    };
    // A process holding the copy now, as the probes in a row saw it.
    struct HoldState {
        Process process;
        // Its descriptors of the copy at the last probe, and since when they are as they are.
        QList<FileHold> positions;
        qint64 unmovedSinceMs = 0;
    };
    static bool ranProgramLong(const LaunchState& launch);
    static bool seenEditing(const LaunchState& launch) { return launch.edited || ranProgramLong(launch); }
    // The latest start time of a process that may have been handed the copy by the launches: they
    // had ended by then. Nothing where no launch was made.
    std::optional<qint64> handOverBound(const Observation& observation) const;
    // Updates the processes to record of one launch from those that live; whether they changed.
    static bool record(LaunchState& launch, const QList<Process>& alive, const Observation& observation);
    void learn(const Observation& observation, bool* recordChanged);
    void learnHolds(const Observation& observation, bool* changed);
    bool launchWasTheEditor() const;

    QList<LaunchState> m_launches;
    QList<Process> m_titledWindows;
    QList<Process> m_holders;
    QList<Process> m_keepers;
    QList<HoldState> m_holding;
    QList<Process> m_handedTo;
    QString m_applicationProgram;
    bool m_seenHeld = false;
    bool m_seenOpen = false;
    bool m_heldBefore = false;
    bool m_namedBefore = false;
    bool m_newSign = false;
    bool m_saveSinceProbe = false;
    std::optional<qint64> m_doneSinceMs;
    bool m_doneSeenBefore = false;
    // Opened again, without a launch, since the last probe that saw the copy open (noteOpen()).
    bool m_openedUnseen = false;
};
