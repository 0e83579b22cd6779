#pragma once

#include "EditingSession.h"
#include "EditorEvidence.h"
#include "FileUtility.h"
#include "TATask.h"
#include "Workspace.h"

#include <QDateTime>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class FolderWatch;
class QObject;
class QTimer;

// The editing round trip of one CRM document (type 1): download into the task folder, open in the
// user's application, upload every saved version, give the document back on the server at the end.
// The task decides; its calls to the server are DocumentServerCalls'.
//
// Threads: start() and uploadDocument() run on the task manager's task queue; the folder watch and
// the open probes run on background threads; the observer timer lives on the main thread. State
// changes that depend on the state (upload, mark, unmark) happen under the task's lock; the check
// work of the watchers runs one at a time.
//
// Protection of a copy the user may not change ("locked"): the record's "Locked" flag, then mode 0400
// on the copy and 0500 on the task folder, so that neither an in-place save nor a save by rename
// succeeds. The task's own record writes lift the folder's write bit for the write only.
class TADocumentTask : public TATask {
public:
    static constexpr qint32 kType = 1;

    TADocumentTask();
    // A saved task: "Filename" and "LastUploadedDate"/"LastUploadedMTime" are read, the session is
    // resumed and the state shows it (`resumed`, whatever state the record held). A record whose "Filename" is not a safe file name keeps no file name and counts as
    // invalid (isRecordValid()).
    explicit TADocumentTask(const QVariantMap& propertyList);
    ~TADocumentTask() override;

    // TATask.
    void start() override;
    void cancel() override;
    void end() override;
    void serializeTask() override;
    QString description() const override;
    QString filename() const override;
    void giveBackDocument() override;
    bool keepsTaskFolder() const override;
    bool holdsEnd() const override;
    // An end that checks the document in asks the server first whether it still has it checked out;
    // when the server cannot say, nothing is given back: the copy and the task stay, the user is told,
    // and the next end attempt (Done editing, Yes, the next start) asks again.
    bool readyToEnd() override;

    void setFilename(const QString& name);
    // How windows name a document task: its file name, or "Document " and its "DocumentId" while
    // the name is not known yet (empty without either).
    static QString displayName(const TATask& task);
    // The modification time (ns since the epoch) of the copy that the server last accepted, or of the
    // copy as downloaded; nothing before the first download.
    std::optional<qint64> lastUploadedMTime() const;
    QDateTime lastUploadedDate() const;
    void setLastUploadedMTime(std::optional<qint64> nanoseconds);

    // The local copy: the task folder, "/", the file name; empty without a file name.
    QString filePath() const;
    // The task record.
    QVariantMap taskDict() const;
    // False for a saved record whose file name failed the file-name check.
    bool isRecordValid() const { return m_recordValid; }

    // Watching.
    void startMonitoring();
    void stopMonitoring();
    // Whether the copy is open in its editor now (EditorEvidence answers Open for a probe made now).
    // False without a copy. Only the editor's processes count (FileUtility's probeEditor()). Looks at
    // processes and the desktop: never on the GUI thread.
    bool windowForDocumentTaskIsOpen() const;
    // Whether the observer has seen the editor with the copy open; whether its last look did.
    bool hasSeenWindowOpen() const { return m_hasSeenWindowOpen.load(); }
    bool lastSeenOpen() const { return m_lastSeenOpen.load(); }
    // Whether an editor has been seen holding the copy; whether a hold was seen to last (the editor
    // keeps the copy open: its letting go is the document closed, or not).
    bool seesTheEditorHolding() const;
    bool editorKeepsTheCopy() const;
    // Whether a process known to be the editor's own was seen (tests wait for it).
    bool editorProcessKnown() const;
    // How many probes of the editor have run, how many changes of its folder the task has looked at
    // (tests wait for them instead of for time).
    int probesDone() const;
    int folderChangesSeen() const { return m_folderChangesSeen.load(); }
    // Probes the editor and lets EditorEvidence judge; records what it keeps when that changed.
    EditorEvidence::Verdict judgeEditor();

    // The editing session (EditingSession decides; the task carries out). Each of these works off the
    // caller's thread where it has to look at the editor or ask the server.

    // What the user does with the document, from whichever window: the one way an act of the user
    // reaches the editing session.
    enum class UserAct {
        // The check-in question's Yes; the notice's Done editing.
        Yes,
        // The question's No and Close, the notice's Still editing, the question window's own close.
        No,
        // Done editing (the tasks window): unsent edits are sent, and the document goes back as the
        // site wants (asking first where it does). While the program sees an editor show or hold the
        // copy, the user is told to close it there first, and the end follows once the editor has let
        // go; where it cannot see the editor, Done editing is the user's word. While the copy still
        // downloads, nothing opens it.
        DoneEditing,
        // The tasks window's removal of the row: Done editing while the copy is open for editing; a
        // running download or upload is cancelled (the task ends; its question goes with it).
        RemoveRow,
        // Open (the tasks window, the list of open documents): the copy is opened again; a question
        // up goes, and the editing goes on with the editor opened again.
        OpenAgain,
        // The resume toaster's choices for a copy with edits the server has not received. Discard
        // drops exactly those edits: the copy as it stands becomes what the server is taken to have,
        // and a later save is sent. A question that was up at the stop is shown again afterwards
        // while it is still undecided.
        ResumeUpload,
        ResumeOpen,
        ResumeDiscard,
        // The task's site is removed: nothing goes to its server any more. A copy with unsent edits is
        // kept and the user told where; a copy its editor may still have stays while it has it; any
        // other copy goes.
        DeleteSite,
    };
    // Carries out an act of the user. What it decides is in the task record before anything else
    // happens. Returns at once: the act runs on a background thread.
    void userAct(UserAct act);

    // Whether the check-in question waits for the user's answer; the copy stays and saves are still
    // sent meanwhile.
    bool awaitsCheckinAnswer() const;
    // The editing session's state as last kept, for any thread.
    EditingSession::State sessionState() const;
    // Starts watching again as a new editing session: the observations of an earlier one are
    // forgotten (the resume toaster's buttons, a resumed task).
    void watchAgain();
    // A task of an earlier run taken up at the start: watched as its record left it, not opened a
    // second time; a question that was up is asked again.
    void watchFromRecord();
    // Whether the record the task was read from holds an end that was decided and not carried out.
    bool endDecided() const;
    // What the task manager asks, answered from the editing session: the copy is open for editing
    // (a question or a wait for the editor included, and an end that waits for the server); resumed
    // (EditingSession::resumed()) with no end under way; a closing
    // upload waits; the end is decided and being carried out, cancelled, or over (a new open of the
    // document never joins such a task).
    bool isEditing() const override;
    bool isResumed() const override;
    bool isUnderInvestigation() const override;
    bool endUnderWay() const override;
    // The document is opened again (a new task waits) while this task's end is carried out: the end
    // goes on without checking the document in, so that the new open finds it checked out. A check-in
    // already begun is not stopped.
    void openedAgainWhileEnding();
    // Carries out such an end (task queue): nothing is asked again; the last changes are sent and the
    // document given back only while the server still has it checked out (it may have checked it in
    // before the program stopped); the clean-up keeps a copy an editor holds or that holds edits the
    // server has not received. Where the server cannot say, everything stays (readyToEnd()).
    void completeDecidedEnd();
    // The copy is gone for good (missing at a start): the editing ends, nothing is given back.
    void copyGone();
    // Whether the copy changed since the last accepted upload; when it did, an upload is queued.
    bool handlePossibleFileChange(bool overrideUploadSetting);
    bool isFileChanged(bool overrideUploadSetting) const;
    // Whether the copy holds edits the server has not accepted (newer than the last accepted upload).
    bool hasUnsentEdits() const;
    bool getUploadOnCloseOnly() const;
    void onDirectoryChanged();
    void onFileRemoved();
    // One look at the editor. `since`: the watch generation when the look began (taken now when not
    // given); its verdict is acted on only while that generation lasts.
    void applicactionObserverFunc(std::optional<quint64> since = std::nullopt) { observe(since); }
    // The locked-copy check: the same look; the end of a read-only copy only unlocks it.
    void checkDocumentWindowOfTask(std::optional<quint64> since = std::nullopt) { observe(since); }
    // Arms the 2.0-second locked-copy check (main thread).
    void armLockedCopyCheck();
    // Opens the copy in its application; a copy of an executable type is refused with an alert. The
    // launch made for it counts as its editor from then on; it is kept in the record ("EditorLaunches":
    // pid and start time of its keeper and of the processes seen below it, for the last few, and
    // whether a process of the default application ran when it was made), so that the editor still
    // counts after its keeper ended or a restart. Launches that have ended are forgotten when a new
    // one is made. Looks at the running processes first: never on the GUI thread (UserAct::OpenAgain).
    bool openDocument();

    // Upload (task queue). Sends the copy; on success the copy's time becomes the last upload's.
    void uploadDocument();
    // The closing upload: the session notes it as queued (the task shows as marked for investigation,
    // and its end waits), queues the upload, asks for the end. A failed closing upload keeps the task
    // (watching stopped) and offers it in the resume toaster.
    void uploadThenEnd();

    // Lock and server side.
    void lockDocumentfile();
    void unlockDocumentfile();
    bool isLocked() const;

    // The checks on outside input.

    // The file name a server name becomes: "[" and "]" become "(" and ")", a leading "." becomes "_",
    // at most kMaxFileNameBytes bytes (shortened before the extension), "task.plist" becomes
    // "_task.plist", empty becomes "document". Nothing for a name that is not one path component
    // ("/", NUL, control characters, "." or "..").
    static std::optional<QString> safeFileName(const QString& serverName);
    // A document identifier: a whole decimal number in 32-bit range, optional sign, surrounding blanks
    // trimmed. Nothing otherwise.
    static std::optional<qint32> documentIdFromText(const QString& text);
    // Whether the file is of a type that runs code when opened (by name or by content).
    static bool isExecutableType(const QString& path);

    // Room for the ".uploadfile" suffix within the file-system's 255-byte name limit.
    static constexpr int kMaxFileNameBytes = 244;

    // The period of the application observer and the locked-copy check (tests shorten it).
    static void setObserverIntervalMs(int milliseconds);
    static int observerIntervalMs();

private:
    // The modification time of a file in nanoseconds since the epoch.
    static std::optional<qint64> modificationTime(const QString& path);
    std::shared_ptr<TADocumentTask> self();
    // Runs `work` on a background thread, unless the task is gone by then.
    void inBackground(std::function<void(TADocumentTask&)> work);
    void post(const char* notification);
    bool cancelled() const;
    void setStateUnlessCancelled(TaTaskStatus next);
    // Writes the record; lifts the folder's write bit for the write when the copy is locked.
    bool writeRecord();
    // Download, record, lock and open of a new task; stops early after a cancel.
    void download();
    void startApplicationObserver();
    void startMonitoringDocumentTaskDirectory();
    void ensureObserverTimer();
    // Runs the open probe on a background thread unless one runs for this task already.
    void probeSoon();
    // The second look at a copy that was missing at a folder event.
    void recheckRemovedFile();
    void dumpTaskFiles() const;
    // Copies the copy for an upload without following a link: only a regular file is copied.
    enum class CopyResult { Copied, Changed, NotRegular, Failed };
    CopyResult copyForUpload(const QString& source, const QString& target, std::optional<qint64>* copiedTime);
    QList<EditorLaunch> launchedEditors() const;
    // `windows`: the desktop's windows are looked at too (not needed to tell whether a process holds
    // the copy).
    EditorProbe probeNow(bool windows = true) const;
    EditorEvidence::Observation observation(const EditorProbe& probe) const;
    // The verdict on a probe made now, without learning from it (a look from elsewhere).
    EditorEvidence::Verdict assessNow() const;
    EditorEvidence::Verdict assess(const EditorProbe& probe) const;
    // Learns from a probe made now; the verdict.
    EditorEvidence::Verdict judge(const EditorProbe& probe);
    // The look of the observer and the locked-copy check; the probe runs outside the task's lock.
    void observe(std::optional<quint64> since);
    // What the site says, for the session's decisions.
    EditingSession::Site sessionSite();
    // Feeds the session an input whose consequence the caller carries out itself; what it decided is
    // written to the record first (not the task's own end, which leaves the record as it was).
    void note(EditingSession::Input input);
    // Feeds the session one input, writes what it decided to the record, then carries it out (under
    // m_checkMutex).
    void feed(EditingSession::Input input, const QString& why);
    // Carries out what the session decided (under m_checkMutex).
    void act(EditingSession::Action action, const QString& why);
    // Keeps what other threads read of the session (its state, what goes into the record), and takes
    // away what the move made stale: the question, unless the user's answer (`input` Yes or No) closed
    // it, and the alert that told the user to close the document first. Whether the record's part
    // changed.
    bool sessionChanged(std::optional<EditingSession::Input> input = std::nullopt);
    // The state the task shows and records while no transfer runs and no closing upload waits:
    // `resumed` while its session is (EditingSession::resumed()), else `editing`.
    TaTaskStatus restingState() const;
    void userActNow(UserAct act);
    void finishEditingNow();
    void removeRowNow();
    void openAgainNow();
    void resumeChoiceNow(UserAct choice);
    void siteRemovedNow();
    // The question up when the program stopped, shown again once the resume toaster is answered, while
    // the session still asks it. Whether it was.
    bool askAgainIfAsked();
    // The copy as it stands becomes what the server is taken to have (the resume toaster's Discard);
    // written to the record first.
    void dropUnsentEdits();
    // The key of the alert that tells the user to close the document in its editor first.
    QString closeFirstAlertKey() const;
    // The key of the alert that tells the user that the server could not say whether it has the
    // document checked out.
    QString serverCannotTellAlertKey() const;
    // What the task knows now when it gives the document back (looks at the editor: off the GUI
    // thread).
    EditingSession::Leaving leavingNow() const;
    // The server could not say whether it has the document checked out: nothing is given back, the
    // task and its copy stay, the decision stays in the record, and the user is told.
    void holdEndForServer();
    // Ends the task at once: a transfer stops, the clean-up runs (keeping what it must keep).
    void cancelNow();
    // Sends a change the server has not seen yet, then ends; ends at once when there is none.
    void endAfterTheLastChange();
    // Sends the unsent edits of a copy the user is asked about (not a version that failed already).
    void sendBeforeAsking();

    // The locks, always taken in this order (a thread holding one never waits for one above it):
    //   m_checkMutex   the watchers' checks and the editing session;
    //   m_stateMutex   state changes that depend on the state, the record's writes;
    //   m_launchMutex  what is known of the editor;
    //   m_fieldsMutex  the fields below and the session as last kept;
    //   m_watchMutex   the folder watch.
    // The last three are never held together.
    mutable QMutex m_fieldsMutex;
    QString m_filename;
    std::optional<qint64> m_lastUploadedNs;
    // The copy's time when its upload last failed: retried on the next save, not on our own writes.
    std::optional<qint64> m_failedUploadNs;
    bool m_locked = false;
    bool m_recordValid = true;

    // Guards the state changes that depend on the state.
    mutable QMutex m_stateMutex;
    // An upload of a change is queued and has not started: it sends the copy as it is when it runs,
    // so another change (a second event of the same save) queues none.
    bool m_changeUploadQueued = false;

    // Runs the watchers' checks one at a time.
    QRecursiveMutex m_checkMutex;
    // What readyToEnd() found, for the give-back that follows it (m_checkMutex).
    std::optional<EditingSession::Leaving> m_leaving;
    EditingSession::CheckedOut m_checkedOutAtEnd = EditingSession::CheckedOut::CannotTell;
    std::atomic<bool> m_isTaskInitialized { false };
    std::atomic<bool> m_hasSeenWindowOpen { false };
    std::atomic<bool> m_lastSeenOpen { false };
    std::atomic<bool> m_seenHeld { false };
    // The editing session; guarded by m_checkMutex. Its state and what of it goes into the record are
    // kept in m_sessionState and m_sessionRecord (under m_fieldsMutex), so that any thread may read
    // them and write the record.
    EditingSession m_session;
    EditingSession::State m_sessionState = EditingSession::State::Opening;
    bool m_sessionKeepsFolder = false;
    // The session's facts, for any thread (written under m_fieldsMutex with the rest).
    std::atomic<bool> m_sessionCancelled { false };
    std::atomic<bool> m_sessionResumed { false };
    std::atomic<bool> m_closingUploadWaits { false };
    QVariantMap m_sessionRecord;
    // The copy's time at the last folder event (m_checkMutex): a save moves it.
    std::optional<qint64> m_lastSeenSaveNs;
    // The copy's time when the question was last asked (m_checkMutex): while it is up, only a save of
    // the copy (its own time moving, not the task's own writes beside it) takes it away.
    std::optional<qint64> m_askedAtNs;
    // A copy was written (downloaded or found at a restart): only then is the server asked to take
    // the document back.
    std::atomic<bool> m_copyMade { false };
    std::atomic<bool> m_linkLogged { false };
    std::atomic<bool> m_failedUploadShown { false };
    std::atomic<int> m_probesDone { 0 };
    std::atomic<int> m_folderChangesSeen { 0 };
    // Counts what makes an earlier look at the editor out of date: a launch to open the copy, a new
    // watching session (a resume), the end of watching (a stop, a task held for the user). A look's
    // verdict counts only when no such change came while it looked; the launch and the hold change
    // it under m_stateMutex, where a look's end of the task checks it.
    std::atomic<quint64> m_watchGeneration { 0 };
    std::atomic<bool> m_probeInFlight { false };
    std::atomic<bool> m_lockedCheck { false };
    std::atomic<bool> m_applicationObserver { false };


    // What is known of the editor, with the launches made to open the copy.
    mutable QMutex m_launchMutex;
    EditorEvidence m_evidence;

    QMutex m_watchMutex;
    std::unique_ptr<FolderWatch> m_folderWatch;
    // Lives on the main thread; owns the observer timer.
    QObject* m_mainContext = nullptr;
    QTimer* m_timer = nullptr; // main thread only
};
