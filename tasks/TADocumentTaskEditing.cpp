// The document task's editing session: what it sees of the editor and of the user goes to
// EditingSession, and what that decides is carried out here.
#include "TADocumentTask.h"

#include "AlertPresenter.h"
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
                return false;
        }
        return isCheckedOut();
    };
    return site;
}

bool TADocumentTask::sessionChanged()
{
    QVariantMap record;
    m_session.writeTo(&record);
    QMutexLocker lock(&m_fieldsMutex);
    m_sessionState = m_session.state();
    m_sessionKeepsFolder = m_session.keepsFolder();
    if (record == m_sessionRecord)
        return false;
    m_sessionRecord = record;
    return true;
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

void TADocumentTask::feed(EditingSession::Input input, const QString& why)
{
    act(m_session.input(input, sessionSite()), why);
}

void TADocumentTask::act(EditingSession::Action action, const QString& why)
{
    // The answer or act is on disk before anything else happens: a stop after it keeps it.
    if (sessionChanged())
        serializeTask();
    const QString path = filePath();
    const QString id = taskID();
    switch (action) {
    case EditingSession::Action::None:
        return;
    case EditingSession::Action::Ask: {
        qCInfo(lcTasks).noquote() << "Asking whether the editing of " + path + " is done (" + why + ")";
        // So that Yes gives back the latest version; dropped edits are never sent.
        if (!m_session.discardsEdits())
            sendBeforeAsking();
        // The record carries the question's kind (EditingSession::kQuestionKey).
        const QVariantMap record = taskDict();
        MainQueue::post([record] { TaskPresenter::instance()->showCheckinQuestion(record); });
        return;
    }
    case EditingSession::Action::Withdraw:
        qCInfo(lcTasks).noquote() << "Still editing " + path + " (" + why + "): the question goes";
        MainQueue::post([id] { TaskPresenter::instance()->hideCheckinQuestion(id); });
        return;
    case EditingSession::Action::TellCloseFirst:
        // Given back now, the document's later saves would go nowhere: the user closes it first,
        // and the end follows when the editor lets go.
        qCInfo(lcTasks).noquote() << "The editor still shows " + path + ": the end waits for it";
        MainQueue::post([id] { TaskPresenter::instance()->hideCheckinQuestion(id); });
        if (!m_applicationObserver)
            startApplicationObserver();
        //: Done editing while the editor still has the document open; %1 is the file name
        AlertPresenter::instance().showAlert(qtTrId("DOCUMENT_STILL_OPEN_IN_EDITOR").arg(filename()));
        return;
    case EditingSession::Action::End:
        qCInfo(lcTasks).noquote() << "The editing of " + path + " ends (" + why + ")";
        MainQueue::post([id] { TaskPresenter::instance()->hideCheckinQuestion(id); });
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
    else if (m_session.asked())
        act(EditingSession::Action::Ask, QStringLiteral("asked before the program stopped"));
}

void TADocumentTask::finishEditing()
{
    // The look at the editor waits for lsof: never on the caller's (the window's) thread.
    inBackground([](TADocumentTask& task) { task.finishEditingNow(); });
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

void TADocumentTask::resumeChoice(ResumeChoice choice)
{
    inBackground([choice](TADocumentTask& task) { task.resumeChoiceNow(choice); });
}

void TADocumentTask::resumeChoiceNow(ResumeChoice choice)
{
    TATaskManager& manager = TATaskManager::sharedTaskManager();
    const bool open = windowForDocumentTaskIsOpen();
    switch (choice) {
    case ResumeChoice::Upload:
        if (open) {
            // Editing goes on: send the edits and keep watching.
            manager.uploadDocumentTask(shared_from_this());
            watchAgain();
        } else {
            // The user's word: the edits go, and the document goes back as the site wants.
            finishEditingNow();
        }
        return;
    case ResumeChoice::Open:
        if (open) {
            watchAgain();
            openDocument();
        } else {
            manager.resumeTask(shared_from_this());
        }
        return;
    case ResumeChoice::Discard:
        if (open) {
            watchAgain();
            return;
        }
        {
            QMutexLocker lock(&m_checkMutex);
            feed(EditingSession::Input::Discard, QStringLiteral("the user discards the unsent edits"));
        }
        return;
    }
}

void TADocumentTask::siteRemoved()
{
    const QString path = filePath();
    const QString site = sitename();
    if (!path.isEmpty() && QFileInfo(path).isFile() && hasUnsentEdits()) {
        note(EditingSession::Input::SiteRemovedUnsentEdits);
        const QString id = taskID();
        MainQueue::post([id] { TaskPresenter::instance()->hideCheckinQuestion(id); });
        // Nothing can be sent any more: the task ends now, and its clean-up keeps the copy. The user
        // learns now where it is, not at the next start.
        qCWarning(lcTasks).noquote() << "The site " + site + " is removed; the unsent edits stay in " + path;
        //: The site of an edited document was deleted; %1 is the file name, %2 the site, %3 the copy's path
        AlertPresenter::instance().showAlert(qtTrId("DOCUMENT_UPLOAD_SITE_GONE").arg(filename(), site, path));
        cancelNow();
        return;
    }
    // Whether its editor is done needs a look at it: off the caller's (the window's) thread.
    inBackground([](TADocumentTask& task) { task.siteRemovedNow(); });
}

void TADocumentTask::siteRemovedNow()
{
    const QString path = filePath();
    const bool copy = !path.isEmpty() && QFileInfo(path).isFile();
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
        const QString site = sitename();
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
    sessionChanged();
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

void TADocumentTask::checkinQuestionAnswered(bool yes)
{
    QMutexLocker lock(&m_checkMutex);
    qCInfo(lcTasks).noquote() << "The user answered " + QString::fromLatin1(yes ? "Yes" : "No") + " for " + filePath();
    feed(yes ? EditingSession::Input::Yes : EditingSession::Input::No,
         yes ? QStringLiteral("the user is done editing") : QStringLiteral("the user answered No"));
}

void TADocumentTask::onDirectoryChanged()
{
    QMutexLocker lock(&m_checkMutex);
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
    // A save: the copy's time moved (not merely an event of the folder, as the task's own record
    // writes make).
    if (const std::optional<qint64> modified = modificationTime(path); modified && modified != m_lastSeenSaveNs) {
        const bool first = !m_lastSeenSaveNs.has_value();
        m_lastSeenSaveNs = modified;
        if (!first || hasUnsentEdits()) {
            QMutexLocker launches(&m_launchMutex);
            m_evidence.noteSave();
        }
    }
    if (Log::verbose())
        dumpTaskFiles();
    if (m_session.asked() && isFileChanged(true)) {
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
    if (!m_session.discardsEdits() && isFileChanged(true))
        uploadThenEnd();
    else
        post(TaskNotifications::kTaskEnded);
}

