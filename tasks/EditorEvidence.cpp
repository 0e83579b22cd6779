#include "EditorEvidence.h"

#include <algorithm>

QList<EditorEvidence::Launch> EditorEvidence::launches() const
{
    QList<Launch> launches;
    for (const LaunchState& launch : m_launches)
        launches.append(launch.processes);
    return launches;
}

void EditorEvidence::restoreLaunches(const QList<Launch>& launches)
{
    for (const Launch& launch : launches)
        if (!launch.isEmpty())
            m_launches.append({ launch, /*restored=*/true, false, false });
    m_launches = m_launches.mid(qMax<qsizetype>(0, m_launches.size() - kLaunchesKept));
}

void EditorEvidence::addLaunch(const Launch& launch, const QList<bool>& stillLive)
{
    QList<LaunchState> kept;
    for (qsizetype i = 0; i < m_launches.size() && i < stillLive.size(); ++i)
        if (stillLive.at(i))
            kept.append(m_launches.at(i));
    if (!launch.isEmpty())
        kept.append({ launch, false, false, false });
    m_launches = kept.mid(qMax<qsizetype>(0, kept.size() - kLaunchesKept));
}

bool EditorEvidence::record(LaunchState& launch, const QList<Process>& alive, const Observation& observation)
{
    // The keeper and the opener name the launch; of the others, those that still live: the ones the
    // launch started first (the launcher, the editor) and the ones that have lived long enough to be
    // more than a passing helper (a linter, git).
    Launch kept = launch.processes.mid(0, 2);
    for (const Process& process : launch.processes.mid(2))
        if (alive.contains(process))
            kept.append(process);
    const qint64 first = kFirstSeconds * observation.ticksPerSecond;
    const qint64 recordedAfter = kRecordedAfterSeconds * observation.ticksPerSecond;
    const qint64 launchStart = launch.processes.isEmpty() ? 0 : launch.processes.first().startTime;
    for (const Process& process : alive)
        if (!kept.contains(process)
            && (process.startTime - launchStart <= first || observation.nowTicks - process.startTime >= recordedAfter))
            kept.append(process);
    // The oldest first: the editor's main process was started before the helpers it runs, and stays
    // when there are too many.
    std::sort(kept.begin() + qMin<qsizetype>(2, kept.size()), kept.end(), [](const Process& a, const Process& b) {
        return a.startTime != b.startTime ? a.startTime < b.startTime : a.pid < b.pid;
    });
    kept = kept.mid(0, kProcessesKept);
    if (kept == launch.processes)
        return false;
    launch.processes = kept;
    return true;
}

void EditorEvidence::learn(const Observation& observation, bool* recordChanged)
{
    if (observation.held) {
        m_seenHeld = true;
        if (!m_heldSinceMs)
            m_heldSinceMs = observation.nowMs;
        m_longestHoldMs = qMax(m_longestHoldMs, observation.nowMs - *m_heldSinceMs);
    } else {
        m_heldSinceMs.reset();
    }
    if (observation.windowEditors)
        for (const Process& process : *observation.windowEditors)
            if (!m_windowEditors.contains(process))
                m_windowEditors.append(process);
    bool changed = false;
    bool launchLives = false;
    const qint64 editorTicks = kLaunchThatEditsSeconds * observation.ticksPerSecond;
    for (LaunchState& launch : m_launches) {
        // Matched by the first process: a launch made after the probe started has none in it.
        qsizetype index = -1;
        for (qsizetype i = 0; i < observation.launches.size() && i < observation.launchProcesses.size(); ++i)
            if (!observation.launches.at(i).isEmpty() && observation.launches.at(i).first() == launch.processes.first())
                index = i;
        if (index < 0)
            continue;
        const QList<Process>& alive = observation.launchProcesses.at(index);
        if (!alive.isEmpty()) {
            launchLives = true;
            changed = record(launch, alive, observation) || changed;
            // How long it really lived, from its start: not how often it was looked at.
            if (launch.restored || observation.nowTicks - launch.processes.first().startTime >= editorTicks)
                launch.isEditor = true;
            if (observation.launchRunsApplication.value(index))
                launch.ranApplication = true;
        }
        // A launch of an earlier run that the record kept was the editor, also when it ended before
        // this probe.
        if (launch.restored)
            launch.isEditor = true;
        launch.restored = false;
    }
    // The application runs once every launch has ended (or none was made): the copy was handed to it.
    const bool launchWasTheEditor =
        std::any_of(m_launches.cbegin(), m_launches.cend(), [](const LaunchState& launch) { return launch.isEditor; });
    if (observation.applicationRuns && !launchLives && !launchWasTheEditor)
        m_seenRunning = true;
    if (recordChanged)
        *recordChanged = changed;
}

EditorEvidence::Verdict EditorEvidence::assess(const Observation& observation) const
{
    if (observation.held)
        return { Answer::Open, false, QStringLiteral("an editor process holds it") };
    if (observation.windowEditors && !observation.windowEditors->isEmpty())
        return { Answer::Open, false, QStringLiteral("a window of the user's names it") };
    // However briefly it held the copy: the end of the hold decides, whatever else of the editor
    // still runs (an office suite's start window). Certain for a hold seen over seconds, or where the
    // desktop's windows show that nothing names the copy any more; a short one may have been an
    // editor reading the copy as it loaded it (gedit), which shows it on.
    if (m_seenHeld && (m_longestHoldMs >= kCertainHoldMs || observation.windowEditors))
        return { Answer::Done, true, QStringLiteral("the editor no longer holds it") };
    const Verdict rest = assessWithoutHold(observation);
    if (!m_seenHeld || (rest.answer == Answer::Done && rest.certain))
        return rest;
    return { Answer::Done, false, QStringLiteral("the editor held it for moments and no longer holds it") };
}

EditorEvidence::Verdict EditorEvidence::assessWithoutHold(const Observation& observation) const
{
    if (std::any_of(observation.launchProcesses.cbegin(), observation.launchProcesses.cend(),
                    [](const QList<Process>& alive) { return !alive.isEmpty(); }))
        return { Answer::Open, false, QStringLiteral("a process of its launch runs") };
    // A window shows one document of several: the process that showed it may show it still.
    if (!observation.windowEditorsAlive.isEmpty())
        return { Answer::Open, false, QStringLiteral("the process whose window named it runs") };
    if (!m_windowEditors.isEmpty())
        return { Answer::Done, true, QStringLiteral("the process whose window named it has quit") };
    // A launch of an earlier run counts as the editor from its record on: it may end before the
    // first probe of this run.
    if (std::any_of(m_launches.cbegin(), m_launches.cend(),
                    [](const LaunchState& launch) { return launch.isEditor || launch.restored; }))
        return { Answer::Done, true, QStringLiteral("the launch that was its editor has ended") };
    // A launch over within moments may have handed the copy to the application running already.
    if (observation.applicationRuns)
        return { Answer::Open, false, QStringLiteral("its application runs") };
    if (m_seenRunning)
        return { Answer::Done, true, QStringLiteral("its application no longer runs") };
    if (m_launches.isEmpty())
        return { Answer::Unknown, false, QStringLiteral("nothing of an editor is known") };
    if (observation.windowEditors)
        return { Answer::Done, true, QStringLiteral("its launch has ended and no window names it") };
    if (std::any_of(m_launches.cbegin(), m_launches.cend(), [](const LaunchState& launch) { return launch.ranApplication; }))
        return { Answer::Done, true, QStringLiteral("its launch, the application itself, has ended") };
    return { Answer::Done, false, QStringLiteral("its launch has ended; it may have handed the copy to an editor that cannot be seen") };
}

EditorEvidence::Verdict EditorEvidence::judge(const Observation& observation, bool* recordChanged)
{
    learn(observation, recordChanged);
    Verdict verdict = assess(observation);
    if (verdict.answer != Answer::Done) {
        m_doneSinceMs.reset();
        m_doneSeenBefore = false;
        if (verdict.answer == Answer::Open)
            m_seenOpen = true;
        return verdict;
    }
    // Confirmed at a later probe, a second on: a save by rename lets go of the copy for a moment.
    if (!m_doneSinceMs)
        m_doneSinceMs = observation.nowMs;
    if (observation.nowMs - *m_doneSinceMs < kDoneForMs || !m_doneSeenBefore) {
        m_doneSeenBefore = true;
        return { Answer::Unknown, false, QStringLiteral("done, to be confirmed: ") + verdict.reason };
    }
    return verdict;
}

void EditorEvidence::forgetSightings()
{
    m_windowEditors.clear();
    m_seenHeld = false;
    m_heldSinceMs.reset();
    m_longestHoldMs = 0;
    m_seenOpen = false;
    m_seenRunning = false;
    m_doneSinceMs.reset();
    m_doneSeenBefore = false;
}

bool EditorEvidence::titleNamesFile(const QString& title, const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const auto partOfName = [](QChar c) {
        return c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-' || c == u'~' || c.isMark();
    };
    for (qsizetype at = title.indexOf(fileName); at >= 0; at = title.indexOf(fileName, at + 1)) {
        const qsizetype end = at + fileName.size();
        const bool startsAlone = at == 0 || !partOfName(title.at(at - 1));
        const bool endsAlone = end == title.size() || !partOfName(title.at(end));
        if (startsAlone && endsAlone)
            return true;
    }
    return false;
}

bool EditorEvidence::trustedProcess(qint64 pid, qint64 userId, qint64 ownUserId, qint64 ownPid)
{
    return pid > 1 && pid != ownPid && userId >= 0 && userId == ownUserId;
}
