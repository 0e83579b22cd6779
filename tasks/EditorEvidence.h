#pragma once

#include "Workspace.h"

#include <QList>
#include <QString>

#include <optional>

// Whether an editor still has a document's copy, judged from what the probes of the editor saw. It
// keeps what earlier probes taught (an editor seen holding the copy, the processes of the launches
// made to open it, the processes whose window named the copy) and answers, for each new probe:
//
// - Open: something of the editor has the copy: a process holds it, a window of the user's names it,
//   a process of a launch or the process of such a window lives, or the copy was handed to the
//   default application, which runs.
// - Done: what was seen of the editor has let go of the copy, however briefly it held it. `certain`
//   when nothing seen can still write it (a holder seen over seconds let go, the process whose window
//   named it quit, the launch that was the editor or the application it was handed to ended, or a
//   launch ended and the desktop's windows show nothing of the copy); not certain when the desktop
//   tells nothing of its windows and either a hold of moments ended (an editor that read the copy as
//   it loaded it shows it on) or a launch ended within moments (it may have handed the copy to an
//   editor that cannot be seen).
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
        // An editor process holds the copy open.
        bool held = false;
        // A process of the application that opens the copy by default runs in the user's session.
        bool applicationRuns = false;
        // The launches probed (as launches() gave them) and, for each, its processes that live now
        // with their descendants, and whether one of those runs the default application's own program.
        QList<Launch> launches;
        QList<QList<Process>> launchProcesses;
        QList<bool> launchRunsApplication;
        // The user's processes whose window names the copy now; nothing when the desktop tells
        // nothing of its windows.
        std::optional<QList<Process>> windowEditors;
        // Of windowEditors() (those seen before), the ones that live.
        QList<Process> windowEditorsAlive;
    };

    // Launches.
    QList<Launch> launches() const;
    // Launches of an earlier run, read from the task record: one that lives at the first probe is the
    // editor.
    void restoreLaunches(const QList<Launch>& launches);
    // A new launch; `stillLive` tells, for each launch so far, whether a process of it lives: the
    // ended ones tell nothing about the new one and are forgotten.
    void addLaunch(const Launch& launch, const QList<bool>& stillLive);

    // The processes whose window named the copy.
    QList<Process> windowEditors() const { return m_windowEditors; }

    // Learns from the probe and answers, Done only once confirmed. `recordChanged` is set when the
    // processes to keep in the record changed.
    Verdict judge(const Observation& observation, bool* recordChanged = nullptr);
    // The answer to a probe without learning from it or confirming (a look from elsewhere).
    Verdict assess(const Observation& observation) const;

    // Forgets what the editor was seen doing (a new editing session); the launches stay.
    void forgetSightings();

    bool seenHeld() const { return m_seenHeld; }
    bool seenOpen() const { return m_seenOpen; }

    // Whether a window title names the file: the name stands in it on its own, not as a part of a
    // longer name ("Notes.txt (~/x) - gedit", "*Notes.txt", "● Notes.txt - Code" name "Notes.txt";
    // "MyNotes.txt" and "Notes.txt.bak" do not).
    static bool titleNamesFile(const QString& title, const QString& fileName);

    // Whether a process named in a record or seen below a launch may count as the editor's: the
    // user's own, never the first process (pid 1) nor this program.
    static bool trustedProcess(qint64 pid, qint64 userId, qint64 ownUserId, qint64 ownPid);

    // A launch that lived this long (by its start time) is the editor itself, not one that handed the
    // copy to an editor already running.
    static constexpr qint64 kLaunchThatEditsSeconds = 10;
    // A hold seen over this long is an editor's, not a load's: its end is a certain one.
    static constexpr qint64 kCertainHoldMs = 3000;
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

private:
    struct LaunchState {
        Launch processes;
        bool restored = false;
        bool isEditor = false;
        bool ranApplication = false;
    };
    // Updates the processes to record of one launch from those that live; whether they changed.
    static bool record(LaunchState& launch, const QList<Process>& alive, const Observation& observation);
    void learn(const Observation& observation, bool* recordChanged);
    Verdict assessWithoutHold(const Observation& observation) const;

    QList<LaunchState> m_launches;
    QList<Process> m_windowEditors;
    bool m_seenHeld = false;
    std::optional<qint64> m_heldSinceMs;
    qint64 m_longestHoldMs = 0;
    bool m_seenOpen = false;
    bool m_seenRunning = false;
    std::optional<qint64> m_doneSinceMs;
    bool m_doneSeenBefore = false;
};
