#include "EditingSession.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace {

using State = EditingSession::State;
using Input = EditingSession::Input;
using Then = EditingSession::Then;
using Action = EditingSession::Action;
using Transition = EditingSession::Transition;

constexpr unsigned in(std::initializer_list<State> states)
{
    unsigned bits = 0;
    for (const State state : states)
        bits |= 1u << unsigned(state);
    return bits;
}

constexpr unsigned kOpening = in({ State::Opening });
constexpr unsigned kEditing = in({ State::Editing });
constexpr unsigned kStill = in({ State::StillEditing });
constexpr unsigned kEditingOrStill = kEditing | kStill;
constexpr unsigned kAskedCertain = in({ State::AskedAfterCertainEnd });
constexpr unsigned kAskedUncertain = in({ State::AskedAfterUncertainEnd });
constexpr unsigned kAsked = kAskedCertain | kAskedUncertain;
constexpr unsigned kWaiting = in({ State::WaitingForEditor });
constexpr unsigned kHeld = in({ State::HeldForResume });
constexpr unsigned kEnding = in({ State::Ending });
constexpr unsigned kWaitsForServer = in({ State::EndWaitsForServer });
// Not decided yet: the user or the editor may still end it.
constexpr unsigned kLive = kOpening | kEditingOrStill | kAsked | kWaiting | kHeld;

// The whole of the editing session. The first row that matches decides; a pair without a row
// changes nothing. A rule that holds across the table is in EditingSession::input(): a removed site
// is asked nothing and given nothing back.
constexpr std::array kTable {
    // The copy is fetched. Done editing before it is open: nothing opens it, and it goes back.
    Transition { kOpening, Input::Opened, Then::ToEditing, Action::None },
    Transition { kOpening, Input::NeverOpened, Then::EndCheckIn, Action::End },
    Transition { kOpening, Input::DoneEditing, Then::EndAsTheSiteWants, Action::End },
    Transition { kOpening, Input::DoneEditingWhileSeen, Then::EndAsTheSiteWants, Action::End },

    // What the editor is seen to do.
    Transition { kEditingOrStill, Input::LookCertainEnd, Then::EndAsTheSiteWants, Action::End },
    Transition { kEditing, Input::LookUncertainEnd, Then::ToAskedAfterUncertainEnd, Action::Ask },
    // Asked because it could not tell, and now the editor is seen to end: a certain end after all.
    Transition { kAskedUncertain, Input::LookCertainEnd, Then::EndAsTheSiteWants, Action::End },
    // The user ended it and the editor has let go (or cannot be seen any more): the user's word.
    Transition { kWaiting, Input::LookUnknown, Then::EndAsTheSiteWants, Action::End },
    Transition { kWaiting, Input::LookCertainEnd, Then::EndAsTheSiteWants, Action::End },
    Transition { kWaiting, Input::LookUncertainEnd, Then::EndAsTheSiteWants, Action::End },

    // New signs of editing.
    Transition { kStill, Input::NewSign, Then::ToEditing, Action::None },
    Transition { kEditingOrStill | kWaiting | kHeld, Input::OpenedAgain, Then::ToEditing, Action::None },
    Transition { kAsked, Input::OpenedAgain, Then::ToEditing, Action::Withdraw },
    // Whoever saved is still editing: as a No, without the question coming back at once.
    Transition { kAsked, Input::Saved, Then::ToStillEditing, Action::Withdraw },

    // The user's answers.
    Transition { kAskedCertain, Input::Yes, Then::EndCheckIn, Action::End },
    Transition { kAskedCertain, Input::No, Then::EndKeepCheckedOut, Action::End },
    // The notice's Done editing is the user's word that the editing is over: one click gives the
    // document back, without a second question.
    Transition { kAskedUncertain, Input::Yes, Then::EndCheckIn, Action::End },
    Transition { kAskedUncertain, Input::No, Then::ToStillEditing, Action::None },
    // Still editing after Done editing: the user's later word wins, the end waits no more.
    Transition { kWaiting, Input::No, Then::ToStillEditing, Action::None },

    // The user's acts.
    Transition { kEditingOrStill | kAskedUncertain | kWaiting | kHeld, Input::DoneEditing, Then::EndAsTheSiteWants, Action::End },
    // The question asks it already: shown again.
    Transition { kAskedCertain, Input::DoneEditing, Then::Stay, Action::Ask },
    Transition { kEditingOrStill | kAsked | kWaiting | kHeld, Input::DoneEditingWhileSeen, Then::ToWaitingForEditor,
                 Action::TellCloseFirst },
    Transition { kLive, Input::Discard, Then::EndAsTheSiteWants, Action::End },
    // A watch again after the resume toaster (open, or upload while the editor has it).
    Transition { kHeld, Input::Opened, Then::ToEditing, Action::None },

    // The site is removed: its question goes; the copy goes once nothing may need it.
    Transition { kLive | kWaitsForServer, Input::SiteRemovedEditorDone, Then::EndNothing, Action::End },
    Transition { kLive | kWaitsForServer, Input::SiteRemovedUnsentEdits, Then::EndNothing, Action::End },
    Transition { kAsked, Input::SiteRemoved, Then::ToEditing, Action::Withdraw },
    Transition { kLive | kWaitsForServer, Input::CopyGone, Then::EndNothing, Action::End },

    // The end.
    Transition { kEnding, Input::EndUndone, Then::ToHeldForResume, Action::None },
    Transition { kEnding, Input::NewOpenWaits, Then::StayCheckedOut, Action::None },
    Transition { kEnding, Input::ServerCannotTell, Then::ToEndWaitsForServer, Action::None },
    Transition { kLive | kEnding | kWaitsForServer, Input::Ended, Then::ToEnded, Action::None },
    Transition { kLive | kEnding | kWaitsForServer, Input::Cancelled, Then::ToEnded, Action::None },

    // The server could not tell whether it has the document checked out: the user's next word tries
    // the same end again; opening the document again takes the editing up.
    Transition { kWaitsForServer, Input::Yes, Then::EndAsDecided, Action::End },
    Transition { kWaitsForServer, Input::DoneEditing, Then::EndAsDecided, Action::End },
    Transition { kWaitsForServer, Input::DoneEditingWhileSeen, Then::EndAsDecided, Action::End },
    Transition { kWaitsForServer, Input::OpenedAgain, Then::ToEditing, Action::None },
};

const QString kAfterCertainEnd = QStringLiteral("AfterCertainEnd");
const QString kAfterUncertainEnd = QStringLiteral("AfterUncertainEnd");

// The decided ends as the record names them.
constexpr std::array<std::pair<EditingSession::GiveBack, const char*>, 3> kDecidedEnds { {
    { EditingSession::GiveBack::CheckIn, "CheckIn" },
    { EditingSession::GiveBack::KeepCheckedOut, "KeepCheckedOut" },
    { EditingSession::GiveBack::Nothing, "GiveNothing" },
} };

} // namespace

std::span<const EditingSession::Transition> EditingSession::transitions()
{
    return kTable;
}

EditingSession::Input EditingSession::look(const EditorEvidence::Verdict& verdict, bool held)
{
    if (held || verdict.answer == EditorEvidence::Answer::Open)
        return Input::LookOpen;
    if (verdict.answer == EditorEvidence::Answer::Unknown)
        return Input::LookUnknown;
    return verdict.certain ? Input::LookCertainEnd : Input::LookUncertainEnd;
}

EditingSession::Question EditingSession::question() const
{
    switch (m_state) {
    case State::AskedAfterCertainEnd:
        return Question::AfterCertainEnd;
    case State::AskedAfterUncertainEnd:
        return Question::AfterUncertainEnd;
    default:
        return Question::None;
    }
}

EditingSession::Action EditingSession::end(GiveBack giveBack)
{
    m_state = State::Ending;
    m_giveBack = m_siteRemoved ? GiveBack::Nothing : giveBack;
    return Action::End;
}

EditingSession::Action EditingSession::input(Input in)
{
    return input(in, Site());
}

EditingSession::Action EditingSession::input(Input in, const Site& site)
{
    const unsigned now = 1u << unsigned(m_state);
    const Transition* row = nullptr;
    for (const Transition& candidate : kTable) {
        if ((candidate.from & now) && candidate.input == in) {
            row = &candidate;
            break;
        }
    }
    switch (in) {
    case Input::SiteRemoved:
    case Input::SiteRemovedEditorDone:
    case Input::SiteRemovedUnsentEdits:
        m_siteRemoved = true;
        break;
    case Input::Cancelled:
        m_cancelled = true;
        m_closingUploadQueued = false;
        break;
    case Input::Opened:
        m_resumed = false;
        break;
    default:
        break;
    }
    if (!row)
        return Action::None;
    const auto go = [&](State next) {
        // Taken up again: what was decided before counts no more.
        if (!isOver(next) && next != State::EndWaitsForServer)
            m_giveBack = GiveBack::Undecided;
        m_state = next;
        return row->action;
    };
    switch (row->then) {
    case Then::Stay:
        return row->action;
    case Then::ToEditing:
        return go(State::Editing);
    case Then::ToStillEditing:
        return go(State::StillEditing);
    case Then::ToAskedAfterUncertainEnd:
        // A document of a removed site is asked about no more: the copy stays until its editor is
        // seen done, or the user ends it.
        return m_siteRemoved ? Action::None : go(State::AskedAfterUncertainEnd);
    case Then::ToWaitingForEditor:
        return go(State::WaitingForEditor);
    case Then::ToHeldForResume:
        m_giveBack = GiveBack::Undecided;
        m_resumed = true;
        return go(State::HeldForResume);
    case Then::ToEnded:
        return go(State::Ended);
    case Then::EndAsTheSiteWants:
        // Asked also where the server cannot say: the question keeps everything until the answer.
        if (!m_siteRemoved && site.askForCheckin && site.checkedOut && site.checkedOut() != CheckedOut::No) {
            m_state = State::AskedAfterCertainEnd;
            return Action::Ask;
        }
        return end(GiveBack::CheckIn);
    case Then::EndCheckIn:
        return end(GiveBack::CheckIn);
    case Then::EndKeepCheckedOut:
        return end(GiveBack::KeepCheckedOut);
    case Then::EndNothing:
        return end(GiveBack::Nothing);
    case Then::StayCheckedOut:
        if (m_giveBack == GiveBack::CheckIn)
            m_giveBack = GiveBack::KeepCheckedOut;
        return row->action;
    case Then::ToEndWaitsForServer:
        m_state = State::EndWaitsForServer;
        return row->action;
    case Then::EndAsDecided:
        return end(m_giveBack);
    }
    return Action::None;
}

void EditingSession::queueClosingUpload()
{
    if (m_state == State::Ending && !m_cancelled) {
        m_closingUploadQueued = true;
        m_resumed = false;
    }
}

bool EditingSession::takeClosingUpload()
{
    return std::exchange(m_closingUploadQueued, false);
}

EditingSession::GivingBack EditingSession::leave(const Leaving& leaving)
{
    const GivingBack result = plan(leaving);
    m_state = State::Ended;
    m_keepsFolder = result.keepFolder;
    return result;
}

EditingSession::GivingBack EditingSession::plan(const Leaving& leaving) const
{
    const GiveBack giveBack = m_giveBack;
    GivingBack result;
    // A record that failed its checks names no document of ours, and a document whose copy never
    // arrived was never opened: nothing is asked of the server, nothing of the user.
    if (!leaving.copyMade)
        result.reason = QLatin1String("no copy of this task was made");
    // Never the copy an editor still holds: the next start finds it open and watches it again.
    else if (leaving.held)
        result = { true, false, false, QLatin1String("an editor still holds it") };
    // Nothing decided that the editing is over (the user, or an end seen for certain): the copy
    // stays, and the next start takes it up again.
    else if (giveBack == GiveBack::Undecided)
        result = { true, false, false, QLatin1String("nothing showed that its editing is over") };
    else if (leaving.locked)
        result = { false, true, false, QLatin1String("a read-only copy is only unlocked") };
    // Edits the server has not accepted stay on disk; the next start offers them.
    else if (leaving.unsentEdits)
        result = { true, false, false, QLatin1String("it holds unsent edits") };
    else if (giveBack == GiveBack::Nothing)
        result.reason = QLatin1String("its site is removed or its copy is gone");
    else if (giveBack == GiveBack::KeepCheckedOut)
        result.reason = QLatin1String("the user keeps it checked out");
    else
        result = { false, false, true, QLatin1String("the editing is over") };
    return result;
}

void EditingSession::writeTo(QVariantMap* record) const
{
    // Decided: nothing else of the editing counts any more.
    for (const auto& [giveBack, name] : kDecidedEnds) {
        if (giveBack == m_giveBack) {
            record->insert(QString(kDecidedEndKey), QString::fromLatin1(name));
            return;
        }
    }
    switch (m_state) {
    case State::AskedAfterCertainEnd:
        record->insert(QString(kQuestionKey), kAfterCertainEnd);
        break;
    case State::AskedAfterUncertainEnd:
        record->insert(QString(kQuestionKey), kAfterUncertainEnd);
        break;
    case State::StillEditing:
        record->insert(QString(kStillEditingKey), true);
        break;
    case State::WaitingForEditor:
        record->insert(QString(kUserEndsKey), true);
        break;
    default:
        break;
    }
}

EditingSession::Action EditingSession::restoreFrom(const QVariantMap& record)
{
    // Whatever the record holds: the task waits for its start, or for the user's word on unsent edits.
    m_resumed = true;
    const auto flag = [&](QLatin1String key) {
        const QVariant value = record.value(key);
        return value.typeId() == QMetaType::Bool && value.toBool();
    };
    const QVariant decided = record.value(kDecidedEndKey);
    if (decided.typeId() == QMetaType::QString) {
        for (const auto& [giveBack, name] : kDecidedEnds) {
            if (decided.toString() == QLatin1String(name)) {
                // Decided before the program stopped: carried out now, nothing asked again.
                m_giveBack = giveBack;
                m_state = State::Ending;
                return Action::End;
            }
        }
    }
    const QVariant question = record.value(kQuestionKey);
    if (question.typeId() == QMetaType::QString) {
        // A question open when the program stopped is asked again: nothing was answered.
        m_state = question.toString() == kAfterCertainEnd ? State::AskedAfterCertainEnd : State::AskedAfterUncertainEnd;
        return Action::Ask;
    }
    if (flag(kUserEndsKey))
        m_state = State::WaitingForEditor;
    else if (flag(kStillEditingKey))
        m_state = State::StillEditing;
    return Action::None;
}
