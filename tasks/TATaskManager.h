#pragma once

#include "TATask.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class AlarmMemory;
class QObject;
class QTimer;
class SerialQueue;
class TAAlarmTask;
class TADocumentTask;
struct Notification;

// Process-wide owner of the running tasks: the registry of registered tasks, the task queue on which
// they start, the observers of the tasks' notifications (toasters, postponed ends), the task folders
// in the application-support folder (reinstatement at start-up, clean-up at the end of a task) and
// the per-site alarm polls.
//
// Thread safety: every member may be called from any thread unless it says otherwise. The registry is
// guarded by one lock and every walk works on a snapshot; nothing is called with the lock held.
// Everything that reaches the screen goes through TaskPresenter on the main thread.
class TATaskManager {
public:
    static TATaskManager& sharedTaskManager();
    virtual ~TATaskManager();

    TATaskManager(const TATaskManager&) = delete;
    TATaskManager& operator=(const TATaskManager&) = delete;

    // The folder "Velmora Vez edova" in the user's data folder, created (mode 0700) when missing.
    // Built on first use and kept; setApplicationSupportPath() replaces it (and with it the record of
    // the alarms the user ended or snoozed, which lives there).
    QString applicationSupportPath();
    void setApplicationSupportPath(const QString& path);

    // The serial queue "com.velmora.rodorod2_tasks" on which tasks start, resume and upload.
    SerialQueue& taskQueue();

    // Registry.

    // A snapshot of the registered tasks, in order of registration.
    QList<TATaskPtr> tasks() const;
    bool isRegistered(const TATaskPtr& task) const;
    // Adds the task unless it is registered already and starts it on the task queue (again, when it
    // was registered). A document task that is uploading is ignored. A new document task for a
    // document whose end is under way waits: the ending task gives the document back without checking
    // it in (the new one edits it), and the new one starts once that end is over; when the end is
    // undone instead (its closing upload failed), the ending task takes the editing up again.
    void registerTask(const TATaskPtr& task);
    // Cleans the task up, then removes it from the registry; a task that is not ready to end
    // (TATask::readyToEnd()) stays.
    void endTask(const TATaskPtr& task);
    TATaskPtr findExistingTaskForTaskId(const QString& taskId) const;
    // The site `sitename` is being removed: every registered task whose task URL belongs to it is
    // cancelled, except a document with a copy, which lets go of its site (see
    // letGoOfDocumentOfRemovedSite()). Nothing for an empty name. Returns at once: a document task
    // lets go of its site on a background thread, since that looks at its editor.
    void cancelTasksForSitename(const QString& sitename);
    // The registered document tasks whose task URL belongs to `sitename`, in registry order.
    QList<TATaskPtr> documentsOfSite(const QString& sitename) const;
    // Points the tasks of the site `oldSitename` at the renamed `site`'s "Sitename" (scheme, host,
    // port and the site's path; the service's part of the path and the query stay) and rewrites
    // their records, so that they name the renamed site, also after a restart.
    void updateSitename(const QVariantMap& site, const QString& oldSitename);
    // The registered document tasks that are being edited or resumed (TATask::isEditing(),
    // isResumed()), in registry order.
    QList<TATaskPtr> openDocuments() const;
    // Cleans up every registered task.
    void cleanUpTasks();
    // The registered document task whose task URL is `url` (without its ticket), first in registry
    // order; never one whose end is under way (a new open of its document starts afresh).
    TATaskPtr findExistingDocumentTaskFor(const QUrl& url) const;
    // Queues the upload of the document task when it is registered; whether it queued.
    bool uploadDocumentTask(const TATaskPtr& task);
    // Whether the task's site asks before a checked-out document is checked in ("AskForCheckin").
    bool shouldAskToCheckIn(const TATaskPtr& task) const;
    // The user answered the check-in question of a task: Yes, or No (No, Close, the window's close
    // button). The document task decides (TADocumentTask::userAct()); an answer to a question its
    // task no longer asks (the task ended, the document was opened again) changes nothing.
    void checkinQuestionAnswered(const QString& taskId, bool yes);

    // The task for a web-client command, by its "Module" attribute, carrying the URL and the
    // attributes; the caller registers it. "Alarm" makes or updates the site's alarm tasks itself and
    // gives none; so does every module this program does not handle.
    static TATaskPtr taskForURL(const QUrl& url, const QVariantMap& attributes);
    // What makes the task of an "AddressImport" command. The synchronization side, which the task
    // engine does not link, registers it at start; without one no task is made.
    using TaskFactory = std::function<TATaskPtr()>;
    static void setAddressImportTaskFactory(TaskFactory factory);

    // Saved tasks.

    // Reads the task folders left by earlier runs: saved alarm tasks are cleaned up, records of other
    // kinds are left on disk, and what an interrupted removal left behind is deleted. Only real
    // folders named by a task identifier whose record carries that same "TaskId" are taken. A task
    // of a site the configuration store knows as renamed (a check or a merge at this start) follows
    // the site first.
    void reinstateSerializedTasks();
    // The task a record describes, by its "Type"; none for a type this program does not reload.
    static TATaskPtr taskForPropertyList(const QVariantMap& record);
    // Takes a saved document task up (registered; an end decided before the stop is completed, else
    // it is offered in the resume toaster when it holds unsent edits, else watched as its record left
    // it, the question asked again when it was up) or, when it names no copy of ours, cleans it up.
    // Returns whether it was taken up.
    bool checkStateOfResumedTask(const TATaskPtr& task);
    // Whether the task's folder (and a document task's copy) is still there.
    bool validateTask(const TATaskPtr& task);
    // On the task queue: registers the task again, re-opens its copy and restarts its watching.
    void resumeTask(const TATaskPtr& task);
    // Gives the document back, removes the task folder and ends the task. The task stays registered.
    // Whether the task ended: one that is not ready to end (TATask::readyToEnd()) keeps everything.
    bool cleanUpTask(const TATaskPtr& task);

    // Alarms.

    // Arms the repeating alarm poll of `site` when none is held under its "Sitename" yet and the
    // record has a positive "PollingInterval" (minutes). The timer is created on the main thread,
    // first firing one interval from now.
    void registerCheckAlarmTimerForSite(const QVariantMap& site);
    // Stops and forgets the alarm poll timer held under `sitename`; on the main thread, after any
    // registration queued before this call.
    void removeAlarmTimerForSitename(const QString& sitename);
    // The interval in milliseconds of the alarm poll timer held under `sitename`, or 0 when there is
    // none. Main thread only.
    int checkAlarmTimerIntervalForSitename(const QString& sitename) const;

    // Makes or updates one alarm task per alarm record. By site name (the alarm checks, which fetched
    // the site's alarms just now: see timedCheckAlarmsForSite()), the task URL is the site's
    // "ServiceURL"; by command URL, it is the URL itself.
    static void makeTasksFromAlarmArray(const QList<QVariantMap>& alarms, const QString& sitename);
    static void makeTasksFromAlarmArray(const QList<QVariantMap>& alarms, const QUrl& taskURL);
    // An alarm the user ended, still reported with the alarm time it had then, makes nothing. The same
    // alarm (same service address and same integer "AppointmentId") moves its task's time when the
    // server's "AlarmTime" changed, which also replaces a snooze; while the server's time stays, a
    // snoozed task keeps its time. A new alarm with a date becomes a registered task, due at its
    // snoozed time when the user snoozed it before (the task may have been cancelled since), and arms
    // the site's poll. A record without "AlarmTime" makes nothing.
    void alarmTaskWithAlarmDictionary(const QVariantMap& alarm, const QUrl& taskURL, const QVariantMap& site);
    std::shared_ptr<TAAlarmTask> findExistingAlarmTaskFor(const QUrl& taskURL, const QVariantMap& alarm) const;
    // Shows the alarm toaster of a task that is still registered (main thread).
    void fireAlarmTask(const TATaskPtr& task);
    // Cancels the site's alarm tasks whose toaster is not on screen.
    void cancelAlarmTasksForSitename(const QString& sitename);
    bool alarmToastForTaskIdIsVisible(const QString& taskId) const;

    // The user ended the alarm ("Dismiss", "View appointment"): it is remembered with the server's
    // alarm time, so that polls, wake-ups and restarts do not bring it back, and the task's end is
    // posted.
    void alarmEndedByUser(const std::shared_ptr<TAAlarmTask>& task);
    // The user snoozed the alarm until `until`: remembered with the server's alarm time, so that a
    // poll or a restart keeps the snoozed time.
    void alarmSnoozed(const TAAlarmTask& task, const QDateTime& until);
    // Forgets what the user ended or snoozed on the site (the site is being removed).
    void forgetAlarmsOfSite(const QVariantMap& site);
    // The record of the alarms the user ended or snoozed, in the application-support folder.
    std::shared_ptr<AlarmMemory> alarmMemory();

protected:
    TATaskManager();

    // Replaces the shared manager (tests). The previous one is destroyed; call on the main thread.
    static void setInstance(std::unique_ptr<TATaskManager> instance);

    // Runs on the main thread each time the poll timer of `site` fires: a site that is no longer
    // configured stops its own poll, any other has its alarms fetched and turned into tasks, unless
    // an alarm check ("Check for Alarms Now", the hourly check) fetched them less than half a
    // polling interval ago: a poll right after a check would only repeat it.
    void timedCheckAlarmsForSite(const QVariantMap& site);
    // The alarm poll timer held under `sitename`, or nullptr (main thread).
    QTimer* checkAlarmTimer(const QString& sitename) const { return m_checkAlarmTimers.value(sitename); }

private:
    // Runs `work` on the main thread unless this manager is gone by then.
    void onMain(std::function<void()> work);

    // Notification handlers; they run on the posting thread.
    void taskStarted(const Notification& notification);
    void taskChangedState(const Notification& notification);
    void taskEnded(const Notification& notification);
    void taskCancelled(const Notification& notification);
    void newVersion(const Notification& notification);
    void taskProgressChanged(const Notification& notification);
    void addressImportTaskStarted(const Notification& notification);
    void addressImportTaskCompleted(const Notification& notification);
    void resendEndTaskNotification(const std::weak_ptr<TATask>& task);
    // Starts the new tasks that waited for the end of `ending`: that end is over (the task left the
    // registry), or it was undone, and the ending task takes the editing up again.
    void releaseWaitingOpens(const TATaskPtr& ending);

    // A document of a site that is being removed. Nothing is sent or asked of the server any more,
    // and the user is told at once of a copy that stays: one with unsent edits is kept for the user
    // (the task ends); one an editor may still have stays with its task, watched: a save is kept and
    // told of, and when the editor is done with an unchanged copy, the copy goes. Any other is
    // cancelled.
    void letGoOfDocumentOfRemovedSite(const std::shared_ptr<TADocumentTask>& document, const QString& sitename);
    // Points the task at the site `newSitename` and rewrites its record.
    static void moveTaskToSite(const TATaskPtr& task, const QString& oldSitename, const QString& newSitename);
    // Stops and forgets the poll timer of `sitename` (main thread).
    void dropAlarmTimer(const QString& sitename);
    // The "Alarm" command: fetches the alarms of the URL's site and makes their tasks.
    static void fetchAlarmsForTaskURL(const QUrl& url);
    // The alarm tasks of alarms fetched for the site `sitename`.
    void makeAlarmTasksForSite(const QList<QVariantMap>& alarms, const QString& sitename);
    // When an alarm check last fetched the alarms of `sitename` (by the clock), or an invalid time.
    QDateTime alarmsCheckedAt(const QString& sitename) const;

    QMutex m_pathMutex;
    QString m_applicationSupportPath;
    // Made on first use for the application-support folder (guarded by m_pathMutex).
    std::shared_ptr<AlarmMemory> m_alarmMemory;

    mutable QMutex m_tasksMutex;
    QList<TATaskPtr> m_tasks;
    // The tasks whose end is running (guarded by m_tasksMutex).
    QSet<const TATask*> m_ending;
    // New document tasks waiting for the end of an earlier task of the same document (guarded by
    // m_tasksMutex).
    struct WaitingOpen {
        std::weak_ptr<TATask> ending;
        TATaskPtr task;
    };
    QList<WaitingOpen> m_waitingOpens;
    // Serialises the look-up and creation of alarm tasks, so two polls never make the same alarm twice.
    QMutex m_alarmMutex;
    // Site name -> when an alarm check last fetched its alarms.
    mutable QMutex m_alarmsCheckedMutex;
    QHash<QString, QDateTime> m_alarmsCheckedAt;

    std::unique_ptr<SerialQueue> m_taskQueue;
    // Lives on the main thread; queued work and timers of this manager die with it.
    QObject* m_mainContext = nullptr;
    QList<quint64> m_observers;

    // Touched on the main thread only.
    QHash<QString, QTimer*> m_checkAlarmTimers;
    bool m_newVersionShown = false;
};
