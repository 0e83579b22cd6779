// The rules that tell whether an editor still has a document's copy, fed what probes would see.
#include "EditorEvidence.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Answer = EditorEvidence::Answer;
using Process = EditorEvidence::Process;

constexpr qint64 kTicks = 100; // ticks per second
const Process kKeeper { 100, 1000 };
const Process kOpener { 101, 1001 };
const Process kEditor { 102, 1002 };
const Process kRunningEditor { 300, 10 }; // an editor that ran before the launch (a hand-over's target)

// What a probe at `atMs` (ms after the launch started) sees.
struct Seen {
    Seen(qint64 at, bool holds, bool application, QList<Process> alive = {}, bool aliveRunsApplication = false,
         std::optional<QList<Process>> named = std::nullopt, QList<Process> namedBeforeAlive = {})
        : atMs(at)
        , held(holds)
        , applicationRuns(application)
        , launchAlive(std::move(alive))
        , launchRunsApplication(aliveRunsApplication)
        , windows(std::move(named))
        , windowEditorsAlive(std::move(namedBeforeAlive))
    {
    }
    qint64 atMs;
    bool held;
    bool applicationRuns;
    QList<Process> launchAlive;              // processes of the launch alive
    bool launchRunsApplication;
    std::optional<QList<Process>> windows;   // processes whose window names the copy
    QList<Process> windowEditorsAlive;
};

// With `application`, the default application's instance that ran before the launch runs: of the
// processes the copy was handed to (`handedTo`), it is the one alive.
EditorEvidence::Observation observe(const Seen& seen, const QList<EditorEvidence::Launch>& launches,
                                    const QList<Process>& handedTo = {})
{
    EditorEvidence::Observation observation;
    observation.nowMs = seen.atMs;
    observation.nowTicks = kKeeper.startTime + seen.atMs * kTicks / 1000;
    observation.ticksPerSecond = kTicks;
    observation.held = seen.held;
    observation.applicationRuns = seen.applicationRuns;
    if (seen.applicationRuns) {
        observation.applicationProcesses = { kRunningEditor };
        if (handedTo.contains(kRunningEditor))
            observation.handedToAlive = { kRunningEditor };
    }
    observation.launches = launches;
    for (qsizetype i = 0; i < launches.size(); ++i) {
        observation.launchProcesses.append(i == 0 ? seen.launchAlive : QList<Process>());
        observation.launchRunsApplication.append(i == 0 && seen.launchRunsApplication);
    }
    observation.windowEditors = seen.windows;
    observation.windowEditorsAlive = seen.windowEditorsAlive;
    return observation;
}

// The record of an earlier run: the launch, not known to have been the editor.
EditorEvidence::Recorded recordedLaunch()
{
    EditorEvidence::Recorded recorded;
    recorded.launches = { { kKeeper, kOpener } };
    recorded.launchWasEditor = { false };
    return recorded;
}

struct EvidenceCase {
    const char* name;
    // The launch made for the copy (none: the copy was opened without one); read from a record.
    bool launched;
    bool restored;
    QList<Seen> probes;
    Answer answer;
    bool certain;
};

class EditorEvidenceCase : public testing::TestWithParam<EvidenceCase> {};

TEST_P(EditorEvidenceCase, AnswersFromWhatTheProbesSaw)
{
    const EvidenceCase& test = GetParam();
    EditorEvidence evidence;
    if (test.launched && test.restored)
        evidence.restore(recordedLaunch());
    else if (test.launched)
        evidence.addLaunch({ kKeeper, kOpener }, {});
    EditorEvidence::Verdict verdict;
    for (qsizetype i = 0; i < test.probes.size(); ++i) {
        verdict = evidence.judge(observe(test.probes.at(i), evidence.launches(), evidence.handedTo()));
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
const QList<Process> kNoWindow {};

INSTANTIATE_TEST_SUITE_P(
    Roads, EditorEvidenceCase,
    testing::Values(
        // An office suite holds the copy for 4 s and keeps running without it: the end of the hold
        // decides, but while its launch runs the program cannot be sure (asked once); once the
        // launch has ended it is certain.
        EvidenceCase { "AHoldOfSecondsThatEndsWhileTheEditorRunsCannotBeSure", true, false,
                       { { 1000, true, false, kLaunch }, { 3000, true, false, kLaunch }, { 4500, true, false, kLaunch },
                         { 5000, false, false, kLaunch }, { 7000, false, false, kLaunch } },
                       Answer::Done, false },
        EvidenceCase { "AHoldOfSecondsEndsForCertainWithItsEditor", true, false,
                       { { 1000, true, false, kLaunch }, { 4500, true, false, kLaunch }, { 5000, false, false, {} },
                         { 7000, false, false, {} } },
                       Answer::Done, true },
        // A hold of moments while the launch runs may have been an editor reading the copy as it
        // loaded it (gedit), which shows it on: no certain end, whatever the desktop says of windows.
        EvidenceCase { "AHoldOfMomentsWhileItsLaunchRunsCannotBeSure", true, false,
                       { { 1000, true, false, kLaunch }, { 2500, true, false, kLaunch }, { 5000, false, false, kLaunch },
                         { 7000, false, false, kLaunch } },
                       Answer::Done, false },
        EvidenceCase { "AHoldSeenOnceWhileItsLaunchRunsCannotBeSure", true, false,
                       { { 1000, false, false, kLaunch }, { 3000, true, false, kLaunch }, { 5000, false, false, kLaunch },
                         { 7000, false, false, kLaunch } },
                       Answer::Done, false },
        EvidenceCase { "AHoldSeenOnceCannotBeSureAlsoWhereNoWindowNamesTheCopy", true, false,
                       { { 1000, false, false, kLaunch, false, kNoWindow }, { 3000, true, false, kLaunch, false, kNoWindow },
                         { 5000, false, false, kLaunch, false, kNoWindow }, { 7000, false, false, kLaunch, false, kNoWindow } },
                       Answer::Done, false },
        EvidenceCase { "AHoldSeenOnceByAnEditorWhoseWindowShowsTheCopyIsNoEnd", true, false,
                       { { 3000, true, false, kLaunch, false, QList<Process> { kEditor } },
                         { 5000, false, false, kLaunch, false, QList<Process> { kEditor } },
                         { 7000, false, false, kLaunch, false, QList<Process> { kEditor } } },
                       Answer::Open, false },
        EvidenceCase { "AHoldSeenOnceAndTheEditorsLaunchEndedAfterTenSeconds", true, false,
                       { { 3000, true, false, kLaunch }, { 11000, false, false, kLaunch }, { 13000, false, false, {} } },
                       Answer::Done, true },
        // A save by rename lets go of the copy for one probe.
        EvidenceCase { "AMomentsReleaseIsNoEnd", true, false,
                       { { 1000, true, false, kLaunch }, { 3000, false, false, kLaunch }, { 5000, true, false, kLaunch } },
                       Answer::Open, false },
        EvidenceCase { "DoneHoldsForASecondAtALaterProbe", true, false,
                       { { 1000, true, false, kLaunch }, { 3000, false, false, {} }, { 3500, false, false, {} } },
                       Answer::Unknown, false },
        // A launcher hands the copy to the editor running already and ends at once: its window shows
        // the copy, and the task waits for that editor.
        EvidenceCase { "AHandOverShownInAWindowStaysOpen", true, false,
                       { { 500, false, false, kLaunch, false, kNoWindow },
                         { 1500, false, false, {}, false, QList<Process> { kRunningEditor } },
                         { 20000, false, false, {}, false, QList<Process> { kRunningEditor }, { kRunningEditor } } },
                       Answer::Open, false },
        EvidenceCase { "AHandedOverDocumentInABackTabStaysOpen", true, false,
                       { { 1500, false, false, {}, false, QList<Process> { kRunningEditor } },
                         { 4000, false, false, {}, false, kNoWindow, { kRunningEditor } },
                         { 9000, false, false, {}, false, kNoWindow, { kRunningEditor } } },
                       Answer::Open, false },
        EvidenceCase { "TheEditorOfTheWindowQuits", true, false,
                       { { 1500, false, false, {}, false, QList<Process> { kRunningEditor } },
                         { 4000, false, false, {}, false, kNoWindow, {} }, { 6000, false, false, {}, false, kNoWindow, {} } },
                       Answer::Done, true },
        // A launch over within moments, nothing else seen, and no word from the desktop's windows:
        // it may have handed the copy over.
        EvidenceCase { "AShortLaunchWithoutWindowsIsNoCertainEnd", true, false,
                       { { 500, false, false, kLaunch }, { 1500, false, false, {} }, { 3500, false, false, {} } },
                       Answer::Done, false },
        // Absence is no evidence: an empty window list (a Wayland session lists none of its native
        // windows), or a launch of the application's own program that handed the copy to a running
        // instance the program cannot see (an editor's client, as `emacsclient -n`).
        EvidenceCase { "AShortLaunchWhoseWindowsShowNothingCannotBeSure", true, false,
                       { { 500, false, false, kLaunch, false, kNoWindow }, { 1500, false, false, {}, false, kNoWindow },
                         { 3500, false, false, {}, false, kNoWindow } },
                       Answer::Done, false },
        EvidenceCase { "AShortLaunchOfTheApplicationsClientCannotBeSure", true, false,
                       { { 500, false, true, kLaunch, true }, { 1500, false, false, {} }, { 3500, false, false, {} } },
                       Answer::Done, false },
        EvidenceCase { "ALaunchThatLivedTenSecondsWasTheEditor", true, false,
                       { { 11000, false, false, kLaunch }, { 13000, false, false, {} }, { 15000, false, false, {} } },
                       Answer::Done, true },
        EvidenceCase { "ALaunchOfAnEarlierRunAliveAtStartWasTheEditor", true, true,
                       { { 500, false, false, kLaunch }, { 1500, false, false, {} }, { 3500, false, false, {} } },
                       Answer::Done, true },
        // Ended before the start, and not known to have been the editor: it may have handed the copy
        // over (a restart during a hand-over).
        EvidenceCase { "ALaunchOfAnEarlierRunEndedBeforeTheStartTellsNothing", true, true,
                       { { 500, false, false, {} }, { 1000, false, false, {} }, { 2000, false, false, {} } },
                       Answer::Done, false },
        EvidenceCase { "HandedToTheRunningApplicationStaysWhileItRuns", true, false,
                       { { 500, false, true, kLaunch }, { 1500, false, true, {} }, { 30000, false, true, {} } },
                       Answer::Open, false },
        EvidenceCase { "HandedToTheRunningApplicationEndsWhenItQuits", true, false,
                       { { 1500, false, true, {} }, { 4000, false, false, {} }, { 6000, false, false, {} } },
                       Answer::Done, true },
        EvidenceCase { "OpenedWithoutALaunchEndsWhenTheApplicationQuits", false, false,
                       { { 500, false, true, {} }, { 4000, false, false, {} }, { 6000, false, false, {} } },
                       Answer::Done, true },
        EvidenceCase { "NothingOfAnEditorKnown", false, false,
                       { { 500, false, false, {} }, { 4000, false, false, {} }, { 9000, false, false, {} } },
                       Answer::Unknown, false }),
    [](const auto& info) { return std::string(info.param.name); });

// Only the processes that matter are recorded, and the record changes only when they do.
TEST(EditorEvidenceRecord, KeepsTheLaunchsFirstAndLongLivedProcessesAndTheEditorWhenTrimmed)
{
    EditorEvidence evidence;
    evidence.addLaunch({ kKeeper, kOpener }, {});
    const auto probe = [&](qint64 atMs, const QList<Process>& alive) {
        bool changed = false;
        evidence.judge(observe({ atMs, false, false, alive }, evidence.launches()), &changed);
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

// The processes seen holding the copy: the end of a long hold is certain only once they have ended.
TEST(EditorEvidenceHolders, ALongHoldEndsForCertainOnlyWithItsHolder)
{
    const Process office { 400, 50 };
    EditorEvidence evidence;
    evidence.addLaunch({ kKeeper, kOpener }, {});
    const auto look = [&](qint64 atMs, bool held, QList<Process> holdersAlive) {
        // The suite is the desktop's application for the copy: it runs while its holder lives.
        EditorEvidence::Observation seen = observe({ atMs, held, !holdersAlive.isEmpty(), {} }, evidence.launches());
        if (held)
            seen.holders = { office };
        seen.holdersAlive = std::move(holdersAlive);
        return evidence.judge(seen);
    };
    // Handed to the office suite that runs already: it holds the copy for seconds.
    EXPECT_EQ(look(1000, true, { office }).answer, Answer::Open);
    EXPECT_EQ(look(5000, true, { office }).answer, Answer::Open);
    EXPECT_EQ(evidence.holders(), (QList<Process> { office }));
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

// What a record keeps judges a restart as the run before would have.
TEST(EditorEvidenceHolders, TheRecordKeepsWhatDecides)
{
    EditorEvidence evidence;
    evidence.addLaunch({ kKeeper, kOpener }, {});
    EditorEvidence::Observation seen = observe({ 11000, false, false, kLaunch, false, QList<Process> { kRunningEditor } },
                                               evidence.launches());
    seen.held = true;
    seen.holders = { kEditor };
    evidence.judge(seen);
    seen = observe({ 15000, true, false, kLaunch }, evidence.launches());
    seen.holders = { kEditor };
    evidence.judge(seen);
    const EditorEvidence::Recorded kept = evidence.recorded();
    EXPECT_EQ(kept.launchWasEditor, (QList<bool> { true }));
    EXPECT_EQ(kept.holders, (QList<Process> { kEditor }));
    EXPECT_EQ(kept.windowEditors, (QList<Process> { kRunningEditor }));

    // After a restart: the launch, known as the editor, has ended; so has everything else.
    EditorEvidence restarted;
    restarted.restore(kept);
    const EditorEvidence::Verdict verdict = restarted.assess(observe({ 20000, false, false, {} }, restarted.launches()));
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_TRUE(verdict.certain) << verdict.reason.toStdString();
    // The process whose window named the copy still runs: open.
    EditorEvidence::Observation stillShown = observe({ 20000, false, false, {} }, restarted.launches());
    stillShown.windowEditorsAlive = { kRunningEditor };
    EXPECT_EQ(restarted.assess(stillShown).answer, Answer::Done) << "the end of a long hold decides";
    EXPECT_FALSE(restarted.assess(stillShown).certain);
}

// The application's instance the copy was handed to ran when the launch ended. One started later (the
// user opened another file after the default application changed, or after the copy's launch handed it
// to an editor that cannot be seen) was not handed the copy: its end ends nothing for certain, also
// after a restart.
TEST(EditorEvidenceHandOver, OnlyAnInstanceThatRanWhenTheLaunchEndedWasHandedTheCopy)
{
    const Process late { 400, kKeeper.startTime + 30 * kTicks };
    const auto seenAt = [](EditorEvidence& evidence, qint64 atMs, QList<Process> application) {
        EditorEvidence::Observation seen = observe({ atMs, false, false, {} }, evidence.launches());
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
    live.addLaunch({ kKeeper, kOpener }, {});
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
    handedOver.addLaunch({ kKeeper, kOpener }, {});
    verdict = judgeAll(handedOver, { { 1500, { kRunningEditor, late } }, { 3500, { kRunningEditor } } });
    EXPECT_EQ(verdict.answer, Answer::Open) << verdict.reason.toStdString();
    EXPECT_EQ(handedOver.recorded().handedTo, (QList<Process> { kRunningEditor }));
    handedOver.setApplicationProgram(QStringLiteral("/usr/bin/gedit"));
    QVariantMap record;
    EditorEvidence::writeRecorded(handedOver.recorded(), &record);
    EditorEvidence afterRestart;
    afterRestart.restore(EditorEvidence::recordedFrom(record));
    EXPECT_EQ(afterRestart.handedTo(), (QList<Process> { kRunningEditor }));
    EXPECT_EQ(afterRestart.applicationProgram(), "/usr/bin/gedit");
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
    evidence.addLaunch({ kKeeper, kOpener }, {});
    EXPECT_TRUE(evidence.takeNewSign()) << "a launch";
    EXPECT_FALSE(evidence.takeNewSign());
    evidence.judge(observe({ 500, false, false, kLaunch }, evidence.launches()));
    EXPECT_FALSE(evidence.takeNewSign());
    evidence.judge(observe({ 1000, true, false, kLaunch }, evidence.launches()));
    EXPECT_TRUE(evidence.takeNewSign()) << "a hold";
    evidence.judge(observe({ 1500, true, false, kLaunch }, evidence.launches()));
    EXPECT_FALSE(evidence.takeNewSign()) << "the same hold";
    evidence.judge(observe({ 2000, false, false, {}, false, QList<Process> { kRunningEditor } }, evidence.launches()));
    EXPECT_TRUE(evidence.takeNewSign()) << "a window";
    evidence.judge(observe({ 2500, false, false, {}, false, kNoWindow, { kRunningEditor } }, evidence.launches()));
    EXPECT_FALSE(evidence.takeNewSign());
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

// A record written while any window naming the file counted names the processes of such windows:
// a browser's tab, a viewer. It may have been the editor: while it lives the copy stays open, as it
// did; its end is never a certain one. What is written since keeps the two apart.
TEST(EditorEvidenceRecord, WindowProcessesOfAnOlderRecordKeepTheCopyOpenButNeverEndItForCertain)
{
    const auto entry = [](const Process& process) {
        return QVariantMap { { "Pid", process.pid }, { "StartTime", process.startTime } };
    };
    // A launch that handed the copy on within moments, and a browser whose tab named the file.
    const QVariantMap older { { "EditorLaunches", QVariantList { entry(kKeeper) } },
                              { "EditorWindows", QVariantList { entry(kRunningEditor) } } };
    const EditorEvidence::Recorded read = EditorEvidence::recordedFrom(older);
    EXPECT_TRUE(read.windowEditors.isEmpty());
    EXPECT_EQ(read.formerWindowEditors, (QList<Process> { kRunningEditor }));

    EditorEvidence evidence;
    evidence.restore(read);
    const auto look = [&](qint64 atMs, QList<Process> alive) {
        EditorEvidence::Observation seen = observe({ atMs, false, false, {}, false, kNoWindow }, evidence.launches());
        seen.windowEditorsAlive = std::move(alive);
        return evidence.judge(seen);
    };
    EXPECT_EQ(look(600000, { kRunningEditor }).answer, Answer::Open);
    EXPECT_EQ(look(602000, { kRunningEditor }).answer, Answer::Open);
    look(604000, {});
    const EditorEvidence::Verdict verdict = look(606000, {});
    EXPECT_EQ(verdict.answer, Answer::Done);
    EXPECT_FALSE(verdict.certain) << verdict.reason.toStdString();

    // Written back, each list under its own key.
    EditorEvidence::Recorded both = evidence.recorded();
    both.windowEditors = { kEditor };
    QVariantMap record;
    EditorEvidence::writeRecorded(both, &record);
    EXPECT_EQ(record.value("EditorWindows").toList(), (QVariantList { entry(kRunningEditor) }));
    EXPECT_EQ(record.value("EditorTiedWindows").toList(), (QVariantList { entry(kEditor) }));
    const EditorEvidence::Recorded again = EditorEvidence::recordedFrom(record);
    EXPECT_EQ(again.windowEditors, (QList<Process> { kEditor }));
    EXPECT_EQ(again.formerWindowEditors, (QList<Process> { kRunningEditor }));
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
