#pragma once

#include "EditorEvidence.h"

#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <span>

// The editing of one document's copy, from the open to the end, as a small state machine. It is the
// one place that decides whether the copy may go and the document goes back to the server: the
// document task feeds it what it sees (the editor's verdicts, saves, the user's answers and acts) and
// carries out what it answers. Every transition is one row of kTransitions (state x input -> next
// state, action); a pair without a row changes nothing. Nothing irreversible happens on an inferred
// ending:
//
// - an end seen for certain (EditorEvidence: something seen with the copy was seen to end) ends the
//   document: it goes back to the server, or the user is asked first when the site wants that;
// - an end the program cannot be sure of tells the user once that it cannot watch the editor, with
//   "Done editing" and "Still editing", whatever the site's setting; the copy stays until the answer.
//   Still editing (or closing the notice): the notice comes again only after a new sign of editing (a
//   hold, a window naming the copy, a new launch) was seen and has ended, or on Done editing;
// - after a certain end, No leaves the document checked out and ends the local editing;
// - a save while a question is up takes it away; so does opening the document again;
// - Done editing while the program sees the editor show or hold the copy asks the user to close it
//   there first, and ends once the editor lets go; where it cannot see the editor, Done editing is
//   the user's word;
// - a removed site's document is asked about no more, and nothing goes back to its server;
// - Discard ends the editing as Done editing does; the task has made the copy as it stands what the
//   server is taken to have before it says so, so that only the edit the user dropped is dropped.
//
// No threads, no clock, no I/O: the task guards it with its lock and acts outside the machine. What
// must survive a stop or a crash (an open question, "still editing", "the user ends once the editor
// lets go", an end decided and not yet carried out) goes into the task record before the task acts on
// it; a start completes a decided end instead of asking anything again.
class EditingSession {
public:
    enum class State {
        // The copy is being fetched and opened: nothing of an editor counts yet.
        Opening,
        Editing,
        // The user said "still editing" after an end the program could not be sure of: not asked
        // again until a new sign of editing.
        StillEditing,
        // The check-in question is up after a certain end; the copy stays.
        AskedAfterCertainEnd,
        // The notice is up: the program cannot see the editor; the copy stays.
        AskedAfterUncertainEnd,
        // The user ends the editing; the editor still shows or holds the copy: the end waits for it.
        WaitingForEditor,
        // The closing upload failed: the end is undone and the user decides in the resume toaster.
        HeldForResume,
        // Decided: the last changes are sent, then the document is given back (giveBack()).
        Ending,
        // Decided, but the server could not say whether it still has the document checked out, so
        // nothing was given back: the copy and the task stay, and the decision stays in the record.
        // The next end attempt (Done editing, Yes, the next start) tries again; opening the document
        // again takes the editing up.
        EndWaitsForServer,
        Ended,
    };
    static constexpr int kStateCount = int(State::Ended) + 1;

    enum class Input {
        // The copy is open in its editor, or watched again (a resume, a start from a record).
        Opened,
        // The user opens the document again (a new launch joins the session), or at a start the
        // editor is seen with the copy while its question was up.
        OpenedAgain,
        // A look at the editor: EditorEvidence's verdict.
        LookOpen,
        LookUnknown,
        LookCertainEnd,
        LookUncertainEnd,
        // A new sign of editing (a hold, a window, a launch) was seen.
        NewSign,
        // A save of the copy was seen (the task sends it).
        Saved,
        // The user's answer to the question up: Yes (Done editing on the notice), or No (Still
        // editing; No, Close and the window's close button are the same answer).
        Yes,
        No,
        // Done editing (also the tasks window's removal of the row): the program does not see the
        // editor with the copy; or it does.
        DoneEditing,
        DoneEditingWhileSeen,
        // The resume toaster's Discard while no editor has the copy: the task has dropped the unsent
        // edits (the copy is what the server is taken to have) and the editing ends.
        Discard,
        // The site is removed: the editor may still have the copy; its editor was seen done for
        // certain; the copy holds edits the server has not received (the copy stays).
        SiteRemoved,
        SiteRemovedEditorDone,
        SiteRemovedUnsentEdits,
        // The copy was never opened (refused as a program): no editor has it, the document goes back.
        NeverOpened,
        // The copy is gone: nothing is left to edit or to give back.
        CopyGone,
        // The closing upload failed: the end is undone.
        EndUndone,
        // The user opens the document again while its end is carried out: the end goes on, and the
        // document stays checked out for the new open (unless nothing goes back at all).
        NewOpenWaits,
        // The end was to check the document in, and the server could not say whether it has it
        // checked out: nothing is given back yet.
        ServerCannotTell,
        // The task ends by another road (a cancel, a stop): what was not decided stays undecided.
        Ended,
        // The task is cancelled (the tasks window's removal during a transfer, a removed site, a
        // stop): it ends as by Ended, and nothing of it is sent, written or shown any more.
        Cancelled,
    };
    static constexpr int kInputCount = int(Input::Cancelled) + 1;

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
        // Show the question (again); the record handed over carries kQuestionKey.
        Ask,
        // Take the question away; editing goes on.
        Withdraw,
        // Take the question away if it is up, and tell the user to close the document in the editor
        // first.
        TellCloseFirst,
        // Take the question away if it is up, send the last changes, then end as giveBack() says.
        End,
    };
    // Why the question is up.
    enum class Question { None, AfterCertainEnd, AfterUncertainEnd };

    // One row of the table. `Then` is the next state, or an end whose form depends on the site.
    enum class Then {
        Stay,
        ToEditing,
        ToStillEditing,
        ToAskedAfterUncertainEnd,
        ToWaitingForEditor,
        ToHeldForResume,
        ToEnded,
        // Asks first where the site wants that and the server has the document checked out;
        // otherwise it ends with a check-in.
        EndAsTheSiteWants,
        EndCheckIn,
        EndKeepCheckedOut,
        EndNothing,
        // The end goes on; what it gives back becomes "left checked out".
        StayCheckedOut,
        ToEndWaitsForServer,
        // The end decided before is tried again.
        EndAsDecided,
    };
    struct Transition {
        // The states the row is for (a bit per State).
        unsigned from;
        Input input;
        Then then;
        Action action;
    };
    static std::span<const Transition> transitions();

    // What the server says of the document's check-out; a failed call is no answer.
    enum class CheckedOut { Yes, No, CannotTell };
    // What the site says, asked only when a decision needs it.
    struct Site {
        // "AskForCheckin" is on.
        bool askForCheckin = false;
        // Whether the server has the document checked out to this user (asks the server).
        std::function<CheckedOut()> checkedOut;
    };

    // The input a look at the editor is: EditorEvidence's verdict; `held`: an editor process holds
    // the copy now (the editor shows it, whatever else was seen).
    static Input look(const EditorEvidence::Verdict& verdict, bool held);

    // The one way in: the input's row, carried out.
    Action input(Input in, const Site& site);
    // An input that needs nothing of the site.
    Action input(Input in);

    State state() const { return m_state; }
    GiveBack giveBack() const { return m_giveBack; }
    Question question() const;
    bool asked() const { return isAsked(m_state); }
    // The editing is over or being ended: nothing of the editor counts any more.
    bool over() const { return isOver(m_state); }
    // The same of a state, for those that keep a copy of it (other threads read the task's copy).
    static bool isAsked(State state) { return state == State::AskedAfterCertainEnd || state == State::AskedAfterUncertainEnd; }
    static bool isOver(State state) { return state == State::Ending || state == State::Ended; }
    bool siteRemoved() const { return m_siteRemoved; }
    // The task was cancelled (Input::Cancelled).
    bool cancelled() const { return m_cancelled; }
    // Taken up again and waiting for the user's word: read from a record, or held after its closing
    // upload failed (EndUndone). No longer once it is watched (Opened: the task's start, or the resume
    // toaster's choice that goes on editing) or its last changes are queued to be sent. The task shows
    // it as "resumed".
    bool resumed() const { return m_resumed; }
    // The last changes are to be sent before the end is carried out: a closing upload is queued and
    // has not started. Only while Ending; a cancel drops it. The session is no longer resumed.
    void queueClosingUpload();
    // Whether a closing upload was queued; it is no longer (the upload starts).
    bool takeClosingUpload();
    bool closingUploadQueued() const { return m_closingUploadQueued; }
    // Whether the copy may be removed: only once the end was decided.
    bool decided() const { return m_giveBack != GiveBack::Undecided; }


    // What the task knows when it gives the document back (its clean-up), and what is done then.
    struct Leaving {
        // The record passed its checks, names a file, and a copy of it was written.
        bool copyMade = false;
        // An editor process holds the copy now.
        bool held = false;
        // The copy is read-only (the document of another user).
        bool locked = false;
        // The copy holds edits the server has not accepted.
        bool unsentEdits = false;
    };
    struct GivingBack {
        bool keepFolder = false;
        bool unlock = false;
        bool checkIn = false;
        // For the log.
        QLatin1String reason;
    };
    // What leave() would decide now, without ending the session.
    GivingBack plan(const Leaving& leaving) const;
    // Ends the session and decides what its clean-up does with the copy and the document.
    GivingBack leave(const Leaving& leaving);
    // The last decision of leave() kept the task folder.
    bool keepsFolder() const { return m_keepsFolder; }

    // The parts that survive a restart, for the task record.
    void writeTo(QVariantMap* record) const;
    // Restores them from a saved record: a decided end is carried out (End; giveBack() says how), an
    // open question is asked again (Ask). A value of the wrong type or unknown text decides nothing.
    Action restoreFrom(const QVariantMap& record);

    // The record's keys.
    static constexpr QLatin1String kQuestionKey { "CheckinQuestion" };
    static constexpr QLatin1String kStillEditingKey { "StillEditing" };
    static constexpr QLatin1String kUserEndsKey { "UserEndsEditing" };
    // The end decided (by the user, or an end seen for certain) and not yet carried out: "CheckIn",
    // "KeepCheckedOut" or "GiveNothing" (GiveBack).
    static constexpr QLatin1String kDecidedEndKey { "DecidedEnd" };

private:
    Action end(GiveBack giveBack);

    State m_state = State::Opening;
    GiveBack m_giveBack = GiveBack::Undecided;
    bool m_siteRemoved = false;
    bool m_keepsFolder = false;
    bool m_cancelled = false;
    bool m_closingUploadQueued = false;
    bool m_resumed = false;
};
