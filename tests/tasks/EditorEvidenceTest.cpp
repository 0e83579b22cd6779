// The rules that tell whether an editor still has a document's copy, fed what probes would see.
#include "EditorEvidence.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using Answer = EditorEvidence::Answer;
using Process = EditorEvidence::Process;

constexpr qint64 kTicks = 100; // ticks per second
const Process kKeeper { 100, 1000 };
const Process kOpener { 101, 1001 };
const Process kEditor { 102, 1002 };
const Process kRunningEditor { 300, 10 }; // an editor that ran before the launch (a hand-over's target)
const QString kProgram = QStringLiteral("/usr/bin/editor");

// What a probe at `atMs` (ms after the launch started) sees; made by at() and the setters below. A hold
// is the launch's editor's (kEditor) read-only descriptor at `holdOffset`.
struct Seen {
    qint64 atMs = 0;
    bool held = false;
    qint64 holdOffset = 0;
    // A save of the copy was seen since the probe before.
    bool saveBefore = false;
    // The default application's instance that ran before the launch (kRunningEditor) runs.
    bool application = false;
    // The processes of the launch alive, and whether one runs the application's own program.
    QList<Process> launchAlive;
    bool launchRunsApplication = false;
    // The processes tied to the copy whose window names it; nothing: the desktop lists no windows.
    std::optional<QList<Process>> own;
    // The other processes whose window's title names the copy, now; those seen before that live.
    QList<Process> titled;
    QList<Process> titledLive;

    Seen& holding(qint64 offset = 0)
    {
        held = true;
        holdOffset = offset;
        return *this;
    }
    Seen& saved()
    {
        saveBefore = true;
        return *this;
    }
    Seen& applicationRuns(bool runs = true)
    {
        application = runs;
        return *this;
    }
    Seen& launch(QList<Process> alive)
    {
        launchAlive = std::move(alive);
        return *this;
    }
    Seen& runningTheProgram()
    {
        launchRunsApplication = true;
        return *this;
    }
    Seen& ownWindows(QList<Process> processes)
    {
        own = std::move(processes);
        return *this;
    }
    Seen& titledWindows(QList<Process> processes)
    {
        titled = std::move(processes);
        return *this;
    }
    Seen& titledAlive(QList<Process> processes)
    {
        titledLive = std::move(processes);
        return *this;
    }
};

Seen at(qint64 atMs)
{
    Seen seen;
    seen.atMs = atMs;
    return seen;
}

// Probes from `fromMs` to `toMs`, `stepMs` apart, each as `seenAt` makes it.
QList<Seen> every(qint64 fromMs, qint64 toMs, qint64 stepMs, const std::function<Seen(qint64)>& seenAt)
{
    QList<Seen> probes;
    for (qint64 ms = fromMs; ms <= toMs; ms += stepMs)
        probes.append(seenAt(ms));
    return probes;
}

EditorEvidence::Observation observe(const Seen& seen, const EditorEvidence& evidence)
{
    const QList<EditorEvidence::Launch> launches = evidence.launches();
    EditorEvidence::Observation observation;
    observation.nowMs = seen.atMs;
    observation.nowTicks = kKeeper.startTime + seen.atMs * kTicks / 1000;
    observation.ticksPerSecond = kTicks;
    observation.held = seen.held;
    if (seen.held) {
        observation.holders = { kEditor };
        observation.holds = { { kEditor.pid, QStringLiteral("3"), QChar(u'r'), seen.holdOffset } };
    }
    if (evidence.holders().contains(kEditor) && (seen.held || seen.launchAlive.contains(kEditor)))
        observation.holdersAlive = { kEditor };
    observation.applicationRuns = seen.application;
    if (seen.application) {
        observation.applicationProcesses = { kRunningEditor };
        if (evidence.handedTo().contains(kRunningEditor))
            observation.handedToAlive = { kRunningEditor };
    }
    observation.launches = launches;
    for (qsizetype i = 0; i < launches.size(); ++i) {
        observation.launchProcesses.append(i == 0 ? seen.launchAlive : QList<Process>());
        // The launch's editor runs the application's own program.
        observation.launchApplicationProcesses.append(i == 0 && seen.launchRunsApplication ? QList<Process> { kEditor } : QList<Process>());
    }
    observation.ownWindows = seen.own;
    observation.titledWindows = seen.titled;
    observation.titledWindowsAlive = seen.titledLive;
    return observation;
}

EditorEvidence::Verdict judge(EditorEvidence& evidence, const Seen& seen, bool* recordChanged = nullptr)
{
    if (seen.saveBefore)
        evidence.noteSave();
    return evidence.judge(observe(seen, evidence), recordChanged);
}

// The launch made for the copy, `kProgram` opening it by default.
void launch(EditorEvidence& evidence, bool applicationRanBefore = true)
{
    evidence.addLaunch({ kKeeper, kOpener }, {}, kProgram, applicationRanBefore);
}

// The record of an earlier run: the launch, not known to have been seen editing.
EditorEvidence::Recorded recordedLaunch(bool edited = false)
{
    EditorEvidence::Recorded recorded;
    recorded.launches = { { kKeeper, kOpener } };
    recorded.launchEdited = { edited };
    recorded.applicationProgram = kProgram;
    return recorded;
}

// How the copy came to its editor: without a launch; by a launch, made while an instance of the
// application ran or while none did; by a launch of an earlier run (of a record of an earlier version:
// not known whether an instance ran), not seen editing or seen editing.
enum class Start { Unlaunched, Launched, LaunchedWhereNoneRan, Restored, RestoredSeenEditing };

struct EvidenceCase {
    const char* name;
    Start start;
    QList<Seen> probes;
    Answer answer;
    bool certain;
};

void PrintTo(const EvidenceCase& test, std::ostream* out)
{
    *out << test.name;
}

class EditorEvidenceCase : public testing::TestWithParam<EvidenceCase> {};

TEST_P(EditorEvidenceCase, AnswersFromWhatTheProbesSaw)
{
    const EvidenceCase& test = GetParam();
    EditorEvidence evidence;
    if (test.start == Start::Restored || test.start == Start::RestoredSeenEditing)
        evidence.restore(recordedLaunch(test.start == Start::RestoredSeenEditing));
    else if (test.start != Start::Unlaunched)
        launch(evidence, test.start == Start::Launched);
    EditorEvidence::Verdict verdict;
    for (qsizetype i = 0; i < test.probes.size(); ++i) {
        verdict = judge(evidence, test.probes.at(i));
        if (i + 1 < test.probes.size()) {
            EXPECT_NE(verdict.answer, Answer::Done) << "at probe " << i << ": " << verdict.reason.toStdString();
        }
    }
    EXPECT_EQ(verdict.answer, test.answer) << verdict.reason.toStdString();
    if (verdict.answer == Answer::Done) {
        EXPECT_EQ(verdict.certain, test.certain) << verdict.reason.toStdString();
    }
}

const QList<Process> kLaunch { kKeeper, kOpener, kEditor };
// A process the launch's editor started.
const Process kStarted { 103, 1500 };
const QList<Process> kNoWindow {};

// The launch's editor reads the copy for `untilMs` (its offset moving on), as gedit loads a large
// file; or holds it unmoved.
QList<Seen> reads(qint64 untilMs)
{
    return every(1000, untilMs, 2000, [](qint64 ms) { return at(ms).holding(ms * 1000).launch(kLaunch); });
}
QList<Seen> keeps(qint64 untilMs)
{
    return every(1000, untilMs, 2000, [](qint64 ms) { return at(ms).holding().launch(kLaunch); });
}
// The launch runs the application's own program from 500 ms to `untilMs`.
QList<Seen> runsTheProgram(qint64 untilMs)
{
    return every(500, untilMs, 2000, [](qint64 ms) {
        return at(ms).launch(kLaunch).runningTheProgram();
    });
}
// Then the launch lets go of the copy and runs on; then it has ended.
QList<Seen> letsGoAt(qint64 atMs)
{
    return { at(atMs).launch(kLaunch), at(atMs + 2000).launch(kLaunch) };
}
QList<Seen> endsAt(qint64 atMs)
{
    return { at(atMs), at(atMs + 2000) };
}

INSTANTIATE_TEST_SUITE_P(
    Roads, EditorEvidenceCase,
    testing::Values(
        // A read at the open: the editor that read the copy shows it on while its launch runs (gedit
        // loading a large file for tens of seconds, its offset moving on), however long the read.
        EvidenceCase { "AReadOfSecondsWhileItsLaunchRunsKeepsTheCopyOpen", Start::Launched, reads(4500) + letsGoAt(5000),
                       Answer::Open, false },
        EvidenceCase { "AReadOfAMinuteWhoseOffsetMovesKeepsTheCopyOpen", Start::Launched, reads(61000) + letsGoAt(62000),
                       Answer::Open, false },
        EvidenceCase { "AHoldSeenOnceWhileItsLaunchRunsKeepsTheCopyOpen", Start::Launched,
                       QList<Seen> { at(1000).launch(kLaunch).ownWindows(kNoWindow),
                         at(3000).holding().launch(kLaunch).ownWindows(kNoWindow) }
                           + letsGoAt(5000),
                       Answer::Open, false },
        // Unmoved for less than a read may stall on a busy machine: still a read.
        EvidenceCase { "AHoldUnmovedForLessThanItsBoundIsARead", Start::Launched,
                       keeps(EditorEvidence::kHoldLastsSeconds * 1000 - 2000) + letsGoAt(EditorEvidence::kHoldLastsSeconds * 1000),
                       Answer::Open, false },
        // A hold that lasts keeps the file open (an office suite): its end while the editor runs is
        // the document closed, or not: the program cannot be sure, and asks once.
        EvidenceCase { "AHoldUnmovedForLongKeepsTheFileAndLetsGoWhileItsEditorRuns", Start::Launched,
                       keeps(EditorEvidence::kHoldLastsSeconds * 1000 + 2000) + letsGoAt(EditorEvidence::kHoldLastsSeconds * 1000 + 3000),
                       Answer::Done, false },
        EvidenceCase { "AHoldAcrossASaveKeepsTheFileAndLetsGoWhileItsEditorRuns", Start::Launched,
                       QList<Seen> { at(1000).holding().launch(kLaunch),
                         at(3000).holding(4096).saved().launch(kLaunch) }
                           + letsGoAt(5000),
                       Answer::Done, false },
        EvidenceCase { "AHoldThatLastedEndsForCertainWithItsEditor", Start::Launched,
                       QList<Seen> { at(1000).holding().launch(kLaunch),
                         at(3000).holding().saved().launch(kLaunch) }
                           + endsAt(5000),
                       Answer::Done, true },
        // A holder is the editor's process: its end is certain.
        EvidenceCase { "AReadEndsForCertainWithItsEditor", Start::Launched, reads(4500) + endsAt(5000), Answer::Done, true },
        EvidenceCase { "AHoldSeenOnceByAnEditorWhoseWindowShowsTheCopyIsNoEnd", Start::Launched,
                       { at(3000).holding().launch(kLaunch).ownWindows(QList<Process> { kEditor }),
                         at(5000).launch(kLaunch).ownWindows(QList<Process> { kEditor }),
                         at(7000).launch(kLaunch).ownWindows(QList<Process> { kEditor }) },
                       Answer::Open, false },
        // A save by rename lets go of the copy for one probe.
        EvidenceCase { "AMomentsReleaseIsNoEnd", Start::Launched,
                       { at(1000).holding().launch(kLaunch),
                         at(3000).launch(kLaunch),
                         at(5000).holding().launch(kLaunch) },
                       Answer::Open, false },
        EvidenceCase { "DoneHoldsForASecondAtALaterProbe", Start::Launched,
                       { at(1000).holding().launch(kLaunch), at(3000), at(3500) },
                       Answer::Unknown, false },

        // A launcher hands the copy to the editor running already and ends at once; a window titled by
        // the copy (its file and folder) shows it: the task waits while that window's process lives.
        EvidenceCase { "AHandOverShownInATitledWindowStaysOpen", Start::Launched,
                       { at(500).launch(kLaunch).ownWindows(kNoWindow),
                         at(1500).ownWindows(kNoWindow).titledWindows(QList<Process> { kRunningEditor }),
                         at(20000).ownWindows(kNoWindow).titledWindows(QList<Process> { kRunningEditor }).titledAlive(QList<Process> { kRunningEditor }) },
                       Answer::Open, false },
        EvidenceCase { "AHandedOverDocumentInABackTabStaysOpen", Start::Launched,
                       { at(1500).ownWindows(kNoWindow).titledWindows(QList<Process> { kRunningEditor }),
                         at(4000).ownWindows(kNoWindow).titledAlive(QList<Process> { kRunningEditor }),
                         at(9000).ownWindows(kNoWindow).titledAlive(QList<Process> { kRunningEditor }) },
                       Answer::Open, false },
        // Any program can title a window by the copy's path (a terminal running `tail -f` on it): the
        // end of its process is no end of the editor's.
        EvidenceCase { "AProcessWhoseWindowTitledTheCopyQuitsCannotBeSure", Start::Launched,
                       { at(1500).ownWindows(kNoWindow).titledWindows(QList<Process> { kRunningEditor }),
                         at(4000).ownWindows(kNoWindow), at(6000).ownWindows(kNoWindow) },
                       Answer::Done, false },
        // The launch's own process shows a window naming the copy: it edits it.
        EvidenceCase { "ALaunchWhoseOwnWindowNamedTheCopyWasTheEditor", Start::Launched,
                       QList<Seen> { at(1000).launch(kLaunch).ownWindows(QList<Process> { kEditor }),
                         at(3000).launch(kLaunch).ownWindows(kNoWindow) }
                           + endsAt(5000),
                       Answer::Done, true },

        // A launch over within moments, nothing else seen, and no word from the desktop's windows:
        // it may have handed the copy over.
        EvidenceCase { "AShortLaunchWithoutWindowsIsNoCertainEnd", Start::Launched,
                       { at(500).launch(kLaunch), at(1500), at(3500) }, Answer::Done, false },
        // Absence is no evidence: an empty window list (a Wayland session lists none of its native
        // windows), or a launch of the application's own program that handed the copy to a running
        // instance the program cannot see (an editor's client, as `emacsclient -n`).
        EvidenceCase { "AShortLaunchWhoseWindowsShowNothingCannotBeSure", Start::Launched,
                       { at(500).launch(kLaunch).ownWindows(kNoWindow),
                         at(1500).ownWindows(kNoWindow),
                         at(3500).ownWindows(kNoWindow) },
                       Answer::Done, false },
        EvidenceCase { "AShortLaunchOfTheApplicationsClientCannotBeSure", Start::LaunchedWhereNoneRan,
                       { at(500).applicationRuns().launch(kLaunch).runningTheProgram(),
                         at(1500), at(3500) },
                       Answer::Done, false },
        // Time proves nothing: a launcher that takes its time (a cold Flatpak, a busy machine, a
        // script that sleeps) before it hands the copy over, a save made meanwhile in the editor it
        // hands it to, a launch of an earlier run that still ran at the start.
        EvidenceCase { "ALaunchThatLivedTwelveSecondsMayHaveHandedItOver", Start::Launched,
                       every(1000, 12000, 2000, [](qint64 ms) { return at(ms).launch(kLaunch); })
                           + endsAt(13000),
                       Answer::Done, false },
        EvidenceCase { "ALaunchThatLivedThroughASaveMayHaveHandedItOver", Start::Launched,
                       QList<Seen> { at(1000).launch(kLaunch), at(3000).saved().launch(kLaunch) }
                           + endsAt(5000),
                       Answer::Done, false },
        EvidenceCase { "ALaunchOfAnEarlierRunAliveAtStartMayHaveHandedItOver", Start::Restored,
                       { at(500).launch(kLaunch), at(1500), at(3500) }, Answer::Done, false },
        // Ended before the start, and not known to have been seen editing: it may have handed the copy
        // over (a restart during a hand-over).
        EvidenceCase { "ALaunchOfAnEarlierRunEndedBeforeTheStartTellsNothing", Start::Restored,
                       { at(500), at(1000), at(2000) }, Answer::Done, false },
        EvidenceCase { "ALaunchOfAnEarlierRunSeenEditingEndsForCertain", Start::RestoredSeenEditing,
                       { at(500), at(1000), at(2000) }, Answer::Done, true },
        // The application's own program, run to the launch's end where no instance of it ran before:
        // it had nobody to hand the copy to.
        EvidenceCase { "ALaunchThatRanTheApplicationWhereNoneRanBeforeWasTheEditor", Start::LaunchedWhereNoneRan,
                       runsTheProgram(EditorEvidence::kProgramEditsSeconds * 1000 + 500) + endsAt(EditorEvidence::kProgramEditsSeconds * 1000 + 1000),
                       Answer::Done, true },
        EvidenceCase { "ALaunchThatRanTheApplicationWhereOneRanBeforeMayHaveHandedItOver", Start::Launched,
                       runsTheProgram(EditorEvidence::kProgramEditsSeconds * 1000 + 500) + endsAt(EditorEvidence::kProgramEditsSeconds * 1000 + 1000),
                       Answer::Done, false },
        EvidenceCase { "AWrapperThatBecameAnotherProgramMayHaveHandedItOver", Start::LaunchedWhereNoneRan,
                       runsTheProgram(EditorEvidence::kProgramEditsSeconds * 1000 + 500)
                           + QList<Seen> { at(EditorEvidence::kProgramEditsSeconds * 1000 + 2000).launch(kLaunch) }
                           + endsAt(EditorEvidence::kProgramEditsSeconds * 1000 + 4000),
                       Answer::Done, false },
        // It quit; what started it ends a moment later: it ran until its end.
        EvidenceCase { "ALaunchWhoseProgramQuitBeforeItsLaunchersWasTheEditor", Start::LaunchedWhereNoneRan,
                       runsTheProgram(EditorEvidence::kProgramEditsSeconds * 1000 + 500)
                           + QList<Seen> { at(EditorEvidence::kProgramEditsSeconds * 1000 + 2000).launch({ kKeeper, kOpener }) }
                           + endsAt(EditorEvidence::kProgramEditsSeconds * 1000 + 4000),
                       Answer::Done, true },
        // It started another program and ended: the other may have handed the copy over.
        EvidenceCase { "AProgramThatStartedAnotherAndEndedMayHaveHandedItOver", Start::LaunchedWhereNoneRan,
                       runsTheProgram(EditorEvidence::kProgramEditsSeconds * 1000 + 500)
                           + QList<Seen> { at(EditorEvidence::kProgramEditsSeconds * 1000 + 2000).launch({ kKeeper, kOpener, kStarted }) }
                           + endsAt(EditorEvidence::kProgramEditsSeconds * 1000 + 4000),
                       Answer::Done, false },
        EvidenceCase { "ALaunchOfAnEarlierVersionsRecordThatRanTheApplicationMayHaveHandedItOver", Start::Restored,
                       runsTheProgram(EditorEvidence::kProgramEditsSeconds * 1000 + 500) + endsAt(EditorEvidence::kProgramEditsSeconds * 1000 + 1000),
                       Answer::Done, false },

        EvidenceCase { "HandedToTheRunningApplicationStaysWhileItRuns", Start::Launched,
                       { at(500).applicationRuns().launch(kLaunch),
                         at(1500).applicationRuns(),
                         at(30000).applicationRuns() },
                       Answer::Open, false },
        EvidenceCase { "HandedToTheRunningApplicationEndsWhenItQuits", Start::Launched,
                       { at(1500).applicationRuns(), at(4000), at(6000) }, Answer::Done, true },
        EvidenceCase { "OpenedWithoutALaunchEndsWhenTheApplicationQuits", Start::Unlaunched,
                       { at(500).applicationRuns(), at(4000), at(6000) }, Answer::Done, true },
        EvidenceCase { "NothingOfAnEditorKnown", Start::Unlaunched, { at(500), at(4000), at(9000) },
                       Answer::Unknown, false }),
    [](const auto& info) { return std::string(info.param.name); });

// Only the processes that matter are recorded, and the record changes only when they do.
TEST(EditorEvidenceRecord, KeepsTheLaunchsFirstAndLongLivedProcessesAndTheEditorWhenTrimmed)
{
    EditorEvidence evidence;
    launch(evidence);
    const auto probe = [&](qint64 atMs, const QList<Process>& alive) {
        bool changed = false;
        judge(evidence, at(atMs).launch(alive), &changed);
        return changed;
    };
    // The editor, started by the launch at once.
    EXPECT_TRUE(probe(500, { kKeeper, kOpener, kEditor }));
    EXPECT_EQ(evidence.launches().first(), (QList<Process> { kKeeper, kOpener, kEditor }));
    // Helpers the editor runs later and that come and go (a linter, git) never reach the record.
    for (int i = 0; i < 10; ++i) {
        const Process helper { 500 + i, kKeeper.startTime + (6000 + i * 200) * kTicks / 1000 };
        EXPECT_FALSE(probe(6000 + i * 200 + 100, { kKeeper, kOpener, kEditor, helper })) << "probe " << i;
    }
    // One that runs on is recorded once.
    const Process server { 800, kKeeper.startTime + 600 };
    EXPECT_FALSE(probe(7000, { kKeeper, kOpener, kEditor, server }));
    EXPECT_TRUE(probe(10000, { kKeeper, kOpener, kEditor, server }));
    EXPECT_FALSE(probe(12000, { kKeeper, kOpener, kEditor, server }));
    // Many long-lived processes: the editor, older than all, stays.
    QList<Process> many { kOpener, kEditor };
    for (int i = 0; i < 30; ++i)
        many.append({ 1000 + i, kKeeper.startTime + 600 + i });
    EXPECT_TRUE(probe(20000, many));
    const QList<Process> recorded = evidence.launches().first();
    EXPECT_EQ(recorded.size(), EditorEvidence::kProcessesKept);
    EXPECT_EQ(recorded.mid(0, 3), (QList<Process> { kKeeper, kOpener, kEditor }));
    EXPECT_FALSE(probe(22000, many)) << "the same set is not written again";
    // A recorded process that ended goes; the keeper names the launch and stays.
    many.removeOne(kEditor);
    EXPECT_TRUE(probe(24000, many));
    EXPECT_FALSE(evidence.launches().first().contains(kEditor));
    EXPECT_EQ(evidence.launches().first().first(), kKeeper);
}

// The processes seen holding the copy: the end of a hold that lasted is certain only once they have
// ended.
TEST(EditorEvidenceHolders, AHoldThatLastedEndsForCertainOnlyWithItsHolder)
{
    const Process office { 400, 50 };
    EditorEvidence evidence;
    launch(evidence);
    const auto look = [&](qint64 atMs, bool held, QList<Process> holdersAlive, bool saved = false) {
        // The suite is the desktop's application for the copy: it runs while its holder lives.
        EditorEvidence::Observation seen = observe(at(atMs).applicationRuns(!holdersAlive.isEmpty()), evidence);
        seen.held = held;
        if (held) {
            seen.holders = { office };
            seen.holds = { { office.pid, QStringLiteral("12"), QChar(u'u'), 0 } };
        }
        seen.holdersAlive = std::move(holdersAlive);
        if (saved)
            evidence.noteSave();
        return evidence.judge(seen);
    };
    // Handed to the office suite that runs already: it holds the copy while the user saves.
    EXPECT_EQ(look(1000, true, { office }).answer, Answer::Open);
    EXPECT_EQ(look(5000, true, { office }, /*saved=*/true).answer, Answer::Open);
    EXPECT_EQ(evidence.holders(), (QList<Process> { office }));
    EXPECT_EQ(evidence.keepers(), (QList<Process> { office }));
    // The document closed, the suite runs on: asked once, never certain.
    look(6000, false, { office });
    EditorEvidence::Verdict verdict = look(8000, false, { office });
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_FALSE(verdict.certain) << verdict.reason.toStdString();
    // The suite quits.
    look(9000, false, {});
    verdict = look(11000, false, {});
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_TRUE(verdict.certain) << verdict.reason.toStdString();
}

// A hold lasts only when seen at the probe before a save and at the one after it, or unmoved for long:
// a hold that began after the save, or whose offset moved on all along, is a read.
TEST(EditorEvidenceHolders, AReadIsNoKeepWhateverCameBetween)
{
    EditorEvidence evidence;
    launch(evidence);
    judge(evidence, at(1000).launch(kLaunch));
    judge(evidence, at(3000).holding().saved().launch(kLaunch));
    for (qint64 ms = 5000; ms <= 5000 + 2 * EditorEvidence::kHoldLastsSeconds * 1000; ms += 2000)
        judge(evidence, at(ms).holding(ms).launch(kLaunch));
    EXPECT_EQ(evidence.holders(), (QList<Process> { kEditor }));
    EXPECT_TRUE(evidence.keepers().isEmpty());

    // Let go a moment, held again unmoved: its time counts from the new hold.
    const qint64 again = 10000 + 2 * EditorEvidence::kHoldLastsSeconds * 1000;
    judge(evidence, at(again).launch(kLaunch));
    for (qint64 ms = again + 1000; ms < again + 1000 + EditorEvidence::kHoldLastsSeconds * 1000; ms += 2000)
        judge(evidence, at(ms).holding().launch(kLaunch));
    EXPECT_TRUE(evidence.keepers().isEmpty());
    judge(evidence, at(again + 1000 + EditorEvidence::kHoldLastsSeconds * 1000).holding().launch(kLaunch));
    EXPECT_EQ(evidence.keepers(), (QList<Process> { kEditor }));
}

// What a record keeps judges a restart as the run before would have.
TEST(EditorEvidenceHolders, TheRecordKeepsWhatDecides)
{
    EditorEvidence evidence;
    launch(evidence, /*applicationRanBefore=*/false);
    EditorEvidence::Observation seen = observe(at(11000).launch(kLaunch).titledWindows(QList<Process> { kRunningEditor }), evidence);
    seen.held = true;
    seen.holders = { kEditor };
    evidence.judge(seen);
    judge(evidence, at(15000).holding().launch(kLaunch));
    const EditorEvidence::Recorded kept = evidence.recorded();
    EXPECT_EQ(kept.launchEdited, (QList<bool> { true })) << "a process of the launch held the copy";
    EXPECT_EQ(kept.applicationRanBefore, (QList<bool> { false }));
    EXPECT_EQ(kept.holders, (QList<Process> { kEditor }));
    EXPECT_TRUE(kept.keepers.isEmpty()) << "a hold of seconds";
    EXPECT_EQ(kept.titledWindows, (QList<Process> { kRunningEditor }));
    QVariantMap record;
    EditorEvidence::writeRecorded(kept, &record);
    const QVariantMap entry = record.value("EditorLaunches").toList().value(0).toMap();
    EXPECT_EQ(entry.value("Edited"), QVariant(true));
    EXPECT_EQ(entry.value("ApplicationRanBefore"), QVariant(false));
    EXPECT_FALSE(entry.contains("Editor"));
    EXPECT_EQ(EditorEvidence::recordedFrom(record).launchEdited, kept.launchEdited);
    EXPECT_EQ(EditorEvidence::recordedFrom(record).applicationRanBefore, kept.applicationRanBefore);

    // After a restart: the launch, seen editing, has ended; so has everything else.
    EditorEvidence restarted;
    restarted.restore(EditorEvidence::recordedFrom(record));
    const EditorEvidence::Verdict verdict = restarted.assess(observe(at(20000), restarted));
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_TRUE(verdict.certain) << verdict.reason.toStdString();
    // The process whose window titled the copy still runs: open.
    EXPECT_EQ(restarted.assess(observe(at(20000).titledAlive(QList<Process> { kRunningEditor }), restarted)).answer, Answer::Open);
}

// The application's instance the copy was handed to ran when the launch ended. One started later (the
// user opened another file after the default application changed, or after the copy's launch handed it
// to an editor that cannot be seen) was not handed the copy: its end ends nothing for certain, also
// after a restart.
TEST(EditorEvidenceHandOver, OnlyAnInstanceThatRanWhenTheLaunchEndedWasHandedTheCopy)
{
    const Process late { 400, kKeeper.startTime + 30 * kTicks };
    const auto seenAt = [](EditorEvidence& evidence, qint64 atMs, QList<Process> application) {
        EditorEvidence::Observation seen = observe(at(atMs), evidence);
        seen.applicationRuns = !application.isEmpty();
        seen.applicationProcesses = application;
        for (const Process& process : evidence.handedTo())
            if (application.contains(process))
                seen.handedToAlive.append(process);
        return seen;
    };
    const auto judgeAll = [&](EditorEvidence& evidence, const QList<std::pair<qint64, QList<Process>>>& probes) {
        EditorEvidence::Verdict verdict;
        for (const auto& [atMs, application] : probes)
            verdict = evidence.judge(seenAt(evidence, atMs, application));
        return verdict;
    };

    // The launch ends within moments; an instance started 30 s later runs a while and quits.
    EditorEvidence live;
    launch(live);
    EditorEvidence::Verdict verdict = judgeAll(live, { { 1500, {} }, { 3500, {} }, { 31000, { late } }, { 40000, { late } } });
    EXPECT_TRUE(live.handedTo().isEmpty());
    EXPECT_EQ(verdict.answer, Answer::Done) << verdict.reason.toStdString();
    EXPECT_FALSE(verdict.certain) << verdict.reason.toStdString();
    verdict = judgeAll(live, { { 42000, {} }, { 44000, {} } });
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_FALSE(verdict.certain) << "the end of an instance started later: " << verdict.reason.toStdString();

    // After a restart, the launch of the earlier run ended long ago: the same.
    EditorEvidence restarted;
    restarted.restore(recordedLaunch());
    verdict = judgeAll(restarted, { { 600000, { late } }, { 602000, { late } }, { 604000, {} }, { 606000, {} } });
    EXPECT_TRUE(restarted.handedTo().isEmpty());
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_FALSE(verdict.certain) << verdict.reason.toStdString();

    // The instance that ran before the launch was handed the copy: kept in the record, it keeps the
    // document open after a restart, and its end is certain.
    EditorEvidence handedOver;
    launch(handedOver);
    verdict = judgeAll(handedOver, { { 1500, { kRunningEditor, late } }, { 3500, { kRunningEditor } } });
    EXPECT_EQ(verdict.answer, Answer::Open) << verdict.reason.toStdString();
    EXPECT_EQ(handedOver.recorded().handedTo, (QList<Process> { kRunningEditor }));
    QVariantMap record;
    EditorEvidence::writeRecorded(handedOver.recorded(), &record);
    EditorEvidence afterRestart;
    afterRestart.restore(EditorEvidence::recordedFrom(record));
    EXPECT_EQ(afterRestart.handedTo(), (QList<Process> { kRunningEditor }));
    EXPECT_EQ(afterRestart.applicationProgram(), kProgram);
    verdict = judgeAll(afterRestart, { { 600000, { kRunningEditor } }, { 602000, { late } } });
    EXPECT_EQ(verdict.answer, Answer::Unknown) << verdict.reason.toStdString();
    verdict = judgeAll(afterRestart, { { 604000, { late } } });
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_TRUE(verdict.certain) << verdict.reason.toStdString();
}

// A new sign of editing: a hold or a window naming the copy that begins, a new launch.
TEST(EditorEvidenceSigns, AreSeenWhenTheyBegin)
{
    EditorEvidence evidence;
    launch(evidence);
    EXPECT_TRUE(evidence.takeNewSign()) << "a launch";
    EXPECT_FALSE(evidence.takeNewSign());
    judge(evidence, at(500).launch(kLaunch));
    EXPECT_FALSE(evidence.takeNewSign());
    judge(evidence, at(1000).holding().launch(kLaunch));
    EXPECT_TRUE(evidence.takeNewSign()) << "a hold";
    judge(evidence, at(1500).holding().launch(kLaunch));
    EXPECT_FALSE(evidence.takeNewSign()) << "the same hold";
    judge(evidence, at(2000).titledWindows(QList<Process> { kRunningEditor }));
    EXPECT_TRUE(evidence.takeNewSign()) << "a window titled by the copy";
    judge(evidence, at(2500).ownWindows(kNoWindow).titledAlive(QList<Process> { kRunningEditor }));
    EXPECT_FALSE(evidence.takeNewSign());
    judge(evidence, at(3000).launch(kLaunch).ownWindows(QList<Process> { kEditor }));
    EXPECT_TRUE(evidence.takeNewSign()) << "the editor's own window";
}

// The user opens the copy again after its editor was seen to end, and the open makes no launch to
// watch: that end tells nothing of the editor opened now. Nothing ends until an editor was seen with
// the copy since; its end is then one of its own. An open that makes a launch watches that launch.
TEST(EditorEvidenceSigns, AnOpenAfterAnEndWaitsForTheEditorItStarts)
{
    EditorEvidence evidence;
    EXPECT_EQ(judge(evidence, at(1000).holding()).answer, Answer::Open);
    judge(evidence, at(2000));
    EditorEvidence::Verdict verdict = judge(evidence, at(3500));
    ASSERT_EQ(verdict.answer, Answer::Done);
    ASSERT_TRUE(verdict.certain);

    evidence.noteOpen();
    for (const qint64 ms : { 4000, 5500, 7000, 60000 })
        EXPECT_EQ(judge(evidence, at(ms)).answer, Answer::Unknown) << ms;
    EXPECT_EQ(judge(evidence, at(61000).holding()).answer, Answer::Open);
    judge(evidence, at(62000));
    verdict = judge(evidence, at(63500));
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_TRUE(verdict.certain) << verdict.reason.toStdString();

    evidence.noteOpen();
    launch(evidence);
    EXPECT_EQ(judge(evidence, at(64000).launch(kLaunch)).answer, Answer::Open);
    judge(evidence, at(65000));
    EXPECT_EQ(judge(evidence, at(66500)).answer, Answer::Done) << "the launch's end is judged";
}

struct TitleCase {
    const char* title;
    bool namesFile;
    bool namesCopy;
};

class WindowTitle : public testing::TestWithParam<TitleCase> {};

// The copy "Notes.txt" in its task's folder "0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B".
TEST_P(WindowTitle, NamesTheFileWithTheWholeNameAndTheCopyWithItsFolderToo)
{
    const QString title = QString::fromUtf8(GetParam().title);
    EXPECT_EQ(EditorEvidence::titleNamesFile(title, QStringLiteral("Notes.txt")), GetParam().namesFile) << GetParam().title;
    EXPECT_EQ(EditorEvidence::titleNamesCopy(title, QStringLiteral("Notes.txt"), QStringLiteral("0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B")),
              GetParam().namesCopy)
        << GetParam().title;
}

INSTANTIATE_TEST_SUITE_P(
    Editors, WindowTitle,
    testing::Values(TitleCase { "Notes.txt (~/.local/share/velmora/1234) - gedit", true, false },
                    TitleCase { "*Notes.txt (~/x) - gedit", true, false }, TitleCase { "Notes.txt - LibreOffice Writer", true, false },
                    TitleCase { "\xe2\x97\x8f Notes.txt - 1234 - Visual Studio Code", true, false },
                    TitleCase { "Notes.txt (+) (~/x) - VIM", true, false }, TitleCase { "Notes.txt", true, false },
                    TitleCase { "MyNotes.txt - gedit", false, false }, TitleCase { "Notes.txt.bak - gedit", false, false },
                    TitleCase { "old-Notes.txt - gedit", false, false }, TitleCase { "notes.txt - gedit", false, false },
                    TitleCase { "LibreOffice", false, false }, TitleCase { "", false, false },
                    TitleCase { "Notes.txt - Velmora CRM - Web Browser", true, false },
                    // gedit names the folder, in the middle shortened as the title's room asks.
                    TitleCase { "Notes.txt (~/.local/share/Velmora Vez edova/0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B) - gedit", true, true },
                    TitleCase { "*Notes.txt (~/.local/share/Velmor\xe2\x80\xa6" "4E5F-8A9B-0C1D2E3F4A5B) - gedit", true, true },
                    TitleCase { "Notes.txt (~/.local/s\xe2\x80\xa6" "1D2E3F4A5B) - gedit", true, true },
                    TitleCase { "Notes.txt (/home/anna/...0C1D2E3F4A5B) - Kate", true, true },
                    TitleCase { "Notes.txt (+) (/tmp/x/0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B) - VIM", true, true },
                    // Too little of the folder to tell, another folder, a longer name, the folder alone.
                    TitleCase { "Notes.txt (~/.local/share/Velmor\xe2\x80\xa6" "3F4A5B) - gedit", true, false },
                    TitleCase { "Notes.txt (~/.local/share/Velmor\xe2\x80\xa6" "4E5F-8A9B-0C1D2E3F4A5C) - gedit", true, false },
                    TitleCase { "Notes.txt (~/0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B.old) - gedit", true, false },
                    TitleCase { "Notes.txt (~/X0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B) - gedit", true, false },
                    TitleCase { "0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B - Files", false, false },
                    TitleCase { "MyNotes.txt (~/0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B) - gedit", false, false }));

// Records of earlier versions: their windows' processes ("EditorWindows": any window naming the file;
// "EditorTiedWindows": tied by title or by process, which is not known) keep the copy open while they
// live, as they did, and their end is never a certain one; a launch they knew as "Editor" (it ran
// long enough) was not seen editing, and may have been made while an instance ran. What is written
// since keeps the kinds under keys of their own.
TEST(EditorEvidenceRecord, AnOlderRecordsWindowsAndLaunchesNeverEndTheCopyForCertain)
{
    const auto entry = [](const Process& process) {
        return QVariantMap { { "Pid", process.pid }, { "StartTime", process.startTime } };
    };
    const Process tied { 310, 20 };
    QVariantMap launch = entry(kKeeper);
    launch.insert("Editor", true);
    const QVariantMap older { { "EditorLaunches", QVariantList { launch } },
                              { "EditorWindows", QVariantList { entry(kRunningEditor) } },
                              { "EditorTiedWindows", QVariantList { entry(tied) } } };
    const EditorEvidence::Recorded read = EditorEvidence::recordedFrom(older);
    EXPECT_EQ(read.titledWindows, (QList<Process> { kRunningEditor, tied }));
    EXPECT_EQ(read.launchEdited, (QList<bool> { false }));
    EXPECT_EQ(read.applicationRanBefore, (QList<bool> { true }));

    EditorEvidence evidence;
    evidence.restore(read);
    const auto look = [&](qint64 atMs, QList<Process> alive) {
        return judge(evidence, at(atMs).ownWindows(kNoWindow).titledAlive(std::move(alive)));
    };
    EXPECT_EQ(look(600000, { kRunningEditor, tied }).answer, Answer::Open);
    EXPECT_EQ(look(602000, { tied }).answer, Answer::Open);
    look(604000, {});
    const EditorEvidence::Verdict verdict = look(606000, {});
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_FALSE(verdict.certain) << verdict.reason.toStdString();

    // Written back under the new keys only: an earlier version reading it would take them for its own.
    QVariantMap record;
    EditorEvidence::writeRecorded(evidence.recorded(), &record);
    EXPECT_EQ(record.value("EditorTitledWindows").toList(), (QVariantList { entry(kRunningEditor), entry(tied) }));
    EXPECT_FALSE(record.contains("EditorWindows"));
    EXPECT_FALSE(record.contains("EditorTiedWindows"));
    EXPECT_EQ(record.value("EditorLaunches").toList().value(0).toMap().value("ApplicationRanBefore"), QVariant(true));
    EXPECT_EQ(EditorEvidence::recordedFrom(record).titledWindows, read.titledWindows);
}

TEST(EditorEvidenceTrust, OnlyTheUsersOwnProcessesOtherThanTheFirstAndThisProgram)
{
    struct Case {
        qint64 pid;
        qint64 user;
        bool trusted;
    };
    const qint64 ownUser = 1000;
    const qint64 ownPid = 4242;
    for (const Case& c : { Case { 4711, 1000, true }, Case { 1, 1000, false }, Case { 1, 0, false }, Case { 0, 1000, false },
                           Case { 4242, 1000, false }, Case { 4711, 0, false }, Case { 4711, 1001, false },
                           Case { 4711, -1, false } })
        EXPECT_EQ(EditorEvidence::trustedProcess(c.pid, c.user, ownUser, ownPid), c.trusted) << c.pid << " of " << c.user;
}

} // namespace
