#include "EditingSession.h"

namespace {

const QString kAfterCertainEnd = QStringLiteral("AfterCertainEnd");
const QString kAfterUncertainEnd = QStringLiteral("AfterUncertainEnd");

} // namespace

EditingSession::Action EditingSession::end(GiveBack giveBack)
{
    m_state = State::Ending;
    m_giveBack = giveBack;
    m_question = Question::None;
    m_userEnds = false;
    return Action::End;
}

EditingSession::Action EditingSession::ask(Question question)
{
    m_state = State::Asked;
    m_question = question;
    return Action::Ask;
}

EditingSession::Action EditingSession::endAsTheUserSays(const Site& site)
{
    m_userEnds = false;
    if (m_siteRemoved)
        return end(GiveBack::Nothing);
    if (site.askForCheckin && site.checkedOut && site.checkedOut())
        return ask(Question::AfterCertainEnd);
    return end(GiveBack::CheckIn);
}

EditingSession::Action EditingSession::certainEnd(const Site& site)
{
    if (m_siteRemoved)
        return end(GiveBack::Nothing);
    if (site.askForCheckin && site.checkedOut && site.checkedOut())
        return ask(Question::AfterCertainEnd);
    return end(GiveBack::CheckIn);
}

EditingSession::Action EditingSession::opened()
{
    if (m_state == State::Opening)
        m_state = State::Editing;
    return Action::None;
}

EditingSession::Action EditingSession::verdict(const EditorEvidence::Verdict& verdict, bool held, const Site& site)
{
    // Asked because the program could not tell, and now the editor is seen to end: the end is a
    // certain one (the question stays, now with that meaning, or goes with the check-in).
    if (m_state == State::Asked && m_question == Question::AfterUncertainEnd && verdict.answer == EditorEvidence::Answer::Done
        && verdict.certain)
        return certainEnd(site);
    if (m_state != State::Editing)
        return Action::None;
    if (m_userEnds)
        return held ? Action::None : endAsTheUserSays(site);
    if (verdict.answer != EditorEvidence::Answer::Done)
        return Action::None;
    if (verdict.certain)
        return certainEnd(site);
    // The program cannot tell: the user is asked once, and after "still editing" only again once a
    // new sign of editing has come and gone. A document of a removed site is asked about no more: the
    // copy stays until its editor is seen done, or the user ends it (Done editing).
    if (m_stillEditing || m_siteRemoved)
        return Action::None;
    return ask(Question::AfterUncertainEnd);
}

EditingSession::Action EditingSession::newSign()
{
    m_stillEditing = false;
    return Action::None;
}

EditingSession::Action EditingSession::saved()
{
    if (m_state != State::Asked)
        return Action::None;
    // Whoever saved is still editing: as a No, without the question coming back at once.
    m_state = State::Editing;
    m_question = Question::None;
    m_stillEditing = true;
    return Action::Withdraw;
}

EditingSession::Action EditingSession::answered(bool yes)
{
    if (m_state != State::Asked)
        return Action::None;
    if (yes)
        return end(m_siteRemoved ? GiveBack::Nothing : GiveBack::CheckIn);
    if (m_question == Question::AfterCertainEnd)
        return end(m_siteRemoved ? GiveBack::Nothing : GiveBack::KeepCheckedOut);
    m_state = State::Editing;
    m_question = Question::None;
    m_stillEditing = true;
    return Action::None;
}

EditingSession::Action EditingSession::doneEditing(bool held, const Site& site)
{
    if (m_state == State::Ending || m_state == State::Ended)
        return Action::None;
    if (held) {
        m_userEnds = true;
        return Action::TellCloseFirst;
    }
    return endAsTheUserSays(site);
}

EditingSession::Action EditingSession::siteRemovedNow(bool editorDone, bool unsentEdits)
{
    m_siteRemoved = true;
    if (m_state == State::Ending || m_state == State::Ended)
        return Action::None;
    if (editorDone || unsentEdits)
        return end(GiveBack::Nothing);
    return Action::None;
}

EditingSession::Action EditingSession::neverOpened()
{
    if (m_state != State::Opening)
        return Action::None;
    return end(GiveBack::CheckIn);
}

EditingSession::Action EditingSession::copyGone()
{
    if (m_state == State::Ending || m_state == State::Ended)
        return Action::None;
    return end(GiveBack::Nothing);
}

EditingSession::Action EditingSession::discarded(const Site& site)
{
    return doneEditing(false, site);
}

void EditingSession::ended()
{
    m_state = State::Ended;
    m_question = Question::None;
    m_userEnds = false;
}

void EditingSession::endUndone()
{
    m_state = State::Opening;
    m_giveBack = GiveBack::Undecided;
    m_question = Question::None;
    m_userEnds = false;
}

void EditingSession::writeTo(QVariantMap* record) const
{
    if (m_state == State::Asked)
        record->insert(QString(kQuestionKey), m_question == Question::AfterCertainEnd ? kAfterCertainEnd : kAfterUncertainEnd);
    if (m_stillEditing)
        record->insert(QString(kStillEditingKey), true);
}

EditingSession::Action EditingSession::restoreFrom(const QVariantMap& record)
{
    const QVariant still = record.value(kStillEditingKey);
    m_stillEditing = still.typeId() == QMetaType::Bool && still.toBool();
    const QVariant question = record.value(kQuestionKey);
    if (question.typeId() != QMetaType::QString)
        return Action::None;
    // A question open when the program stopped is asked again: nothing was answered.
    if (question.toString() == kAfterCertainEnd)
        return ask(Question::AfterCertainEnd);
    return ask(Question::AfterUncertainEnd);
}
