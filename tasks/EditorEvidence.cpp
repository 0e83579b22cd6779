#include "EditorEvidence.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

template<typename T>
QList<T> lastOnes(const QList<T>& list, qsizetype count)
{
    return list.mid(qMax<qsizetype>(0, list.size() - count));
}

void addSighting(QList<EditorEvidence::Process>* seen, const EditorEvidence::Process& process, bool* changed)
{
    if (seen->contains(process))
        return;
    seen->append(process);
    *seen = lastOnes(*seen, EditorEvidence::kSightingsKept);
    *changed = true;
}

} // namespace

QList<EditorEvidence::Launch> EditorEvidence::launches() const
{
    QList<Launch> launches;
    for (const LaunchState& launch : m_launches)
        launches.append(launch.processes);
    return launches;
}

EditorEvidence::Recorded EditorEvidence::recorded() const
{
    Recorded kept;
    for (const LaunchState& launch : m_launches) {
        kept.launches.append(launch.processes);
        kept.launchEdited.append(launch.edited);
        kept.applicationRanBefore.append(launch.applicationRanBefore);
    }
    kept.holders = m_holders;
    kept.keepers = m_keepers;
    kept.titledWindows = m_titledWindows;
    kept.handedTo = m_handedTo;
    kept.applicationProgram = m_applicationProgram;
    return kept;
}

void EditorEvidence::restore(const Recorded& recorded)
{
    for (qsizetype i = 0; i < recorded.launches.size(); ++i) {
        if (recorded.launches.at(i).isEmpty())
            continue;
        LaunchState launch;
        launch.processes = recorded.launches.at(i);
        launch.edited = recorded.launchEdited.value(i);
        // Not known: an instance may have run.
        launch.applicationRanBefore = recorded.applicationRanBefore.value(i, true);
        m_launches.append(launch);
    }
    m_launches = lastOnes(m_launches, kLaunchesKept);
    m_holders = lastOnes(recorded.holders, kSightingsKept);
    m_keepers = lastOnes(recorded.keepers, kSightingsKept);
    m_seenHeld = !m_holders.isEmpty();
    m_titledWindows = lastOnes(recorded.titledWindows, kSightingsKept);
    m_handedTo = lastOnes(recorded.handedTo, kSightingsKept);
    m_applicationProgram = recorded.applicationProgram;
}

void EditorEvidence::addLaunch(const Launch& launch, const QList<bool>& stillLive, const QString& program,
                               bool applicationRanBefore)
{
    QList<LaunchState> kept;
    for (qsizetype i = 0; i < m_launches.size() && i < stillLive.size(); ++i)
        if (stillLive.at(i))
            kept.append(m_launches.at(i));
    // What the launches made before knew of the instances that ran was of another program.
    if (program != m_applicationProgram)
        for (LaunchState& earlier : kept)
            earlier.applicationRanBefore = true;
    m_applicationProgram = program;
    if (!launch.isEmpty()) {
        // The launch is watched: it keeps the copy open while it lives, and its end is judged.
        m_openedUnseen = false;
        LaunchState made;
        made.processes = launch;
        made.applicationRanBefore = applicationRanBefore || program.isEmpty();
        kept.append(made);
        m_newSign = true;
    }
    m_launches = lastOnes(kept, kLaunchesKept);
}

bool EditorEvidence::takeNewSign()
{
    return std::exchange(m_newSign, false);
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

bool EditorEvidence::ranProgramLong(const LaunchState& launch)
{
    return !launch.applicationRanBefore && launch.programSinceMs
        && launch.programLastMs - *launch.programSinceMs >= kProgramEditsSeconds * 1000;
}

void EditorEvidence::learnHolds(const Observation& observation, bool* changed)
{
    QList<HoldState> holding;
    for (const Process& process : observation.holders) {
        QList<FileHold> positions;
        for (const FileHold& hold : observation.holds)
            if (hold.pid == process.pid)
                positions.append(hold);
        const auto before = std::find_if(m_holding.cbegin(), m_holding.cend(),
                                         [&](const HoldState& state) { return state.process == process; });
        HoldState state { process, positions, observation.nowMs };
        // Held at the probe before as it is now: unmoved since then.
        if (before != m_holding.cend() && before->positions == positions)
            state.unmovedSinceMs = before->unmovedSinceMs;
        // Held at the probe before a save and at the one after it, or unmoved far longer than a read
        // stalls: it keeps the file open.
        const bool acrossASave = m_saveSinceProbe && before != m_holding.cend();
        if (acrossASave || observation.nowMs - state.unmovedSinceMs >= kHoldLastsSeconds * 1000)
            addSighting(&m_keepers, process, changed);
        holding.append(state);
    }
    m_holding = holding;
}

void EditorEvidence::learn(const Observation& observation, bool* recordChanged)
{
    bool changed = false;
    if (observation.held) {
        m_seenHeld = true;
        for (const Process& process : observation.holders)
            addSighting(&m_holders, process, &changed);
    }
    learnHolds(observation, &changed);
    for (const Process& process : observation.titledWindows)
        addSighting(&m_titledWindows, process, &changed);
    const bool named = (observation.ownWindows && !observation.ownWindows->isEmpty()) || !observation.titledWindows.isEmpty();
    // A hold or a window naming the copy that begins is a new sign of editing.
    if ((observation.held && !m_heldBefore) || (named && !m_namedBefore))
        m_newSign = true;
    m_heldBefore = observation.held;
    m_namedBefore = named;

    bool launchLives = false;
    // A launch made while the probe ran is not in it: it was not looked at yet.
    bool allProbed = true;
    for (LaunchState& launch : m_launches) {
        // Matched by the first process: a launch made after the probe started has none in it.
        qsizetype index = -1;
        for (qsizetype i = 0; i < observation.launches.size() && i < observation.launchProcesses.size(); ++i)
            if (!observation.launches.at(i).isEmpty() && observation.launches.at(i).first() == launch.processes.first())
                index = i;
        if (index < 0) {
            allProbed = false;
            continue;
        }
        const QList<Process>& alive = observation.launchProcesses.at(index);
        if (!alive.isEmpty()) {
            launchLives = true;
            changed = record(launch, alive, observation) || changed;
            // Seen editing: a process of it holds the copy, or its own window names the copy.
            const bool editing = std::any_of(alive.cbegin(), alive.cend(), [&](const Process& process) {
                return observation.holders.contains(process)
                    || (observation.ownWindows && observation.ownWindows->contains(process));
            });
            if (editing && !launch.edited) {
                launch.edited = true;
                changed = true;
            }
            // How long it ran the application's own program, from probes that saw it: not from its
            // start, which a wrapper that becomes the program later shares.
            const QList<Process> running = observation.launchApplicationProcesses.value(index);
            if (!running.isEmpty()) {
                if (!launch.programSinceMs)
                    launch.programSinceMs = observation.nowMs;
                launch.programLastMs = observation.nowMs;
                launch.programProcesses = running;
            } else if (launch.programSinceMs) {
                // The program no longer runs in it. Only what started it lives on (a launcher, the
                // keeper, ending in turn): it ran until it quit. A process of it that runs on as another
                // program, or one it started, was handed on to: what ran the program was no editor.
                qint64 programStart = std::numeric_limits<qint64>::max();
                for (const Process& process : std::as_const(launch.programProcesses))
                    programStart = qMin(programStart, process.startTime);
                if (std::any_of(alive.cbegin(), alive.cend(), [&](const Process& process) { return process.startTime >= programStart; }))
                    launch.programSinceMs.reset();
            }
        } else if (!launch.edited && ranProgramLong(launch)) {
            // Ended while it ran the application's own program, long enough: it was the editor.
            launch.edited = true;
            changed = true;
        }
        launch.aliveAtLastProbe = !alive.isEmpty();
        if (!alive.isEmpty())
            launch.lastAliveTicks = observation.nowTicks;
        else if (launch.firstEndedTicks < 0)
            launch.firstEndedTicks = observation.nowTicks;
    }
    m_saveSinceProbe = false;
    // Every launch has ended (or none was made) and none was seen editing: the copy may have been
    // handed to the application's instance that ran by then.
    if (!launchLives && allProbed && !launchWasTheEditor()) {
        const std::optional<qint64> bound = handOverBound(observation);
        for (const Process& process : observation.applicationProcesses)
            if (!bound || process.startTime <= *bound)
                addSighting(&m_handedTo, process, &changed);
    }
    if (recordChanged)
        *recordChanged = changed;
}

std::optional<qint64> EditorEvidence::handOverBound(const Observation& observation) const
{
    std::optional<qint64> bound;
    for (const LaunchState& launch : m_launches) {
        // It ended after it was last seen live (a moment later at most: a process started after that
        // may be one the user started since), or, never seen live, within moments of its start.
        qint64 ended = launch.lastAliveTicks >= 0 ? launch.lastAliveTicks + observation.ticksPerSecond
                                                  : launch.processes.first().startTime + kHandOverSeconds * observation.ticksPerSecond;
        if (launch.firstEndedTicks >= 0)
            ended = qMin(ended, launch.firstEndedTicks);
        bound = qMax(bound.value_or(ended), ended);
    }
    return bound;
}

bool EditorEvidence::editorKnown() const
{
    return launchWasTheEditor() || !m_holders.isEmpty() || !m_handedTo.isEmpty();
}

bool EditorEvidence::launchWasTheEditor() const
{
    return std::any_of(m_launches.cbegin(), m_launches.cend(), [](const LaunchState& launch) { return seenEditing(launch); });
}

EditorEvidence::Verdict EditorEvidence::assess(const Observation& observation) const
{
    if (observation.held)
        return { Answer::Open, false, QStringLiteral("an editor process holds it") };
    if (observation.ownWindows && !observation.ownWindows->isEmpty())
        return { Answer::Open, false, QStringLiteral("a window of its editor names it") };
    if (!observation.titledWindows.isEmpty())
        return { Answer::Open, false, QStringLiteral("a window's title names it") };
    const bool launchLives = std::any_of(observation.launchProcesses.cbegin(), observation.launchProcesses.cend(),
                                         [](const QList<Process>& alive) { return !alive.isEmpty(); });
    // The instance the copy was handed to runs (taken in by this very probe, it is among the
    // application's processes that run).
    const bool handedToApplication = !observation.handedToAlive.isEmpty()
        || std::any_of(observation.applicationProcesses.cbegin(), observation.applicationProcesses.cend(),
                       [this](const Process& process) { return m_handedTo.contains(process); });
    // An editor that kept the copy open let go of it: the end of the keep decides. While anything
    // seen with the copy runs on, the program cannot be sure (an office suite's start window):
    // asked about, once. Certain once nothing of it lives.
    if (!m_keepers.isEmpty()) {
        if (launchLives || !observation.holdersAlive.isEmpty() || !observation.titledWindowsAlive.isEmpty()
            || handedToApplication)
            return { Answer::Done, false, QStringLiteral("the editor that kept it open let go of it and runs on") };
        return { Answer::Done, true, QStringLiteral("the editor that kept it open has ended") };
    }
    if (launchLives)
        return { Answer::Open, false, QStringLiteral("a process of its launch runs") };
    // It read the copy and shows it on (gedit).
    if (!observation.holdersAlive.isEmpty())
        return { Answer::Open, false, QStringLiteral("the editor that read it runs") };
    // A window shows one document of several: the process that showed it may show it still.
    if (!observation.titledWindowsAlive.isEmpty())
        return { Answer::Open, false, QStringLiteral("the process whose window named it runs") };
    // A launch over within moments may have handed the copy to the application running already.
    if (handedToApplication)
        return { Answer::Open, false, QStringLiteral("its application runs") };
    // Nothing seen with the copy lives any more: certain where its own editor was seen to end.
    if (launchWasTheEditor())
        return { Answer::Done, true, QStringLiteral("the launch that was seen editing it has ended") };
    if (!m_holders.isEmpty())
        return { Answer::Done, true, QStringLiteral("the editor that held it has ended") };
    if (!m_handedTo.isEmpty())
        return { Answer::Done, true, QStringLiteral("the application it was handed to has quit") };
    if (!m_titledWindows.isEmpty())
        return { Answer::Done, false,
                 QStringLiteral("the process whose window named it has quit; any program may set such a title") };
    if (!m_launches.isEmpty())
        return { Answer::Done, false,
                 QStringLiteral("its launch has ended; it may have handed the copy to an editor that cannot be seen") };
    return { Answer::Unknown, false, QStringLiteral("nothing of an editor is known") };
}

EditorEvidence::Verdict EditorEvidence::judge(const Observation& observation, bool* recordChanged)
{
    learn(observation, recordChanged);
    Verdict verdict = assess(observation);
    if (verdict.answer == Answer::Done && m_openedUnseen)
        verdict = { Answer::Unknown, false, QStringLiteral("opened again; nothing of its editor seen since: ") + verdict.reason };
    if (verdict.answer != Answer::Done) {
        m_doneSinceMs.reset();
        m_doneSeenBefore = false;
        if (verdict.answer == Answer::Open) {
            m_seenOpen = true;
            m_openedUnseen = false;
        }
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

void EditorEvidence::noteOpen()
{
    if (!m_doneSinceMs)
        return;
    m_openedUnseen = true;
    m_doneSinceMs.reset();
    m_doneSeenBefore = false;
}

void EditorEvidence::forgetSightings()
{
    m_titledWindows.clear();
    m_holders.clear();
    m_keepers.clear();
    m_holding.clear();
    m_seenHeld = false;
    m_seenOpen = false;
    m_handedTo.clear();
    m_heldBefore = false;
    m_namedBefore = false;
    m_saveSinceProbe = false;
    m_doneSinceMs.reset();
    m_doneSeenBefore = false;
}

namespace {

bool partOfName(QChar c)
{
    return c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-' || c == u'~' || c.isMark();
}

// Whether `name` stands in the title on its own, not as a part of a longer name.
bool namedAlone(const QString& title, const QString& name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype at = title.indexOf(name); at >= 0; at = title.indexOf(name, at + 1)) {
        const qsizetype end = at + name.size();
        const bool startsAlone = at == 0 || !partOfName(title.at(at - 1));
        const bool endsAlone = end == title.size() || !partOfName(title.at(end));
        if (startsAlone && endsAlone)
            return true;
    }
    return false;
}

// Whether the title names the end of `name` after an ellipsis ("…" or "..."), as a path shortened in
// the middle shows the folder it ends in.
bool namedElided(const QString& title, const QString& name)
{
    for (const QStringView ellipsis : { QStringView(u"\u2026"), QStringView(u"...") }) {
        for (qsizetype at = title.indexOf(ellipsis); at >= 0; at = title.indexOf(ellipsis, at + 1)) {
            const qsizetype start = at + ellipsis.size();
            qsizetype end = start;
            while (end < title.size() && partOfName(title.at(end)))
                ++end;
            if (end - start >= EditorEvidence::kElidedFolderChars && name.endsWith(QStringView(title).sliced(start, end - start)))
                return true;
        }
    }
    return false;
}

} // namespace

bool EditorEvidence::titleNamesFile(const QString& title, const QString& fileName)
{
    return namedAlone(title, fileName);
}

bool EditorEvidence::titleNamesCopy(const QString& title, const QString& fileName, const QString& folderName)
{
    return !folderName.isEmpty() && titleNamesFile(title, fileName)
        && (namedAlone(title, folderName) || namedElided(title, folderName));
}

bool EditorEvidence::trustedProcess(qint64 pid, qint64 userId, qint64 ownUserId, qint64 ownPid)
{
    return pid > 1 && pid != ownPid && userId >= 0 && userId == ownUserId;
}
