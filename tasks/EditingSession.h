#pragma once

#include "EditorEvidence.h"

#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <functional>

// The editing of one document's copy, from the open to the end, as a small state machine. It is the
// one place that decides whether the copy may go and the document goes back to the server: the
// document task feeds it what it sees (the editor's verdicts, saves, the user's answers and acts) and
// carries out what it answers. Nothing irreversible happens on an inferred ending:
//
// - an end seen for certain (EditorEvidence: something seen with the copy was seen to end) ends the
//   document: it goes back to the server, or the user is asked first when the site wants that;
// - an end the program cannot be sure of asks the user once ("Are you done editing the document?")
//   whatever the site's setting, and the copy stays until the answer. No (or closing the question)
//   means "still editing": the question comes again only after a new sign of editing (a hold, a
//   window naming the copy, a new launch) was seen and has ended, or on Done editing;
// - after a certain end, No leaves the document checked out and ends the local editing;
// - a save while the question is up takes the question away;
// - Done editing while the editor holds the copy asks the user to close it there first.
//
// No threads, no clock, no I/O: the task guards it with its lock and acts outside the machine. The
// parts of it that must survive a stop or a crash (an open question, "still editing") go into the
// task record.
class EditingSession {
public:
    enum class State {
        // The copy is being fetched and opened: nothing of an editor counts yet.
        Opening,
        Editing,
        // The question is up; the copy stays.
        Asked,
        // Decided: the last changes are sent, then the document is given back (giveBack()).
        Ending,
        Ended,
    };
    // What the end does with the document on the server.
    enum class GiveBack {
        // Nothing decided: the copy stays.
        Undecided,
        // Checked in (a read-only copy is only unlocked).
        CheckIn,
        // Left checked out: the user said No after the end.
        KeepCheckedOut,
        // Nothing is sent: the site is removed, or there is no copy left to give back.
        Nothing,
    };
    // What the task does now.
    enum class Action {
        None,
        // Show the check-in question (again).
        Ask,
        // Take the question away; editing goes on.
        Withdraw,
        // Tell the user to close the document in the editor first.
        TellCloseFirst,
        // Take the question away if it is up, send the last changes, then end as giveBack() says.
        End,
    };
    // Why the question is up.
    enum class Question { None, AfterCertainEnd, AfterUncertainEnd };

    // What the site says, asked only when a decision needs it.
    struct Site {
        // "AskForCheckin" is on.
        bool askForCheckin = false;
        // The server has the document checked out to this user (asks the server).
        std::function<bool()> checkedOut;
    };

    State state() const { return m_state; }
    GiveBack giveBack() const { return m_giveBack; }
    Question question() const { return m_question; }
    // The user answered No to a question the program could not be sure of, and no new sign of
    // editing came since.
    bool stillEditing() const { return m_stillEditing; }
    // Done editing waits for the editor to let go of the copy.
    bool userEnds() const { return m_userEnds; }
    bool siteRemoved() const { return m_siteRemoved; }
    // Whether the copy may be removed: only once the end was decided.
    bool decided() const { return m_giveBack != GiveBack::Undecided; }

    // The copy is open in its editor (or watched again after a start).
    Action opened();
    // A probe's verdict; `held`: an editor process holds the copy now.
    Action verdict(const EditorEvidence::Verdict& verdict, bool held, const Site& site);
    // A new sign of editing: after it, a question answered No may be asked again.
    Action newSign();
    // A save of the copy was seen (the task sends it).
    Action saved();
    // The user's answer: Yes, or No (No, Close and the window's close button are the same answer).
    Action answered(bool yes);
    // Done editing (also the tasks window's removal of the row); `held`: an editor holds the copy now.
    Action doneEditing(bool held, const Site& site);
    // The site is removed: nothing goes to its server any more, and nothing is asked. The copy goes
    // now when the editor is seen done for certain (`editorDone`); with edits the server has not
    // received the local editing ends and the copy stays (the task keeps it); else it stays while
    // the editor may have it.
    Action siteRemovedNow(bool editorDone, bool unsentEdits);
    // The copy was never opened (refused as a program): no editor has it, the document goes back.
    Action neverOpened();
    // The copy is gone: nothing is left to edit or to give back.
    Action copyGone();
    // The resume toaster's Discard: the user drops the unsent edits and ends the document.
    Action discarded(const Site& site);
    // The task is ending by another road (cancelled before its copy existed, a failed upload): what
    // was not decided stays undecided, so the copy stays.
    void ended();
    // The closing upload failed: the end is undone and the user decides in the resume toaster.
    void endUndone();

    // The parts that survive a restart, for the task record.
    void writeTo(QVariantMap* record) const;
    // Restores them from a saved record; an open question is asked again (Ask).
    Action restoreFrom(const QVariantMap& record);

    // The record's keys.
    static constexpr QLatin1String kQuestionKey { "CheckinQuestion" };
    static constexpr QLatin1String kStillEditingKey { "StillEditing" };

private:
    Action end(GiveBack giveBack);
    Action endAsTheUserSays(const Site& site);
    Action certainEnd(const Site& site);
    Action ask(Question question);

    State m_state = State::Opening;
    GiveBack m_giveBack = GiveBack::Undecided;
    Question m_question = Question::None;
    bool m_stillEditing = false;
    bool m_userEnds = false;
    bool m_siteRemoved = false;
};
