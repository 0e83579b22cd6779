// The editing session's decisions, as a table: what each input does in each state, including a start
// from a saved record and the user's answers. The one place that may end a document's editing.
#include "EditingSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Action = EditingSession::Action;
using State = EditingSession::State;
using GiveBack = EditingSession::GiveBack;
using Verdict = EditorEvidence::Verdict;
using Answer = EditorEvidence::Answer;

const Verdict kOpen { Answer::Open, false, QStringLiteral("open") };
const Verdict kUnknown { Answer::Unknown, false, QStringLiteral("unknown") };
const Verdict kCertain { Answer::Done, true, QStringLiteral("the editor ended") };
const Verdict kUncertain { Answer::Done, false, QStringLiteral("cannot tell") };

// What the test feeds the session, and what the site says.
struct Step {
    enum Kind { Look, HeldLook, Sign, Save, Yes, No, Done, DoneHeld, SiteGone, SiteGoneEditorDone, CopyGone, Discard };
    Kind kind;
    Verdict verdict = kUnknown;
    Action expected = Action::None;
};

Step look(const Verdict& verdict, Action expected = Action::None) { return { Step::Look, verdict, expected }; }
Step step(Step::Kind kind, Action expected = Action::None) { return { kind, kUnknown, expected }; }

struct SessionCase {
    const char* name;
    bool askForCheckin;
    bool checkedOut;
    // A saved record to start from (empty: a new document).
    QVariantMap record;
    std::vector<Step> steps;
    State state;
    GiveBack giveBack;
    // The server was asked about the check-out only where a decision needed it.
    int checkoutQuestions = -1;
};

class EditingSessionTable : public testing::TestWithParam<SessionCase> {};

TEST_P(EditingSessionTable, DecidesAsTheRulesSay)
{
    const SessionCase& test = GetParam();
    int asked = 0;
    EditingSession::Site site;
    site.askForCheckin = test.askForCheckin;
    site.checkedOut = [&] {
        ++asked;
        return test.checkedOut;
    };
    EditingSession session;
    if (!test.record.isEmpty())
        session.restoreFrom(test.record);
    session.opened();
    for (std::size_t i = 0; i < test.steps.size(); ++i) {
        const Step& next = test.steps[i];
        Action action = Action::None;
        switch (next.kind) {
        case Step::Look: action = session.verdict(next.verdict, false, site); break;
        case Step::HeldLook: action = session.verdict(next.verdict, true, site); break;
        case Step::Sign: action = session.newSign(); break;
        case Step::Save: action = session.saved(); break;
        case Step::Yes: action = session.answered(true); break;
        case Step::No: action = session.answered(false); break;
        case Step::Done: action = session.doneEditing(false, site); break;
        case Step::DoneHeld: action = session.doneEditing(true, site); break;
        case Step::SiteGone: action = session.siteRemovedNow(false, false); break;
        case Step::SiteGoneEditorDone: action = session.siteRemovedNow(true, false); break;
        case Step::CopyGone: action = session.copyGone(); break;
        case Step::Discard: action = session.discarded(site); break;
        }
        EXPECT_EQ(int(action), int(next.expected)) << "step " << i;
    }
    EXPECT_EQ(int(session.state()), int(test.state));
    EXPECT_EQ(int(session.giveBack()), int(test.giveBack));
    EXPECT_EQ(session.decided(), test.giveBack != GiveBack::Undecided);
    if (test.checkoutQuestions >= 0) {
        EXPECT_EQ(asked, test.checkoutQuestions);
    }
}

const QVariantMap kQuestionWasUp { { QString(EditingSession::kQuestionKey), QStringLiteral("AfterUncertainEnd") } };
const QVariantMap kCertainQuestionWasUp { { QString(EditingSession::kQuestionKey), QStringLiteral("AfterCertainEnd") } };
const QVariantMap kStillEditingRecorded { { QString(EditingSession::kStillEditingKey), true } };

INSTANTIATE_TEST_SUITE_P(
    Rules, EditingSessionTable,
    testing::Values(
        // An editor that is open, or not known, changes nothing.
        SessionCase { "OpenAndUnknownWait", true, true, {}, { look(kOpen), look(kUnknown) }, State::Editing, GiveBack::Undecided, 0 },
        // Certain ends: the setting decides.
        SessionCase { "CertainEndChecksInWithoutTheQuestion", false, true, {}, { look(kCertain, Action::End) },
                      State::Ending, GiveBack::CheckIn, 0 },
        SessionCase { "CertainEndAsksWhenTheSiteWants", true, true, {}, { look(kCertain, Action::Ask) }, State::Asked,
                      GiveBack::Undecided, 1 },
        SessionCase { "CertainEndOfADocumentNotCheckedOutAsksNothing", true, false, {}, { look(kCertain, Action::End) },
                      State::Ending, GiveBack::CheckIn, 1 },
        SessionCase { "YesAfterACertainEndChecksIn", true, true, {}, { look(kCertain, Action::Ask), step(Step::Yes, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        SessionCase { "NoAfterACertainEndKeepsItCheckedOutAndEnds", true, true, {},
                      { look(kCertain, Action::Ask), step(Step::No, Action::End), look(kCertain) }, State::Ending,
                      GiveBack::KeepCheckedOut },
        // Ends the program cannot be sure of: asked once, whatever the setting.
        SessionCase { "UncertainEndAsksEvenWithTheQuestionOff", false, true, {}, { look(kUncertain, Action::Ask) },
                      State::Asked, GiveBack::Undecided, 0 },
        SessionCase { "YesAfterAnUncertainEndChecksIn", false, true, {},
                      { look(kUncertain, Action::Ask), step(Step::Yes, Action::End) }, State::Ending, GiveBack::CheckIn },
        SessionCase { "NoAfterAnUncertainEndIsStillEditingAndNotAskedAgain", false, true, {},
                      { look(kUncertain, Action::Ask), step(Step::No), look(kUncertain), look(kUncertain), look(kOpen),
                        look(kUncertain) },
                      State::Editing, GiveBack::Undecided },
        SessionCase { "ANewSignOfEditingLetsItAskAgain", false, true, {},
                      { look(kUncertain, Action::Ask), step(Step::No), look(kUncertain), step(Step::Sign), look(kOpen),
                        look(kUncertain, Action::Ask) },
                      State::Asked, GiveBack::Undecided },
        SessionCase { "ACertainEndAfterStillEditingGoesOn", false, true, {},
                      { look(kUncertain, Action::Ask), step(Step::No), look(kCertain, Action::End) }, State::Ending,
                      GiveBack::CheckIn },
        SessionCase { "LooksWhileAskedChangeNothing", true, true, {},
                      { look(kCertain, Action::Ask), look(kUncertain), look(kCertain), look(kOpen) }, State::Asked,
                      GiveBack::Undecided },
        // Asked because it could not tell, then the editor is seen to end: a certain end after all.
        SessionCase { "ACertainEndWhileAskedUncertainlyEnds", false, true, {},
                      { look(kUncertain, Action::Ask), look(kOpen), look(kCertain, Action::End) }, State::Ending,
                      GiveBack::CheckIn },
        SessionCase { "ACertainEndWhileAskedUncertainlyAsksWithThatMeaning", true, true, {},
                      { look(kUncertain, Action::Ask), look(kCertain, Action::Ask), look(kCertain), step(Step::No, Action::End) },
                      State::Ending, GiveBack::KeepCheckedOut },
        // A save while the question is up takes it away; it does not come back by itself.
        SessionCase { "ASaveWithdrawsTheQuestion", false, true, {},
                      { look(kUncertain, Action::Ask), step(Step::Save, Action::Withdraw), look(kUncertain) },
                      State::Editing, GiveBack::Undecided },
        SessionCase { "ASaveWhileEditingChangesNothing", false, true, {}, { step(Step::Save) }, State::Editing,
                      GiveBack::Undecided },
        SessionCase { "AnAnswerNobodyWaitsForChangesNothing", false, true, {}, { step(Step::Yes), step(Step::No) },
                      State::Editing, GiveBack::Undecided },
        // Done editing.
        SessionCase { "DoneEditingChecksInWithTheQuestionOff", false, true, {}, { step(Step::Done, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        SessionCase { "DoneEditingAsksFirstWithTheQuestionOn", true, true, {},
                      { step(Step::Done, Action::Ask), step(Step::No, Action::End) }, State::Ending,
                      GiveBack::KeepCheckedOut },
        SessionCase { "DoneEditingWhileHeldWaitsForTheEditorToLetGo", false, true, {},
                      { step(Step::DoneHeld, Action::TellCloseFirst), { Step::HeldLook, kOpen, Action::None },
                        look(kOpen, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        SessionCase { "DoneEditingAfterStillEditingEnds", false, true, {},
                      { look(kUncertain, Action::Ask), step(Step::No), step(Step::Done, Action::End) }, State::Ending,
                      GiveBack::CheckIn },
        SessionCase { "DiscardEndsAsDoneEditing", true, true, {}, { step(Step::Discard, Action::Ask), step(Step::Yes, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        // A removed site: nothing goes to its server.
        SessionCase { "SiteRemovedWhileTheEditorMayHaveTheCopyKeepsIt", true, true, {},
                      { step(Step::SiteGone), look(kUncertain), look(kOpen), look(kUncertain) }, State::Editing,
                      GiveBack::Undecided },
        SessionCase { "SiteRemovedThenDoneEditingSendsNothing", true, true, {}, { step(Step::SiteGone), step(Step::Done, Action::End) },
                      State::Ending, GiveBack::Nothing, 0 },
        SessionCase { "SiteRemovedThenTheEditorEndsSendsNothing", true, true, {},
                      { step(Step::SiteGone), look(kCertain, Action::End) }, State::Ending, GiveBack::Nothing, 0 },
        SessionCase { "SiteRemovedAfterTheEditorEnded", true, true, {}, { step(Step::SiteGoneEditorDone, Action::End) },
                      State::Ending, GiveBack::Nothing, 0 },
        SessionCase { "SiteRemovedWhileAskedYesSendsNothing", true, true, {},
                      { look(kCertain, Action::Ask), step(Step::SiteGone), step(Step::Yes, Action::End) }, State::Ending,
                      GiveBack::Nothing },
        SessionCase { "ACopyGoneEndsWithoutGivingBack", true, true, {}, { step(Step::CopyGone, Action::End) }, State::Ending,
                      GiveBack::Nothing, 0 },
        // A start from a saved record.
        SessionCase { "AQuestionUpAtAStopIsStillUp", false, true, kQuestionWasUp, { step(Step::No), look(kUncertain) },
                      State::Editing, GiveBack::Undecided },
        SessionCase { "ACertainQuestionUpAtAStopKeepsItsMeaning", false, true, kCertainQuestionWasUp,
                      { step(Step::No, Action::End) }, State::Ending, GiveBack::KeepCheckedOut },
        SessionCase { "StillEditingSurvivesAStart", false, true, kStillEditingRecorded, { look(kUncertain) }, State::Editing,
                      GiveBack::Undecided },
        // Once decided, nothing changes it.
        SessionCase { "NothingChangesAnEnd", true, true, {},
                      { step(Step::Done, Action::Ask), step(Step::Yes, Action::End), step(Step::No), step(Step::Save),
                        look(kUncertain), step(Step::Done), step(Step::SiteGoneEditorDone), step(Step::CopyGone) },
                      State::Ending, GiveBack::CheckIn }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditingSession, WhatItRecordsRestoresTheSameSession)
{
    EditingSession::Site site;
    site.askForCheckin = true;
    site.checkedOut = [] { return true; };
    const auto roundTrip = [](const EditingSession& session) {
        QVariantMap record;
        session.writeTo(&record);
        EditingSession restored;
        const Action action = restored.restoreFrom(record);
        restored.opened();
        return std::make_pair(restored, action);
    };

    EditingSession asked;
    asked.opened();
    ASSERT_EQ(asked.verdict(kCertain, false, site), Action::Ask);
    auto [again, action] = roundTrip(asked);
    EXPECT_EQ(action, Action::Ask) << "a question up at a stop is asked again";
    EXPECT_EQ(again.state(), State::Asked);
    EXPECT_EQ(again.question(), EditingSession::Question::AfterCertainEnd);

    EditingSession still;
    still.opened();
    ASSERT_EQ(still.verdict(kUncertain, false, site), Action::Ask);
    ASSERT_EQ(still.answered(false), Action::None);
    auto [stillAgain, stillAction] = roundTrip(still);
    EXPECT_EQ(stillAction, Action::None);
    EXPECT_TRUE(stillAgain.stillEditing());
    EXPECT_EQ(stillAgain.state(), State::Editing);

    // A damaged record asks nothing and decides nothing.
    EditingSession damaged;
    EXPECT_EQ(damaged.restoreFrom({ { QString(EditingSession::kQuestionKey), 7 }, { QString(EditingSession::kStillEditingKey), QStringLiteral("yes") } }),
              Action::None);
    EXPECT_FALSE(damaged.stillEditing());
    EXPECT_FALSE(damaged.decided());
}

TEST(EditingSession, ACopyNeverOpenedGoesBack)
{
    EditingSession session;
    EXPECT_EQ(session.neverOpened(), Action::End);
    EXPECT_EQ(session.giveBack(), GiveBack::CheckIn);
    EditingSession opened;
    opened.opened();
    EXPECT_EQ(opened.neverOpened(), Action::None) << "an opened copy ends only as its editing does";
    EXPECT_FALSE(opened.decided());
}

TEST(EditingSession, AFailedClosingUploadUndoesTheEnd)
{
    EditingSession::Site site;
    EditingSession session;
    session.opened();
    ASSERT_EQ(session.verdict(kCertain, false, site), Action::End);
    session.endUndone();
    EXPECT_FALSE(session.decided());
    session.opened();
    EXPECT_EQ(session.discarded(site), Action::End) << "the user decides in the resume toaster";
}

} // namespace
