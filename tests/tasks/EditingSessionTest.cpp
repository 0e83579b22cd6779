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
using Input = EditingSession::Input;

// What the test feeds the session, and what it should answer.
struct Step {
    // The input handed to session.input for this step.
    Input input;
    // Defaults to None, so a step written without an action still asserts that the session answers
    // None, not that the answer is unchecked.
    Action expected = Action::None;
};

// step and look build the same Step. The two names only let a table row show whether the input is
// a look at the editor or another event.
Step step(Input input, Action expected = Action::None) { return { input, expected }; }
// Used for the Look inputs below. It builds exactly what step builds.
Step look(Input input, Action expected = Action::None) { return { input, expected }; }
// Short names for the four looks at the editor, so that each table row fits on a line or two.
constexpr Input kOpen = Input::LookOpen;
constexpr Input kUnknown = Input::LookUnknown;
constexpr Input kCertain = Input::LookCertainEnd;
constexpr Input kUncertain = Input::LookUncertainEnd;

// One row of the decision table: the site's setting, what the server says, an optional saved
// start, the steps, and what the session must end up as.
struct SessionCase {
    const char* name;
    // Copied into site.askForCheckin before anything is fed in.
    bool askForCheckin;
    // What the site's checkedOut callback answers on every call: Yes when true, No when false.
    bool checkedOut;
    // A saved record to start from (empty: a new document).
    QVariantMap record;
    // Fed in order after the optional restore and the Opened input, each compared with its
    // expected action.
    std::vector<Step> steps;
    // The state the session must be in after the last step.
    State state;
    // Also fixes the expected decided(): a row that expects Undecided expects decided() false, and
    // any other give-back expects true.
    GiveBack giveBack;
    // The server was asked about the check-out only where a decision needed it.
    int checkoutQuestions = -1;
    // The copy is still being fetched: not opened before the steps.
    bool stillOpening = false;
};

// An empty parameterized fixture. Each SessionCase in the Rules suite runs DecidesAsTheRulesSay
// once.
class EditingSessionTable : public testing::TestWithParam<SessionCase> {};

// The order is fixed: restore from the record if there is one, feed Opened unless the row is still
// opening, feed the steps, then check state, give-back, decided() and, where given, how often the
// server was asked.
TEST_P(EditingSessionTable, DecidesAsTheRulesSay)
{
    const SessionCase& test = GetParam();
    // Counts calls to the site's checkedOut callback, so a row can assert how many times the
    // session asked the server.
    int asked = 0;
    EditingSession::Site site;
    site.askForCheckin = test.askForCheckin;
    // Captures asked and test by reference. This is sound because site is only used inside this
    // test body, where both live.
    site.checkedOut = [&] {
        ++asked;
        return test.checkedOut ? EditingSession::CheckedOut::Yes : EditingSession::CheckedOut::No;
    };
    EditingSession session;
    // An empty record stands for a new document. The action restoreFrom returns is not checked
    // here; the round-trip tests below check it.
    if (!test.record.isEmpty())
        session.restoreFrom(test.record);
    // Rows with stillOpening skip this, so the session stays in Opening and the steps test what
    // happens before the copy is open.
    if (!test.stillOpening)
        session.input(Input::Opened, site);
    for (std::size_t i = 0; i < test.steps.size(); ++i)
        EXPECT_EQ(int(session.input(test.steps[i].input, site)), int(test.steps[i].expected)) << "step " << i;
    EXPECT_EQ(int(session.state()), int(test.state));
    EXPECT_EQ(int(session.giveBack()), int(test.giveBack));
    // decided() and giveBack() must agree: decided exactly when the give-back is anything but
    // Undecided, Nothing included.
    EXPECT_EQ(session.decided(), test.giveBack != GiveBack::Undecided);
    // The default of -1 skips the count, so rows that leave out the ninth field make no claim
    // about how often the server was asked.
    if (test.checkoutQuestions >= 0) {
        EXPECT_EQ(asked, test.checkoutQuestions);
    }
}

// A record as written while the question after an uncertain end was up. The value is a string
// naming the question.
const QVariantMap kQuestionWasUp { { QString(EditingSession::kQuestionKey), QStringLiteral("AfterUncertainEnd") } };
// The same, for the question after a certain end. It is used to check that a restored question
// keeps its meaning, so that No keeps the document checked out.
const QVariantMap kCertainQuestionWasUp { { QString(EditingSession::kQuestionKey), QStringLiteral("AfterCertainEnd") } };
// A record written while the user had said they were still editing.
const QVariantMap kStillEditingRecorded { { QString(EditingSession::kStillEditingKey), true } };
// A record written after Done editing while the editor still held the copy.
const QVariantMap kUserEndsRecorded { { QString(EditingSession::kUserEndsKey), true } };
// A record with a decided end of CheckIn. A start from it must carry the end out, not ask again.
const QVariantMap kCheckInDecided { { QString(EditingSession::kDecidedEndKey), QStringLiteral("CheckIn") } };
// A record with a decided end of KeepCheckedOut.
const QVariantMap kKeptCheckedOutDecided { { QString(EditingSession::kDecidedEndKey), QStringLiteral("KeepCheckedOut") } };
// Both a decision and a question in one record. The row that uses it expects the decision to win
// and a later No to change nothing.
const QVariantMap kDecidedWithAQuestion { { QString(EditingSession::kDecidedEndKey), QStringLiteral("CheckIn") },
                                          { QString(EditingSession::kQuestionKey), QStringLiteral("AfterCertainEnd") } };

// Each row is named by its name field through the lambda at the end, so names must be unique and
// use only letters, digits and underscores. Example: CertainEndAsksWhenTheSiteWants has
// askForCheckin and checkedOut both true. Opened and then a certain look must answer Ask, stay in
// AskedAfterCertainEnd, stay undecided, and call the server exactly once.
// CertainEndOfADocumentNotCheckedOutAsksNothing differs only in checkedOut false. It answers End
// with CheckIn after that same single call.
INSTANTIATE_TEST_SUITE_P(
    Rules, EditingSessionTable,
    testing::Values(
        // An editor that is open, or not known, changes nothing.
        SessionCase { "OpenAndUnknownWait", true, true, {}, { look(kOpen), look(kUnknown) }, State::Editing, GiveBack::Undecided, 0 },
        // Certain ends: the setting decides.
        SessionCase { "CertainEndChecksInWithoutTheQuestion", false, true, {}, { look(kCertain, Action::End) },
                      State::Ending, GiveBack::CheckIn, 0 },
        SessionCase { "CertainEndAsksWhenTheSiteWants", true, true, {}, { look(kCertain, Action::Ask) },
                      State::AskedAfterCertainEnd, GiveBack::Undecided, 1 },
        SessionCase { "CertainEndOfADocumentNotCheckedOutAsksNothing", true, false, {}, { look(kCertain, Action::End) },
                      State::Ending, GiveBack::CheckIn, 1 },
        SessionCase { "YesAfterACertainEndChecksIn", true, true, {}, { look(kCertain, Action::Ask), step(Input::Yes, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        SessionCase { "NoAfterACertainEndKeepsItCheckedOutAndEnds", true, true, {},
                      { look(kCertain, Action::Ask), step(Input::No, Action::End), look(kCertain) }, State::Ending,
                      GiveBack::KeepCheckedOut },
        // Ends the program cannot be sure of: the user is told once, whatever the setting.
        SessionCase { "UncertainEndAsksEvenWithTheQuestionOff", false, true, {}, { look(kUncertain, Action::Ask) },
                      State::AskedAfterUncertainEnd, GiveBack::Undecided, 0 },
        SessionCase { "YesAfterAnUncertainEndChecksIn", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::Yes, Action::End) }, State::Ending, GiveBack::CheckIn },
        // The notice's Done editing ends it in one click, also where the site asks before a check-in.
        SessionCase { "TheNoticesDoneEditingEndsItInOneClick", true, true, {},
                      { look(kUncertain, Action::Ask), step(Input::Yes, Action::End) }, State::Ending,
                      GiveBack::CheckIn, 0 },
        SessionCase { "NoAfterAnUncertainEndIsStillEditingAndNotAskedAgain", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::No), look(kUncertain), look(kUncertain), look(kOpen),
                        look(kUncertain) },
                      State::StillEditing, GiveBack::Undecided },
        SessionCase { "ANewSignOfEditingLetsItAskAgain", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::No), look(kUncertain), step(Input::NewSign), look(kOpen),
                        look(kUncertain, Action::Ask) },
                      State::AskedAfterUncertainEnd, GiveBack::Undecided },
        SessionCase { "ACertainEndAfterStillEditingGoesOn", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::No), look(kCertain, Action::End) }, State::Ending,
                      GiveBack::CheckIn },
        SessionCase { "LooksWhileAskedChangeNothing", true, true, {},
                      { look(kCertain, Action::Ask), look(kUncertain), look(kCertain), look(kOpen) },
                      State::AskedAfterCertainEnd, GiveBack::Undecided },
        // Asked because it could not tell, then the editor is seen to end: a certain end after all.
        SessionCase { "ACertainEndWhileAskedUncertainlyEnds", false, true, {},
                      { look(kUncertain, Action::Ask), look(kOpen), look(kCertain, Action::End) }, State::Ending,
                      GiveBack::CheckIn },
        SessionCase { "ACertainEndWhileAskedUncertainlyAsksWithThatMeaning", true, true, {},
                      { look(kUncertain, Action::Ask), look(kCertain, Action::Ask), look(kCertain), step(Input::No, Action::End) },
                      State::Ending, GiveBack::KeepCheckedOut },
        // A save while the question is up takes it away; it does not come back by itself.
        SessionCase { "ASaveWithdrawsTheQuestion", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::Saved, Action::Withdraw), look(kUncertain) },
                      State::StillEditing, GiveBack::Undecided },
        SessionCase { "ASaveWhileEditingChangesNothing", false, true, {}, { step(Input::Saved) }, State::Editing,
                      GiveBack::Undecided },
        SessionCase { "AnAnswerNobodyWaitsForChangesNothing", false, true, {}, { step(Input::Yes), step(Input::No) },
                      State::Editing, GiveBack::Undecided },
        // Opening the document again while its end is being decided: the question goes, and no
        // later answer to it ends anything.
        SessionCase { "OpeningAgainAfterACertainEndTakesTheQuestionAway", true, true, {},
                      { look(kCertain, Action::Ask), step(Input::OpenedAgain, Action::Withdraw), step(Input::No),
                        step(Input::Yes) },
                      State::Editing, GiveBack::Undecided },
        SessionCase { "OpeningAgainAfterAnUncertainEndTakesTheNoticeAway", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::OpenedAgain, Action::Withdraw), step(Input::Yes),
                        look(kUncertain, Action::Ask) },
                      State::AskedAfterUncertainEnd, GiveBack::Undecided },
        SessionCase { "OpeningAgainAfterStillEditingLetsItAskAgain", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::No), step(Input::OpenedAgain), look(kUncertain, Action::Ask) },
                      State::AskedAfterUncertainEnd, GiveBack::Undecided },
        SessionCase { "AQuestionUpAtAStopGoesWhenTheEditorIsSeenWithTheCopy", true, true, kCertainQuestionWasUp,
                      { step(Input::OpenedAgain, Action::Withdraw), step(Input::No) }, State::Editing, GiveBack::Undecided },
        // Done editing.
        SessionCase { "DoneEditingChecksInWithTheQuestionOff", false, true, {}, { step(Input::DoneEditing, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        SessionCase { "DoneEditingAsksFirstWithTheQuestionOn", true, true, {},
                      { step(Input::DoneEditing, Action::Ask), step(Input::No, Action::End) }, State::Ending,
                      GiveBack::KeepCheckedOut },
        SessionCase { "DoneEditingWhileTheEditorIsSeenWaitsForItToLetGo", false, true, {},
                      { step(Input::DoneEditingWhileSeen, Action::TellCloseFirst), look(kOpen), step(Input::Saved),
                        look(kOpen), look(kUnknown, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        SessionCase { "DoneEditingWhileSeenEndsWhenTheEditorEnds", true, true, {},
                      { step(Input::DoneEditingWhileSeen, Action::TellCloseFirst), look(kCertain, Action::Ask),
                        step(Input::Yes, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        SessionCase { "DoneEditingWhileSeenTakesTheNoticeAway", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::DoneEditingWhileSeen, Action::TellCloseFirst),
                        look(kOpen), look(kUncertain, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        // Still editing after Done editing: the user's later word wins; the end waits no more.
        SessionCase { "StillEditingAfterDoneEditingClearsTheUsersEnd", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::DoneEditingWhileSeen, Action::TellCloseFirst),
                        step(Input::No), look(kUnknown), look(kUncertain), look(kOpen) },
                      State::StillEditing, GiveBack::Undecided },
        SessionCase { "OpeningAgainAfterDoneEditingGoesOnEditing", false, true, {},
                      { step(Input::DoneEditingWhileSeen, Action::TellCloseFirst), step(Input::OpenedAgain), look(kUnknown) },
                      State::Editing, GiveBack::Undecided },
        SessionCase { "DoneEditingAfterStillEditingEnds", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::No), step(Input::DoneEditing, Action::End) }, State::Ending,
                      GiveBack::CheckIn },
        SessionCase { "DoneEditingWhileTheCertainQuestionIsUpShowsItAgain", true, true, {},
                      { look(kCertain, Action::Ask), step(Input::DoneEditing, Action::Ask) }, State::AskedAfterCertainEnd,
                      GiveBack::Undecided },
        // Done editing while the copy is still fetched: nothing opens it.
        SessionCase { "DoneEditingWhileOpeningEndsBeforeTheOpen", false, true, {},
                      { look(kCertain), step(Input::DoneEditing, Action::End), step(Input::Opened) }, State::Ending,
                      GiveBack::CheckIn, 0, true },
        SessionCase { "DoneEditingWhileOpeningAsksWhereTheSiteWants", true, true, {},
                      { step(Input::DoneEditing, Action::Ask), step(Input::Opened), step(Input::Yes, Action::End) },
                      State::Ending, GiveBack::CheckIn, 1, true },
        SessionCase { "NothingOfAnEditorCountsWhileOpening", false, true, {},
                      { look(kCertain), look(kUncertain), look(kUnknown), step(Input::Yes), step(Input::Saved) }, State::Opening,
                      GiveBack::Undecided, 0, true },
        SessionCase { "DiscardEndsAsDoneEditing", true, true, {},
                      { step(Input::Discard, Action::Ask), step(Input::Yes, Action::End) }, State::Ending, GiveBack::CheckIn },
        // A failed closing upload undoes the end: the user decides in the resume toaster.
        SessionCase { "AfterAnUndoneEndNothingButTheUserDecides", true, true, {},
                      { step(Input::DoneEditing, Action::Ask), step(Input::Yes, Action::End), step(Input::EndUndone),
                        look(kCertain), look(kUncertain), step(Input::Yes), step(Input::Discard, Action::Ask) },
                      State::AskedAfterCertainEnd, GiveBack::Undecided },
        SessionCase { "AfterAnUndoneEndWatchingAgainGoesOnEditing", false, true, {},
                      { look(kCertain, Action::End), step(Input::EndUndone), step(Input::Opened), look(kUncertain, Action::Ask) },
                      State::AskedAfterUncertainEnd, GiveBack::Undecided },
        // A removed site: nothing goes to its server, nothing is asked.
        SessionCase { "SiteRemovedWhileTheEditorMayHaveTheCopyKeepsIt", true, true, {},
                      { step(Input::SiteRemoved), look(kUncertain), look(kOpen), look(kUncertain) }, State::Editing,
                      GiveBack::Undecided },
        SessionCase { "SiteRemovedThenDoneEditingSendsNothing", true, true, {},
                      { step(Input::SiteRemoved), step(Input::DoneEditing, Action::End) }, State::Ending, GiveBack::Nothing, 0 },
        SessionCase { "SiteRemovedThenTheEditorEndsSendsNothing", true, true, {},
                      { step(Input::SiteRemoved), look(kCertain, Action::End) }, State::Ending, GiveBack::Nothing, 0 },
        SessionCase { "SiteRemovedAfterTheEditorEnded", true, true, {}, { step(Input::SiteRemovedEditorDone, Action::End) },
                      State::Ending, GiveBack::Nothing, 0 },
        SessionCase { "SiteRemovedTakesTheQuestionAway", true, true, {},
                      { look(kCertain, Action::Ask), step(Input::SiteRemoved, Action::Withdraw), step(Input::Yes),
                        look(kUncertain), step(Input::DoneEditing, Action::End) },
                      State::Ending, GiveBack::Nothing },
        SessionCase { "SiteRemovedTakesTheNoticeAway", false, true, {},
                      { look(kUncertain, Action::Ask), step(Input::SiteRemoved, Action::Withdraw), step(Input::NewSign),
                        look(kUncertain) },
                      State::Editing, GiveBack::Undecided },
        // The document opened again while its end runs: the end goes on, and leaves the document
        // checked out for the new open; an end that gives nothing back stays so.
        SessionCase { "ANewOpenWhileEndingLeavesTheDocumentCheckedOut", false, true, {},
                      { step(Input::DoneEditing, Action::End), step(Input::NewOpenWaits), step(Input::Yes) },
                      State::Ending, GiveBack::KeepCheckedOut },
        SessionCase { "ANewOpenWhileEndingSendsNothingToARemovedSite", false, true, {},
                      { step(Input::SiteRemovedEditorDone, Action::End), step(Input::NewOpenWaits) },
                      State::Ending, GiveBack::Nothing },
        // The server cannot say whether it has the document checked out: nothing is given back, and
        // the decision waits for the user's next word; opening the document again takes it up.
        SessionCase { "AnEndTheServerCannotConfirmWaitsForTheUsersNextWord", false, true, {},
                      { step(Input::DoneEditing, Action::End), step(Input::ServerCannotTell), look(kCertain), step(Input::Saved),
                        step(Input::No), step(Input::DoneEditing, Action::End) },
                      State::Ending, GiveBack::CheckIn },
        SessionCase { "AnEndWaitingForTheServerKeepsItsDecision", true, true, {},
                      { look(kCertain, Action::Ask), step(Input::No, Action::End), step(Input::ServerCannotTell),
                        look(kUncertain) },
                      State::EndWaitsForServer, GiveBack::KeepCheckedOut },
        SessionCase { "OpeningAgainTakesUpAnEndWaitingForTheServer", false, true, {},
                      { step(Input::DoneEditing, Action::End), step(Input::ServerCannotTell), step(Input::OpenedAgain),
                        look(kUncertain, Action::Ask) },
                      State::AskedAfterUncertainEnd, GiveBack::Undecided },
        SessionCase { "ACopyGoneEndsWithoutGivingBack", true, true, {}, { step(Input::CopyGone, Action::End) }, State::Ending,
                      GiveBack::Nothing, 0 },
        // A start from a saved record.
        SessionCase { "AQuestionUpAtAStopIsStillUp", false, true, kQuestionWasUp, { step(Input::No), look(kUncertain) },
                      State::StillEditing, GiveBack::Undecided },
        SessionCase { "ACertainQuestionUpAtAStopKeepsItsMeaning", false, true, kCertainQuestionWasUp,
                      { step(Input::No, Action::End) }, State::Ending, GiveBack::KeepCheckedOut },
        SessionCase { "StillEditingSurvivesAStart", false, true, kStillEditingRecorded, { look(kUncertain) },
                      State::StillEditing, GiveBack::Undecided },
        SessionCase { "DoneEditingWhileSeenSurvivesAStart", false, true, kUserEndsRecorded,
                      { look(kOpen), look(kUnknown, Action::End) }, State::Ending, GiveBack::CheckIn },
        // A decided end survives a start as it was decided: nothing asks again, nothing undoes it.
        SessionCase { "ACheckInDecidedBeforeAStopIsCarriedOut", true, true, kCheckInDecided,
                      { look(kUncertain), look(kCertain), step(Input::Yes), step(Input::DoneEditing), step(Input::Saved),
                        step(Input::OpenedAgain) },
                      State::Ending, GiveBack::CheckIn, 0 },
        SessionCase { "NoBeforeAStopStaysNo", true, true, kKeptCheckedOutDecided, { look(kCertain), step(Input::Yes) },
                      State::Ending, GiveBack::KeepCheckedOut, 0 },
        SessionCase { "ADecisionOutweighsAQuestionInTheSameRecord", true, true, kDecidedWithAQuestion,
                      { step(Input::No) }, State::Ending, GiveBack::CheckIn, 0 },
        // Once decided, nothing changes it.
        SessionCase { "NothingChangesAnEnd", true, true, {},
                      { step(Input::DoneEditing, Action::Ask), step(Input::Yes, Action::End), step(Input::No),
                        step(Input::Saved), look(kUncertain), step(Input::DoneEditing), step(Input::OpenedAgain),
                        step(Input::SiteRemovedEditorDone), step(Input::CopyGone) },
                      State::Ending, GiveBack::CheckIn }),
    [](const auto& info) { return std::string(info.param.name); });

// The walk: every input in every state, with the site asking first and not. Whatever the pair, the
// rules that keep the user's data hold.
struct Route {
    // The state the route must reach. The walk asserts this before using it.
    State state;
    // The site setting used while replaying the route. The walk then feeds each input with both
    // settings.
    bool askForCheckin;
    // Fed in order to a fresh session to reach the state. An empty list leaves the session in
    // Opening.
    std::vector<Input> inputs;
};

// One route per state, and the walk checks that the count equals kStateCount. The routes use a
// site whose server always answers Yes. That is why the route to AskedAfterCertainEnd needs
// askForCheckin true: with it false, a certain end answers End instead of asking, as the table
// rows show.
const std::vector<Route> kRoutes {
    { State::Opening, false, {} },
    { State::Editing, false, { Input::Opened } },
    { State::StillEditing, false, { Input::Opened, kUncertain, Input::No } },
    { State::AskedAfterCertainEnd, true, { Input::Opened, kCertain } },
    { State::AskedAfterUncertainEnd, false, { Input::Opened, kUncertain } },
    { State::WaitingForEditor, false, { Input::Opened, Input::DoneEditingWhileSeen } },
    { State::HeldForResume, false, { Input::Opened, kCertain, Input::EndUndone } },
    { State::Ending, false, { Input::Opened, Input::DoneEditing } },
    { State::EndWaitsForServer, false, { Input::Opened, Input::DoneEditing, Input::ServerCannotTell } },
    { State::Ended, false, { Input::Opened, Input::Ended } },
};

// The server always answers Yes, so whether a certain end asks depends only on the ask argument.
EditingSession::Site siteThatAsks(bool ask)
{
    // Built fresh on each call, so every caller gets its own callback and setting.
    EditingSession::Site site;
    site.askForCheckin = ask;
    site.checkedOut = [] { return EditingSession::CheckedOut::Yes; };
    return site;
}

// Replays the route from scratch on each call and returns the session by value. Each pair in the
// walk therefore starts from its own session, and no input tried earlier can leak into a later
// one.
EditingSession reach(const Route& route)
{
    EditingSession session;
    // The route's own setting, not the one the walk is testing. Reaching the state and testing the
    // input are kept apart.
    const EditingSession::Site site = siteThatAsks(route.askForCheckin);
    for (const Input input : route.inputs)
        session.input(input, site);
    return session;
}

// Inputs that are the user's word, or an end seen for certain: the only roads to a give-back.
bool mayDecide(State from, Input input)
{
    // Lists the inputs that may lead to a CheckIn or KeepCheckedOut give-back. Any input not named
    // here never may, whatever the state.
    switch (input) {
    case Input::LookCertainEnd:
    case Input::Yes:
    case Input::No:
    case Input::DoneEditing:
    case Input::DoneEditingWhileSeen:
    case Input::Discard:
    // A copy that was never opened may be given back. ACopyNeverOpenedGoesBack shows this decides
    // only while still opening.
    case Input::NeverOpened:
        return true;
    // An unknown or uncertain look counts only while waiting for the editor to let go. There the
    // user's Done editing already decided, and the look only confirms the editor is gone.
    case Input::LookUnknown:
    case Input::LookUncertainEnd:
        // The user said Done editing before; the editor has let go.
        return from == State::WaitingForEditor;
    // Every other input, including saves, openings, site removals and server replies, is never a
    // road to a give-back.
    default:
        return false;
    }
}

// Every input in every state, with the site asking and not: 10 routes by kInputCount inputs by 2
// settings. Each pair checks that the record round-trips, that ends stay ended, and that
// give-backs and questions arise only where they may.
TEST(EditingSessionWalk, EveryPairKeepsTheRules)
{
    // ASSERT stops the walk at once if a state has no route or a route is missing, since every
    // later loop relies on covering all states.
    ASSERT_EQ(kRoutes.size(), std::size_t(EditingSession::kStateCount)) << "a route to every state";
    for (const Route& route : kRoutes) {
        // Guards the routes themselves. If a rule change moves a route somewhere else, the failure
        // names the intended state instead of giving wrong results for every pair.
        ASSERT_EQ(int(reach(route).state()), int(route.state)) << "the route to state " << int(route.state);
        // Every integer from zero below kInputCount is cast to an Input, so the walk reaches
        // inputs the table rows never name.
        for (int i = 0; i < EditingSession::kInputCount; ++i) {
            // Each input is tried once with a site that does not ask first and once with one that
            // does.
            for (const bool ask : { false, true }) {
                const Input input = Input(i);
                const std::string pair = "state " + std::to_string(int(route.state)) + ", input " + std::to_string(i)
                    + (ask ? ", the site asks" : "");
                // A fresh replay for each pair, because the input below changes the session.
                EditingSession session = reach(route);
                // Taken before the input, so the checks below can tell a question or decision that
                // was already there from one this input made.
                const bool wasAsked = session.asked();
                const bool wasDecided = session.decided();
                // The site here uses the walk's ask setting, which may differ from the one the
                // route was reached with.
                const Action action = session.input(input, siteThatAsks(ask));
                const State next = session.state();

                // What the record keeps now restores the same session: the task writes it before it
                // acts, so a stop right after any move resumes from there. A decided end is in the
                // record before it is carried out, and a start carries it out.
                QVariantMap record;
                // The record is written after the move. Restoring it into a fresh session must
                // give back what a stop at this point would need.
                session.writeTo(&record);
                EditingSession restored;
                // restoreFrom returns the action the start must take, checked per branch below.
                const Action restoredAction = restored.restoreFrom(record);
                // A decided session must record its decision and restore straight into Ending with
                // the same give-back, answering End so the start carries the end out.
                if (session.decided()) {
                    EXPECT_TRUE(record.contains(QString(EditingSession::kDecidedEndKey))) << pair << ": a decision not recorded";
                    EXPECT_EQ(int(restored.state()), int(State::Ending)) << pair;
                    EXPECT_EQ(int(restored.giveBack()), int(session.giveBack())) << pair;
                    EXPECT_EQ(restoredAction, Action::End) << pair;
                } else if (session.asked() || next == State::StillEditing || next == State::WaitingForEditor) {
                    EXPECT_EQ(int(restored.state()), int(next)) << pair;
                    EXPECT_EQ(restoredAction, session.asked() ? Action::Ask : Action::None) << pair;
                } else {
                    EXPECT_TRUE(record.isEmpty()) << pair;
                }

                // From Ending or Ended every input answers None. The state stays unless the input
                // is one of the four that may still move an end: EndUndone, Ended, Cancelled or
                // ServerCannotTell.
                if (route.state == State::Ending || route.state == State::Ended) {
                    EXPECT_EQ(action, Action::None) << pair << ": an end is never acted on again";
                    if (input != Input::EndUndone && input != Input::Ended && input != Input::Cancelled
                        && input != Input::ServerCannotTell) {
                        EXPECT_EQ(int(next), int(route.state)) << pair;
                    }
                    // Skips the remaining rules, which are about reaching an end rather than
                    // leaving one.
                    continue;
                }
                // Removing the copy or giving the document back needs the user's word or a certain end.
                const bool gives = session.giveBack() == GiveBack::CheckIn || session.giveBack() == GiveBack::KeepCheckedOut;
                // Only a decision this input made is checked. One made earlier, such as an end
                // waiting for the server, was checked when it was made.
                if (gives && !wasDecided) {
                    EXPECT_TRUE(mayDecide(route.state, input)) << pair << ": decided on an inferred end";
                }
                // End is answered exactly when the session moves to Ending, never on any other
                // move.
                EXPECT_EQ(action == Action::End, next == State::Ending) << pair;
                // Decided only on the way to the end, or while a decided end waits for the server (whose
                // task may still end by another road: a stop keeps the decision in the record).
                EXPECT_EQ(session.decided(),
                          next == State::Ending || next == State::EndWaitsForServer || (wasDecided && next == State::Ended))
                    << pair;
                // An end that waits for the server is tried again only on the user's word.
                if (route.state == State::EndWaitsForServer && next == State::Ending) {
                    // Besides the user's word or a certain end, a waiting end may be tried again
                    // only when the site is removed after its editor is done, when the site is
                    // removed with unsent edits, or when the copy is gone.
                    EXPECT_TRUE(mayDecide(route.state, input) || input == Input::SiteRemovedEditorDone
                                || input == Input::SiteRemovedUnsentEdits || input == Input::CopyGone) << pair;
                }
                // A question shown is a question up; one taken away is not.
                if (action == Action::Ask) {
                    // Answering Ask without keeping the question up would lose it at a stop, since
                    // the record keeps only what asked() reports.
                    EXPECT_TRUE(session.asked()) << pair;
                }
                // Withdraw and TellCloseFirst both take a question down, so none may be up after
                // them.
                if (action == Action::Withdraw || action == Action::TellCloseFirst) {
                    EXPECT_FALSE(session.asked()) << pair;
                }
                // A question that appeared without an Ask answer would never have been shown to
                // the user.
                if (session.asked() && !wasAsked) {
                    EXPECT_EQ(action, Action::Ask) << pair << ": a question up that nobody showed";
                }
                // A question may go silently only when the user said No, or the session ended or
                // was cancelled. Any other road must answer Withdraw or TellCloseFirst, so the
                // shown question is taken away.
                if (wasAsked && !session.asked() && action == Action::None) {
                    EXPECT_TRUE(input == Input::No || input == Input::Ended || input == Input::Cancelled)
                        << pair << ": a question gone that nobody took away";
                }
                // Only a certain end or the user's word asks the question of a certain end.
                if (session.question() == EditingSession::Question::AfterCertainEnd && !wasAsked) {
                    // A new certain-end question needs both the site asking and an input that may
                    // decide. An uncertain look on a site that asks must bring only the
                    // uncertain-end notice.
                    EXPECT_TRUE(ask && mayDecide(route.state, input)) << pair;
                }
            }
        }
    }
}

// After the site is removed, no input in any live state may ask. None may give back CheckIn or
// KeepCheckedOut, except a decision made before the removal.
TEST(EditingSessionWalk, ARemovedSiteIsAskedNothingAndGivenNothing)
{
    for (const Route& route : kRoutes) {
        // Ending and Ended are skipped, since their decisions were made before the removal and no
        // input moves them.
        if (route.state == State::Ending || route.state == State::Ended)
            continue;
        for (int i = 0; i < EditingSession::kInputCount; ++i) {
            EditingSession session = reach(route);
            // Fed with no site argument, as the removal needs nothing from the server.
            session.input(Input::SiteRemoved);
            // Read after the removal and before the input, to check that the removal itself took
            // any question down.
            const bool wasAsked = session.asked();
            // The site here asks first, so any Ask below is the session ignoring a removed site,
            // not the setting.
            const Action action = session.input(Input(i), siteThatAsks(true));
            EXPECT_FALSE(wasAsked) << "the question of a removed site stays up";
            EXPECT_NE(action, Action::Ask) << "state " << int(route.state) << ", input " << i;
            // An end decided before the site went and waiting for its server gives nothing once tried
            // again.
            if (route.state == State::EndWaitsForServer) {
                // Only when the input moves the end on is its give-back checked, and it must then
                // be Nothing.
                if (session.state() == State::Ending) {
                    EXPECT_EQ(session.giveBack(), GiveBack::Nothing) << "input " << i;
                }
                // The other checks are skipped for this route: the end keeps its earlier decision
                // while it still waits, so its give-back may still read CheckIn or KeepCheckedOut.
                continue;
            }
            // Every other state must not check in or keep the document checked out. Undecided and
            // Nothing both pass.
            EXPECT_NE(session.giveBack(), GiveBack::CheckIn) << "state " << int(route.state) << ", input " << i;
            EXPECT_NE(session.giveBack(), GiveBack::KeepCheckedOut) << "state " << int(route.state) << ", input " << i;
        }
    }
}

TEST(EditingSessionWalk, EachPairHasOneRow)
{
    // The session's own transition rows. Each row's from is a bit mask of the states it applies
    // to.
    const auto rows = EditingSession::transitions();
    for (std::size_t a = 0; a < rows.size(); ++a) {
        // A row whose mask is zero would never apply.
        EXPECT_NE(rows[a].from, 0u) << "row " << a << " is for no state";
        // No bit at or above kStateCount may be set. With 10 states, from must be below 1 << 10,
        // that is below 1024.
        EXPECT_EQ(rows[a].from >> EditingSession::kStateCount, 0u) << "row " << a;
        // Each unordered pair of rows is compared once. Two rows clash when they share an input
        // and their masks share a state bit, since the session could then match either.
        for (std::size_t b = a + 1; b < rows.size(); ++b)
            EXPECT_FALSE(rows[a].input == rows[b].input && (rows[a].from & rows[b].from))
                << "rows " << a << " and " << b << " are for the same pair";
    }
}

TEST(EditingSession, WhatItRecordsRestoresTheSameSession)
{
    const EditingSession::Site site = siteThatAsks(true);
    // Writes the session, restores into a fresh one, and feeds Opened as a start would once the
    // editor is watched. It returns the restored session with the action restoreFrom answered.
    const auto roundTrip = [](const EditingSession& session) {
        QVariantMap record;
        session.writeTo(&record);
        EditingSession restored;
        const Action action = restored.restoreFrom(record);
        // Fed with no site argument, so nothing here depends on a server answer.
        restored.input(Input::Opened);
        return std::make_pair(restored, action);
    };

    EditingSession asked;
    asked.input(Input::Opened);
    // With the site asking and the server answering Yes, a certain end must answer Ask. The ASSERT
    // makes sure the round trip below starts from a question that is really up.
    ASSERT_EQ(asked.input(kCertain, site), Action::Ask);
    auto [again, action] = roundTrip(asked);
    EXPECT_EQ(action, Action::Ask) << "a question up at a stop is asked again";
    EXPECT_EQ(again.state(), State::AskedAfterCertainEnd);
    // The question keeps its certain-end meaning across the stop, so a later No still keeps the
    // document checked out.
    EXPECT_EQ(again.question(), EditingSession::Question::AfterCertainEnd);

    EditingSession still;
    still.input(Input::Opened);
    ASSERT_EQ(still.input(kUncertain, site), Action::Ask);
    // No after an uncertain end answers None and leaves the session still editing, the state the
    // round trip must carry.
    ASSERT_EQ(still.input(Input::No, site), Action::None);
    auto [stillAgain, stillAction] = roundTrip(still);
    EXPECT_EQ(stillAction, Action::None);
    EXPECT_EQ(stillAgain.state(), State::StillEditing);

    // A damaged record asks nothing and decides nothing.
    for (const QVariant& decided : { QVariant(QStringLiteral("Checkin")), QVariant(1), QVariant(true) }) {
        EditingSession damaged;
        // A question of 7, a still-editing of "yes" and a user-ends of 1 must all be ignored, as
        // must the decided value.
        EXPECT_EQ(damaged.restoreFrom({ { QString(EditingSession::kQuestionKey), 7 },
                                        { QString(EditingSession::kStillEditingKey), QStringLiteral("yes") },
                                        { QString(EditingSession::kUserEndsKey), 1 },
                                        { QString(EditingSession::kDecidedEndKey), decided } }),
                  Action::None);
        // Nothing in the record took hold, so the session is as new: Opening, undecided, asking
        // nothing.
        EXPECT_EQ(damaged.state(), State::Opening);
        EXPECT_FALSE(damaged.decided());
    }

    // Each decided end, as the user or a certain end decided it, is carried out after a start.
    const auto decided = [&](std::initializer_list<Input> inputs) {
        EditingSession session;
        session.input(Input::Opened);
        for (const Input input : inputs)
            session.input(input, site);
        return session;
    };
    // The four ends cover Yes and No after a certain end, which give CheckIn and KeepCheckedOut,
    // and a removed site and a gone copy, which by the table give Nothing.
    for (const EditingSession& ended : { decided({ kCertain, Input::Yes }), decided({ kCertain, Input::No }),
                                         decided({ Input::SiteRemovedEditorDone }), decided({ Input::CopyGone }) }) {
        // ASSERT guards the inputs: if one of them no longer decides, the round trip below would
        // test nothing.
        ASSERT_TRUE(ended.decided());
        auto [completed, completedAction] = roundTrip(ended);
        // A decided end restores into Ending, answers End, and keeps its give-back. The Opened fed
        // after the restore does not undo it.
        EXPECT_EQ(completedAction, Action::End);
        EXPECT_EQ(completed.giveBack(), ended.giveBack());
        EXPECT_EQ(completed.state(), State::Ending);
    }
}

TEST(EditingSession, AServerThatCannotSayIsAskedAboutWhereTheSiteAsks)
{
    // A failed status call is no "not checked out": where the site asks before a check-in, the
    // question keeps everything until the answer.
    EditingSession::Site site;
    site.askForCheckin = true;
    // CannotTell on every call. With askForCheckin true, the certain end must ask rather than
    // treat the document as not checked out and check it in.
    site.checkedOut = [] { return EditingSession::CheckedOut::CannotTell; };
    EditingSession session;
    session.input(Input::Opened);
    EXPECT_EQ(session.input(kCertain, site), Action::Ask);
    EXPECT_EQ(session.state(), State::AskedAfterCertainEnd);
    // The question holds the decision until the user answers.
    EXPECT_FALSE(session.decided());
}

TEST(EditingSession, ACancelEndsWhateverRunsAndDropsAQueuedClosingUpload)
{
    EditingSession session;
    session.input(Input::Opened);
    // Queuing while nothing ends is ignored, so no closing upload can be left over from editing.
    session.queueClosingUpload();
    EXPECT_FALSE(session.closingUploadQueued()) << "queued while nothing ends";
    ASSERT_EQ(session.input(Input::DoneEditing), Action::End);
    // Queuing is accepted once the session is Ending after DoneEditing.
    session.queueClosingUpload();
    EXPECT_TRUE(session.closingUploadQueued());
    // takeClosingUpload reports whether one was queued and clears it, so each closing upload is
    // sent at most once.
    EXPECT_TRUE(session.takeClosingUpload());
    EXPECT_FALSE(session.takeClosingUpload()) << "an upload taken twice";
    session.queueClosingUpload();
    // Cancelled drops the upload queued just before it and moves the session to Ended.
    session.input(Input::Cancelled);
    EXPECT_TRUE(session.cancelled());
    EXPECT_FALSE(session.closingUploadQueued()) << "a cancelled task sends nothing more";
    EXPECT_EQ(session.state(), State::Ended);
    // After a cancel, queuing has no effect.
    session.queueClosingUpload();
    EXPECT_FALSE(session.closingUploadQueued());

    EditingSession ended;
    ended.input(Input::Opened);
    ended.input(Input::Ended);
    // Cancelled fed after Ended still sets cancelled(), so a cancel that arrives late is not lost.
    ended.input(Input::Cancelled);
    EXPECT_TRUE(ended.cancelled()) << "a cancel after the end still counts";
}

TEST(EditingSession, ACopyNeverOpenedGoesBack)
{
    EditingSession session;
    // Fed while still Opening, with no Opened first, NeverOpened ends with CheckIn.
    EXPECT_EQ(session.input(Input::NeverOpened), Action::End);
    EXPECT_EQ(session.giveBack(), GiveBack::CheckIn);
    EditingSession opened;
    opened.input(Input::Opened);
    // After Opened the same input answers None and decides nothing.
    EXPECT_EQ(opened.input(Input::NeverOpened), Action::None) << "an opened copy ends only as its editing does";
    EXPECT_FALSE(opened.decided());
}

TEST(EditingSession, AFailedClosingUploadUndoesTheEnd)
{
    // A default Site. With it a certain end is expected to end at once, with no question.
    EditingSession::Site site;
    EditingSession session;
    session.input(Input::Opened);
    ASSERT_EQ(session.input(kCertain, site), Action::End);
    // EndUndone takes the decision back and holds the session in HeldForResume.
    session.input(Input::EndUndone);
    EXPECT_FALSE(session.decided());
    EXPECT_EQ(session.state(), State::HeldForResume);
    // From there Discard, the user's word, ends again.
    EXPECT_EQ(session.input(Input::Discard, site), Action::End) << "the user decides in the resume toaster";
}

// "Resumed" (what the task shows and records): taken up again and waiting for the user's word, until
// it is watched again or its last changes are queued to be sent.
TEST(EditingSession, IsResumedUntilWatchedOrSent)
{
    EditingSession fresh;
    // A session started without a record is not resumed.
    EXPECT_FALSE(fresh.resumed());

    EditingSession restored;
    restored.restoreFrom({ { QString(EditingSession::kStillEditingKey), true } });
    // A still-editing record makes the session resumed.
    EXPECT_TRUE(restored.resumed());
    restored.input(Input::OpenedAgain);
    // OpenedAgain keeps resumed; only Opened, once the editor is watched, clears it.
    EXPECT_TRUE(restored.resumed()) << "the resume toaster's Open: resumed until the start watches it";
    restored.input(Input::Opened);
    EXPECT_FALSE(restored.resumed());

    restored.input(kCertain);
    restored.queueClosingUpload();
    // A certain end, a queued upload, then EndUndone puts the session back to resumed, held for
    // the user.
    restored.input(Input::EndUndone);
    EXPECT_TRUE(restored.resumed()) << "held for the user after a failed closing upload";
    restored.input(Input::Opened);
    EXPECT_FALSE(restored.resumed());

    EditingSession decided;
    decided.restoreFrom({ { QString(EditingSession::kDecidedEndKey), QStringLiteral("CheckIn") } });
    // A decided record is resumed as well, until the queued closing upload marks its last changes
    // as sent on their way.
    EXPECT_TRUE(decided.resumed());
    decided.queueClosingUpload();
    EXPECT_FALSE(decided.resumed()) << "its last changes are on their way";
}

// What the clean-up does with the copy: kept unless the end was decided, never under an editor
// that holds it, never with edits the server has not got unless the user dropped them.
struct LeavingCase {
    // The row name, used as the gtest parameter name.
    const char* name;
    // Fed from a fresh session, each with a site whose asking follows siteAsks.
    std::vector<Input> inputs;
    // What leave is told about the copy. The constants below give the combinations used.
    EditingSession::Leaving leaving;
    // The expected keepFolder of the result. keepsFolder() must agree with it after leave.
    bool keepFolder;
    // The expected unlock of the result.
    bool unlock;
    // The expected checkIn of the result.
    bool checkIn;
    // Only KeptCheckedOutGoesWithoutACheckIn sets this. A certain end must ask there, so that No
    // can decide KeepCheckedOut.
    bool siteAsks = false;
};

class EditingSessionLeaving : public testing::TestWithParam<LeavingCase> {};

TEST_P(EditingSessionLeaving, GivesBackOnlyWhatWasDecided)
{
    const LeavingCase& test = GetParam();
    EditingSession session;
    // A fresh site per input, built from the row's setting.
    for (const Input input : test.inputs)
        session.input(input, siteThatAsks(test.siteAsks));
    // leave turns the decision and the Leaving flags into what to do with the folder and the
    // server.
    const EditingSession::GivingBack giving = session.leave(test.leaving);
    EXPECT_EQ(giving.keepFolder, test.keepFolder);
    EXPECT_EQ(giving.unlock, test.unlock);
    EXPECT_EQ(giving.checkIn, test.checkIn);
    EXPECT_EQ(session.keepsFolder(), test.keepFolder);
    // leave ends the session in every row, whatever it decided.
    EXPECT_EQ(session.state(), State::Ended);
}

// Only the first flag set: the plain case where a copy is present and nothing else holds it.
constexpr EditingSession::Leaving kCopy { true, false, false, false };
// The first flag plus the second, which HeldKeeps expects to keep the folder and give nothing
// back.
constexpr EditingSession::Leaving kHeld { true, true, false, false };
// The first flag plus the third. LockedIsOnlyUnlocked expects only an unlock, with no check-in.
constexpr EditingSession::Leaving kLocked { true, false, true, false };
// The first flag plus the fourth. UnsentEditsAreKept expects the folder kept and nothing given
// back.
constexpr EditingSession::Leaving kUnsent { true, false, false, true };
// Every flag clear. NoCopyOfOursAsksNothing expects nothing kept and nothing sent.
constexpr EditingSession::Leaving kNoCopy { false, false, false, false };
// Opened then DoneEditing. With the site not asking, this ends with CheckIn, the decided end most
// rows start from.
const std::vector<Input> kDone { Input::Opened, Input::DoneEditing };

// Each row is leave applied to a decided or undecided session. For example, DoneChecksIn, with
// kDone and kCopy, must drop the folder, not unlock, and check in. UndecidedKeeps, with only
// Opened and kCopy, must keep the folder and give nothing back, since no end was decided.
// AnUndoneEndKeeps ends through Ended after EndUndone and still keeps the folder, because the
// decision was taken back.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditingSessionLeaving,
    testing::Values(LeavingCase { "DoneChecksIn", kDone, kCopy, false, false, true },
                    LeavingCase { "UndecidedKeeps", { Input::Opened }, kCopy, true, false, false },
                    LeavingCase { "HeldKeeps", kDone, kHeld, true, false, false },
                    LeavingCase { "LockedIsOnlyUnlocked", kDone, kLocked, false, true, false },
                    LeavingCase { "UnsentEditsAreKept", kDone, kUnsent, true, false, false },
                    // The task drops the edit the user discarded before it says Discard: what is
                    // unsent at the end came later, and stays.
                    LeavingCase { "EditsAfterADiscardAreKept", { Input::Opened, Input::Discard }, kUnsent, true, false, false },
                    LeavingCase { "ADiscardedCopyGoes", { Input::Opened, Input::Discard }, kCopy, false, false, true },
                    LeavingCase { "KeptCheckedOutGoesWithoutACheckIn", { Input::Opened, Input::LookCertainEnd, Input::No },
                                  kCopy, false, false, false, true },
                    LeavingCase { "AnUndoneEndKeeps", { Input::Opened, Input::LookCertainEnd, Input::EndUndone, Input::Ended },
                                  kCopy, true, false, false },
                    LeavingCase { "ARemovedSiteGetsNothing", { Input::Opened, Input::SiteRemovedEditorDone }, kCopy, false, false,
                                  false },
                    LeavingCase { "NoCopyOfOursAsksNothing", kDone, kNoCopy, false, false, false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
