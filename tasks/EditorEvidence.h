#pragma once

#include "Workspace.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// Whether an editor still has a document's copy, judged from what the probes of the editor saw. It
// keeps what earlier probes taught (the processes seen holding the copy, the processes of the launches
// made to open it, the processes whose window named the copy) and answers, for each new probe:
//
// - Open: something of the editor has the copy: a process holds it, a window tied to the copy names
//   it, a process of a launch or the process of such a window lives, or the copy was handed to the
//   default application, which runs. A window is tied to the copy through its process (one of a
//   launch, the instance the copy was handed to, one that held it) or through a title that names the
//   copy's own folder besides its file (titleNamesCopy()); a window whose title names only a file of
//   the copy's name (a browser's tab, a viewer of another file, an editor's frame titled by its
//   buffer) tells nothing, either way.
// - Done, `certain`: something seen with the copy was seen to end and nothing else seen with it
//   lives: the launch that ran long enough to be the editor, a process that held the copy, a process
//   whose tied window named it, or the application it was handed to, has ended. An editor that holds
//   what it shows (an office suite) is done when it lets go; certain only once it has ended.
// - Done, not certain: the program cannot tell. A launch ended within moments (it may have handed
//   the copy to an editor that cannot be seen), or the editor let go of the copy and runs on.
//   Absence never makes an end certain: not an empty window list, not a window that does not name
//   the file, not a short launch that ended, not a process that cannot be found.
//   Done must hold for a second, at a later probe: a save by rename lets go of the copy a moment.
// - Unknown: nothing of an editor has been seen (no launch, no holder, no window), or Done is not
//   confirmed yet.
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
        // An editor process holds the copy open; `holders` names them where known.
        bool held = false;
        QList<Process> holders;
        // Of the processes seen holding the copy before (holders()), the ones that live.
        QList<Process> holdersAlive;
        // A process of the application that opens the copy by default runs in the user's session;
        // its processes that run.
        bool applicationRuns = false;
        QList<Process> applicationProcesses;
        // Of the application's processes the copy was handed to (handedTo()), the ones that live.
        QList<Process> handedToAlive;
        // The launches probed (as launches() gave them) and, for each, its processes that live now
        // with their descendants, and whether one of those runs the default application's own program.
        QList<Launch> launches;
        QList<QList<Process>> launchProcesses;
        QList<bool> launchRunsApplication;
        // The processes whose window tied to the copy names it now; nothing when the desktop tells
        // nothing of its windows.
        std::optional<QList<Process>> windowEditors;
        // Of windowEditors() and formerWindowEditors() (those seen before), the ones that live.
        QList<Process> windowEditorsAlive;
    };

    // What a task record keeps of the evidence, so that a restart judges by it.
    struct Recorded {
        QList<Launch> launches;
        // For each launch: it was known to be the editor (it ran long enough).
        QList<bool> launchWasEditor;
        QList<Process> holders;
        QList<Process> windowEditors;
        QList<Process> formerWindowEditors;
        QList<Process> handedTo;
        QString applicationProgram;
    };
    Recorded recorded() const;
    // In a task record: "EditorLaunches" (the keeper's {"Pid", "StartTime"}, "Processes" seen below
    // it, "Editor" once known to be the editor), "EditorHolders", "EditorTiedWindows",
    // "EditorApplication", "EditorApplicationProgram"; "EditorWindows" of records written while any
    // window naming the file counted (formerWindowEditors()).
    // Processes named there are checked when read: never pid 1 nor this program.
    static void writeRecorded(const Recorded& recorded, QVariantMap* record);
    static Recorded recordedFrom(const QVariantMap& record);
    // From the record of an earlier run: a launch that lives at the first probe is the editor; one
    // that has ended counts as the editor only when it was known to be one.
    void restore(const Recorded& recorded);

    // Launches.
    QList<Launch> launches() const;
    // A new launch; `stillLive` tells, for each launch so far, whether a process of it lives: the
    // ended ones tell nothing about the new one and are forgotten. A new launch is a new sign of
    // editing.
    void addLaunch(const Launch& launch, const QList<bool>& stillLive);

    // The processes whose tied window named the copy, and those seen holding it.
    QList<Process> windowEditors() const { return m_windowEditors; }
    // The processes a record of an earlier version names as the editor's because a window of theirs
    // named the file, tied to the copy or not: while one lives the copy stays open, as it did then;
    // the end of one is never a certain end, as it may have shown another file of that name.
    QList<Process> formerWindowEditors() const { return m_formerWindowEditors; }
    QList<Process> holders() const { return m_holders; }
    // The processes of the default application that ran when the copy's launches had ended within
    // moments: the running instance the copy was handed to. Only processes started before the
    // launches ended count; one started later cannot have been handed the copy.
    QList<Process> handedTo() const { return m_handedTo; }
    // The program of the default application when the copy was last launched (its canonical path):
    // the application's processes are its processes, whatever is the default since.
    QString applicationProgram() const { return m_applicationProgram; }
    void setApplicationProgram(const QString& program) { m_applicationProgram = program; }

    // Learns from the probe and answers, Done only once confirmed. `recordChanged` is set when what
    // the record keeps changed.
    Verdict judge(const Observation& observation, bool* recordChanged = nullptr);
    // The answer to a probe without learning from it or confirming (a look from elsewhere).
    Verdict assess(const Observation& observation) const;
    // Whether a new sign of editing was seen since the last call: a hold began, a tied window began
    // to name the copy, a launch was made.
    bool takeNewSign();

    // A save of the copy was seen. A launch that lived before it and still lives at the next probe was
    // the editor that saved (an editor started for the copy that quits within seconds).
    void noteSave() { m_saveSinceProbe = true; }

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

    // A launch that lived this long (by its start time) is the editor itself, not one that handed the
    // copy to an editor already running.
    static constexpr qint64 kLaunchThatEditsSeconds = 10;
    // A launch whose process ran the default application's own program this long was that editor,
    // not its client handing the copy to a running instance (which ends within moments).
    static constexpr qint64 kApplicationLaunchThatEditsSeconds = 3;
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

private:
    struct LaunchState {
        Launch processes;
        bool restored = false;
        bool isEditor = false;
        bool ranApplication = false;
        bool aliveAtLastProbe = false;
        // It ran the application's own program for seconds.
        bool ranApplicationLong = false;
        // Ticks of the last probe that saw it live, and of the first that saw it ended (-1: none).
        qint64 lastAliveTicks = -1;
        qint64 firstEndedTicks = -1;
    };
    // The latest start time of a process that may have been handed the copy by the launches: they
    // had ended by then. Nothing where no launch was made.
    std::optional<qint64> handOverBound(const Observation& observation) const;
    // Updates the processes to record of one launch from those that live; whether they changed.
    static bool record(LaunchState& launch, const QList<Process>& alive, const Observation& observation);
    void learn(const Observation& observation, bool* recordChanged);
    bool launchWasTheEditor() const;

public:
    // Whether a process that was the editor's own is known (a launch that edited, a holder, a tied
    // window).
    bool editorKnown() const;

    QList<LaunchState> m_launches;
    QList<Process> m_windowEditors;
    QList<Process> m_formerWindowEditors;
    QList<Process> m_holders;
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
};
