// The document task's editing session: what it sees of the editor and of the user goes to
// EditingSession, and what that decides is carried out here.
#include "TADocumentTask.h"

#include "AlertPresenter.h"
#include "DocumentServerCalls.h"
#include "GlobalQueue.h"
#include "MainQueue.h"
#include "TATaskManager.h"
#include "TaskNotifications.h"
#include "TaskPresenter.h"
#include "TasksLog.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QTimer>

// ---- The editing session ----

EditingSession::Site TADocumentTask::sessionSite()
{
    EditingSession::Site site;
    site.askForCheckin = TATaskManager::sharedTaskManager().shouldAskToCheckIn(shared_from_this());
    // A read-only copy is the document of another user: nothing of it is checked in by this one.
    site.checkedOut = [this] {
        {
            QMutexLocker lock(&m_fieldsMutex);
            if (m_locked)
                return EditingSession::CheckedOut::No;
        }
        return DocumentServerCalls(*this).checkoutState();
    };
    return site;
}

bool TADocumentTask::sessionChanged(std::optional<EditingSession::Input> input)
{
    QVariantMap record;
    m_session.writeTo(&record);
    const EditingSession::State now = m_session.state();
    EditingSession::State before;
    bool changed = false;
    bool resumedChanged;
    {
        QMutexLocker lock(&m_fieldsMutex);
        before = m_sessionState;
        m_sessionState = now;
        m_sessionKeepsFolder = m_session.keepsFolder();
        m_sessionCancelled = m_session.cancelled();
        resumedChanged = m_sessionResumed.exchange(m_session.resumed()) != m_session.resumed();
        m_closingUploadWaits = m_session.closingUploadQueued();
        if (record != m_sessionRecord) {
            m_sessionRecord = record;
            changed = true;
        }
    }
    // The state shown follows the session's, unless a transfer runs or a closing upload waits: those
    // set their own and the state after them.
    const TaTaskStatus shown = state();
    if (resumedChanged && (shown == TaTaskStatus::editing || shown == TaTaskStatus::resumed))
        setState(restingState());
    // What the user was shown goes with the state it belonged to, whatever road left it; the user's
    // own answer has closed the question already.
    const bool answered = input == EditingSession::Input::Yes || input == EditingSession::Input::No;
    if (EditingSession::isAsked(before) && !EditingSession::isAsked(now) && !answered) {
        const QString id = taskID();
        MainQueue::post([id] { TaskPresenter::instance()->hideCheckinQuestion(id); });
    }
    if (before == EditingSession::State::WaitingForEditor && now != before)
        AlertPresenter::instance().dismissAlert(closeFirstAlertKey());
    if (before == EditingSession::State::EndWaitsForServer && now != before)
        AlertPresenter::instance().dismissAlert(serverCannotTellAlertKey());
    return changed;
}

QString TADocumentTask::closeFirstAlertKey() const
{
    return QStringLiteral("close-first-") + taskID();
}

QString TADocumentTask::serverCannotTellAlertKey() const
{
    return QStringLiteral("checkout-unknown-") + taskID();
}

EditingSession::State TADocumentTask::sessionState() const
{
    QMutexLocker lock(&m_fieldsMutex);
    return m_sessionState;
}

bool TADocumentTask::awaitsCheckinAnswer() const
{
    return EditingSession::isAsked(sessionState());
}

bool TADocumentTask::endDecided() const
{
    return sessionState() == EditingSession::State::Ending;
}

bool TADocumentTask::endUnderWay() const
{
    return cancelled() || isEnding() || EditingSession::isOver(sessionState());
}

bool TADocumentTask::isEditing() const
{
    switch (sessionState()) {
    case EditingSession::State::Editing:
    case EditingSession::State::StillEditing:
    case EditingSession::State::AskedAfterCertainEnd:
    case EditingSession::State::AskedAfterUncertainEnd:
    case EditingSession::State::WaitingForEditor:
    case EditingSession::State::EndWaitsForServer:
        return !cancelled();
    default:
        return false;
    }
}

bool TADocumentTask::isResumed() const
{
    // A decided end read from the record is carried out, not taken up.
    return !cancelled() && m_sessionResumed.load() && !EditingSession::isOver(sessionState());
}

TaTaskStatus TADocumentTask::restingState() const
{
    return m_sessionResumed.load() ? TaTaskStatus::resumed : TaTaskStatus::editing;
}

bool TADocumentTask::isUnderInvestigation() const
{
    return m_closingUploadWaits.load();
}

void TADocumentTask::openedAgainWhileEnding()
{
    qCInfo(lcTasks).noquote() << "The document of " + filePath() + " is opened again while its end runs: it stays checked out";
    note(EditingSession::Input::NewOpenWaits);
}

void TADocumentTask::feed(EditingSession::Input input, const QString& why)
{
    const EditingSession::Action action = m_session.input(input, sessionSite());
    // The answer or act is on disk before anything else happens: a stop after it keeps it.
    if (sessionChanged(input))
        serializeTask();
    act(action, why);
}

void TADocumentTask::act(EditingSession::Action action, const QString& why)
{
    const QString path = filePath();
    switch (action) {
    case EditingSession::Action::None:
        return;
    case EditingSession::Action::Ask: {
        qCInfo(lcTasks).noquote() << "Asking whether the editing of " + path + " is done (" + why + ")";
        // While it is up, a save is the copy's own time moving from this one.
        m_askedAtNs = modificationTime(path);
        // So that Yes gives back the latest version.
        sendBeforeAsking();
        // The record carries the question's kind (EditingSession::kQuestionKey).
        const QVariantMap record = taskDict();
        MainQueue::post([record] { TaskPresenter::instance()->showCheckinQuestion(record); });
        return;
    }
    case EditingSession::Action::Withdraw:
        qCInfo(lcTasks).noquote() << "Still editing " + path + " (" + why + "): the question goes";
        return;
    case EditingSession::Action::TellCloseFirst: {
        // Given back now, the document's later saves would go nowhere: the user closes it first,
        // and the end follows when the editor lets go.
        qCInfo(lcTasks).noquote() << "The editor still shows " + path + ": the end waits for it";
        if (!m_applicationObserver)
            startApplicationObserver();
        const bool asks = TATaskManager::sharedTaskManager().shouldAskToCheckIn(shared_from_this());
        AlertPresenter::instance().showAlert(asks
            //: Done editing while the editor still has the document open, on a site that asks before a check-in; %1 is the file name
            ? qtTrId("DOCUMENT_STILL_OPEN_IN_EDITOR").arg(filename())
            //: Done editing while the editor still has the document open, on a site that checks in without asking; %1 is the file name
            : qtTrId("DOCUMENT_STILL_OPEN_IN_EDITOR_CHECKIN").arg(filename()),
            closeFirstAlertKey());
        return;
    }
    case EditingSession::Action::End:
        qCInfo(lcTasks).noquote() << "The editing of " + path + " ends (" + why + ")";
        stopMonitoring();
        endAfterTheLastChange();
        return;
    }
}

void TADocumentTask::sendBeforeAsking()
{
    if (!hasUnsentEdits())
        return;
    // A version that failed already is kept on disk whatever the answer; another is sent first.
    const std::optional<qint64> modified = modificationTime(filePath());
    {
        QMutexLocker fields(&m_fieldsMutex);
        if (m_failedUploadNs && m_failedUploadNs == modified)
            return;
    }
    handlePossibleFileChange(true);
}

void TADocumentTask::watchAgain()
{
    {
        QMutexLocker lock(&m_checkMutex);
        m_hasSeenWindowOpen = false;
        m_seenHeld = false;
        {
            QMutexLocker launches(&m_launchMutex);
            m_evidence.forgetSightings();
        }
        ++m_watchGeneration;
        feed(EditingSession::Input::Opened, QStringLiteral("watched again"));
    }
    startMonitoring();
    // The copy is in place: its folder's events count from now on.
    m_isTaskInitialized = true;
}

void TADocumentTask::watchFromRecord()
{
    if (cancelled() || isEnding())
        return;
    if (isLocked())
        armLockedCopyCheck();
    // A question that was up when the program stopped is asked again, unless the editor is seen
    // with the copy now (opened again before the stop): that is editing, not an end.
    const bool seen = awaitsCheckinAnswer() && assessNow().answer == EditorEvidence::Answer::Open;
    startMonitoring();
    m_isTaskInitialized = true;
    QMutexLocker lock(&m_checkMutex);
    feed(EditingSession::Input::Opened, QStringLiteral("watched from its record"));
    if (seen)
        feed(EditingSession::Input::OpenedAgain, QStringLiteral("the editor has the copy open at the start"));
    else
        askAgainIfAsked();
}

bool TADocumentTask::askAgainIfAsked()
{
    QMutexLocker lock(&m_checkMutex);
    if (!m_session.asked())
        return false;
    act(EditingSession::Action::Ask, QStringLiteral("asked before the program stopped"));
    return true;
}

void TADocumentTask::completeDecidedEnd()
{
    if (cancelled() || isEnding())
        return;
    EditingSession::GiveBack giveBack;
    {
        QMutexLocker lock(&m_checkMutex);
        giveBack = m_session.giveBack();
    }
    qCInfo(lcTasks).noquote() << "The editing of " + filePath() + " was ended before the program stopped: the end is completed";
    // Sent as the decision said, unless the server took the document back meanwhile (its check-in
    // was made before the stop): nothing goes to a document the user gave back. Where the server
    // cannot say, everything stays until the next attempt.
    if (giveBack == EditingSession::GiveBack::Nothing || !isFileChanged(true)) {
        post(TaskNotifications::kTaskEnded);
        return;
    }
    switch (DocumentServerCalls(*this).checkoutState()) {
    case EditingSession::CheckedOut::Yes:
        uploadThenEnd();
        return;
    case EditingSession::CheckedOut::No:
        post(TaskNotifications::kTaskEnded);
        return;
    case EditingSession::CheckedOut::CannotTell:
        holdEndForServer();
        return;
    }
}

void TADocumentTask::userAct(UserAct act)
{
    // Each looks at the editor (lsof, the desktop's windows) or may talk to the server: never on the
    // caller's (a window's) thread.
    inBackground([act](TADocumentTask& task) { task.userActNow(act); });
}

void TADocumentTask::userActNow(UserAct act)
{
    switch (act) {
    case UserAct::Yes:
    case UserAct::No: {
        const bool yes = act == UserAct::Yes;
        QMutexLocker lock(&m_checkMutex);
        qCInfo(lcTasks).noquote() << "The user answered " + QString::fromLatin1(yes ? "Yes" : "No") + " for " + filePath();
        // An answer nobody waits for any more (the document was opened again, the task ended) ends
        // nothing: the session has no row for it.
        feed(yes ? EditingSession::Input::Yes : EditingSession::Input::No,
             yes ? QStringLiteral("the user is done editing") : QStringLiteral("the user answered No"));
        return;
    }
    case UserAct::DoneEditing:
        finishEditingNow();
        return;
    case UserAct::RemoveRow:
        removeRowNow();
        return;
    case UserAct::OpenAgain:
        openAgainNow();
        return;
    case UserAct::ResumeUpload:
    case UserAct::ResumeOpen:
    case UserAct::ResumeDiscard:
        resumeChoiceNow(act);
        return;
    case UserAct::DeleteSite:
        siteRemovedNow();
        return;
    }
}

void TADocumentTask::finishEditingNow()
{
    // Whether the program sees the editor show or hold the copy: then the end waits for it. Without
    // lsof's answer the editor may hold it: the end waits as for a held one.
    const EditorProbe probe = probeNow();
    const bool seen = probe.held || probe.lookFailed || assess(probe).answer == EditorEvidence::Answer::Open;
    QMutexLocker lock(&m_checkMutex);
    qCInfo(lcTasks).noquote() << "The user ends the editing of " + filePath();
    feed(seen ? EditingSession::Input::DoneEditingWhileSeen : EditingSession::Input::DoneEditing,
         QStringLiteral("the user is done editing"));
}

void TADocumentTask::removeRowNow()
{
    // A document being edited ends as Done editing ends it: its unsent edits are sent, nothing is
    // lost. Any other (its download or upload running) is cancelled; its question goes with it.
    const TaTaskStatus current = state();
    if (current == TaTaskStatus::editing || current == TaTaskStatus::resumed)
        finishEditingNow();
    else
        cancel();
}

void TADocumentTask::openAgainNow()
{
    const QString path = filePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    {
        // A new sign of editing, on disk before the editor starts: a question up goes, and no answer
        // to it ends anything under the editor opened again.
        QMutexLocker lock(&m_checkMutex);
        if (m_session.over())
            return;
        feed(EditingSession::Input::OpenedAgain, QStringLiteral("the user opens the document again"));
    }
    openDocument();
    // Not watched (it waited in the resume toaster, or for the user after a failed closing upload):
    // the editing goes on as the resume toaster's Open would have it.
    if (!m_applicationObserver && !m_lockedCheck) {
        const QString id = taskID();
        MainQueue::post([id] { TaskPresenter::instance()->hideToaster(TaskPresenter::resumeToasterKey(id)); });
        watchAgain();
    }
}

void TADocumentTask::resumeChoiceNow(UserAct choice)
{
    TATaskManager& manager = TATaskManager::sharedTaskManager();
    const bool open = windowForDocumentTaskIsOpen();
    switch (choice) {
    case UserAct::ResumeUpload:
        if (!open) {
            // The user's word: the edits go, and the document goes back as the site wants.
            finishEditingNow();
            return;
        }
        // Editing goes on: the edits are sent (by the question before it is shown, when one was up)
        // and watching goes on.
        watchAgain();
        if (!askAgainIfAsked())
            handlePossibleFileChange(true);
        return;
    case UserAct::ResumeOpen: {
        {
            QMutexLocker lock(&m_checkMutex);
            feed(EditingSession::Input::OpenedAgain, QStringLiteral("the user opens the document again"));
        }
        if (open) {
            watchAgain();
            openDocument();
        } else {
            manager.resumeTask(shared_from_this());
        }
        return;
    }
    case UserAct::ResumeDiscard:
        dropUnsentEdits();
        if (open) {
            // The editor still shows the copy: the editing goes on from the copy as it stands.
            watchAgain();
            askAgainIfAsked();
            return;
        }
        {
            QMutexLocker lock(&m_checkMutex);
            feed(EditingSession::Input::Discard, QStringLiteral("the user discards the unsent edits"));
        }
        return;
    default:
        return;
    }
}

void TADocumentTask::dropUnsentEdits()
{
    const std::optional<qint64> modified = modificationTime(filePath());
    if (!modified)
        return;
    QMutexLocker check(&m_checkMutex);
    QMutexLocker lock(&m_stateMutex);
    {
        QMutexLocker fields(&m_fieldsMutex);
        if (m_lastUploadedNs && *m_lastUploadedNs >= *modified)
            return;
        m_lastUploadedNs = modified;
        m_failedUploadNs.reset();
    }
    qCInfo(lcTasks).noquote() << "The user discards the unsent edits of " + filePath() + "; a later save is sent";
    if (!cancelled() && !isEnding())
        writeRecord();
}

void TADocumentTask::siteRemovedNow()
{
    const QString path = filePath();
    const QString site = sitename();
    const bool copy = !path.isEmpty() && QFileInfo(path).isFile();
    if (copy && hasUnsentEdits()) {
        note(EditingSession::Input::SiteRemovedUnsentEdits);
        // Nothing can be sent any more: the task ends now, and its clean-up keeps the copy. The user
        // learns now where it is, not at the next start.
        qCWarning(lcTasks).noquote() << "The site " + site + " is removed; the unsent edits stay in " + path;
        //: The site of an edited document was deleted; %1 is the file name, %2 the site, %3 the copy's path
        AlertPresenter::instance().showAlert(qtTrId("DOCUMENT_UPLOAD_SITE_GONE").arg(filename(), site, path));
        cancelNow();
        return;
    }
    // One look, outside the lock: certain only where something seen with the copy has ended.
    const EditorEvidence::Verdict verdict = copy ? assessNow() : EditorEvidence::Verdict();
    const bool editorDone = !copy || (verdict.answer == EditorEvidence::Answer::Done && verdict.certain);
    QMutexLocker lock(&m_checkMutex);
    if (m_session.over())
        return;
    feed(editorDone ? EditingSession::Input::SiteRemovedEditorDone : EditingSession::Input::SiteRemoved,
         QStringLiteral("its site is removed"));
    if (!editorDone) {
        // Removed under its editor, the copy would make the next save fail. The task goes on without
        // its site: a save finds no site and keeps the copy (and says so), an editor seen done with
        // the unchanged copy lets it go.
        qCWarning(lcTasks).noquote() << "The site " + site + " is removed; " + path + " stays while its editor may have it";
        //: A site was deleted while its document is open; %1 is the file name, %2 the site, %3 the copy's path
        AlertPresenter::instance().showAlert(qtTrId("DOCUMENT_SITE_GONE_WHILE_OPEN").arg(filename(), site, path));
    }
}

void TADocumentTask::copyGone()
{
    note(EditingSession::Input::CopyGone);
}

void TADocumentTask::note(EditingSession::Input input)
{
    QMutexLocker lock(&m_checkMutex);
    m_session.input(input);
    // The task's own end leaves the record as the last decision left it: a stop keeps what was up.
    if (sessionChanged(input) && input != EditingSession::Input::Ended && input != EditingSession::Input::Cancelled)
        serializeTask();
}

void TADocumentTask::observe(std::optional<quint64> since)
{
    const quint64 generation = since.value_or(m_watchGeneration.load());
    // The look waits for lsof and the desktop: outside the task's lock.
    const EditorProbe probe = probeNow();
    if (probe.lookFailed) {
        // lsof gave no answer: nothing is learnt or decided from this look; the next one tries again.
        VLOG(lcTasks).noquote() << "No answer from lsof for " + filePath() + ": this look decides nothing";
        return;
    }
    QMutexLocker lock(&m_checkMutex);
    if (m_session.over())
        return;
    const EditorEvidence::Verdict verdict = judge(probe);
    if (m_watchGeneration.load() != generation) {
        // Looked at before a launch, a resume or a stop: what it saw is no longer the editor.
        VLOG(lcTasks).noquote() << "Ignoring an out-of-date look at the editor of " + filePath() + ": " + verdict.reason;
        return;
    }
    if (verdict.answer == EditorEvidence::Answer::Done && !verdict.certain
        && m_session.state() == EditingSession::State::StillEditing) {
        VLOG(lcTasks).noquote() << "Keeping " + filePath() + " open: " + verdict.reason + "; the user said they are still editing";
    }
    feed(EditingSession::look(verdict, probe.held), verdict.reason);
}

void TADocumentTask::onDirectoryChanged()
{
    QMutexLocker lock(&m_checkMutex);
    const auto seen = qScopeGuard([this] { ++m_folderChangesSeen; });
    const QString path = filePath();
    if (!m_isTaskInitialized) {
        qCInfo(lcTasks).noquote() << "Directory change event received before task initialized. Ignoring. (" + path + ")";
        return;
    }
    if (m_session.over() || path.isEmpty())
        return;
    if (!QFileInfo::exists(path)) {
        // A save by unlink and re-create looks like a removal for a moment: look again later.
        const std::weak_ptr<TADocumentTask> weak = self();
        QMetaObject::invokeMethod(m_mainContext, [weak] {
            QTimer::singleShot(observerIntervalMs(), [weak] {
                GlobalQueue::async([weak] {
                    if (const auto task = weak.lock())
                        task->recheckRemovedFile();
                });
            });
        }, Qt::QueuedConnection);
        return;
    }
    qCInfo(lcTasks).noquote() << "File change detected. Invoking upload-check. (" + path + ")";
    // A save: the copy's time moved (not merely an event of the folder, as the task's own writes
    // beside it make: its record, the copy for an upload).
    const std::optional<qint64> modified = modificationTime(path);
    if (modified && modified != m_lastSeenSaveNs) {
        const bool first = !m_lastSeenSaveNs.has_value();
        m_lastSeenSaveNs = modified;
        if (!first || hasUnsentEdits()) {
            QMutexLocker launches(&m_launchMutex);
            m_evidence.noteSave();
        }
    }
    if (Log::verbose())
        dumpTaskFiles();
    if (m_session.asked() && m_askedAtNs && modified && modified != m_askedAtNs) {
        // A save while the check-in question is up: the user is still editing. The save is sent
        // and the question goes.
        feed(EditingSession::Input::Saved, QStringLiteral("saved while asked whether the editing is done"));
        handlePossibleFileChange(true);
        return;
    }
    handlePossibleFileChange(false);
}

void TADocumentTask::recheckRemovedFile()
{
    QMutexLocker lock(&m_checkMutex);
    if (m_session.over())
        return;
    const QString path = filePath();
    if (QFileInfo::exists(path)) {
        handlePossibleFileChange(false);
        return;
    }
    qCInfo(lcTasks).noquote() << "Original file removed from disk. (" + path + ")";
    onFileRemoved();
}

void TADocumentTask::dumpTaskFiles() const
{
    const QDir folder(taskPath());
    if (!folder.exists())
        return;
    qCInfo(lcTasks).noquote() << "Files currently in " + taskPath() + ":";
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        qCInfo(lcTasks).noquote() << "- " + name;
    qCInfo(lcTasks) << "--------------------";
}

void TADocumentTask::onFileRemoved()
{
    // A copy gone is no sign that the editing is done: an editor may save it anew (a save by
    // unlink and re-create, vim's write of a removed file). Its watch goes on; the editor's end
    // decides as for any copy, and Done editing ends it.
    VLOG(lcTasks).noquote() << "The copy " + filePath() + " is gone; watching its editor on";
}

void TADocumentTask::endAfterTheLastChange()
{
    if (isFileChanged(true))
        uploadThenEnd();
    else
        post(TaskNotifications::kTaskEnded);
}

