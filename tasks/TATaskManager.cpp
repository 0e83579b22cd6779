/*
 * Keeps the one shared task manager: a registry of tasks held by shared pointer, a serial queue on
 * which task work such as start and upload runs, and a context object on the main thread through
 * which all toaster work is queued. The constructor subscribes member handlers to the task
 * notifications; they drive toasters and the end of tasks, and postpone an end while a transfer
 * runs. Registering a document whose earlier task for the same URL is still ending parks the new
 * task in a waiting list, released by endTask() or by a state change of the ending task. Hooks
 * installed at static initialisation let the core services reach the manager without depending on
 * it.
 */
#include "TATaskManager.h"

#include "AlarmMemory.h"
#include "AlertPresenter.h"
#include "AppPaths.h"
#include "NotificationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "SerialQueue.h"
#include "TADocumentTask.h"
#include "GlobalQueue.h"
#include "TaskHooks.h"
#include "TaskNotifications.h"
#include "TaskPresenter.h"
#include "TasksLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QTimer>

// The category every task log line in these files is written to.
Q_LOGGING_CATEGORY(lcTasks, "velmora.tasks")

namespace {

// The type value of document tasks, compared with TATask::type().
constexpr qint32 kDocumentTaskType = 1;
// How long an end waits while a transfer is running before it is tried again.
constexpr int kPostponedEndMs = 2000;

QMutex instanceMutex;
// Guarded by instanceMutex; created on first use and replaced by setInstance().
TATaskManager* sharedInstance = nullptr;

QString describe(const TATaskPtr& task)
{
    const QString text = task->description();
    // Gives log lines a fixed text when a task describes itself as empty.
    return text.isEmpty() ? QStringLiteral("TaskDescription was nil!") : text;
}

// The label of a transferring document's toaster.
QString transferLabel(const TATaskPtr& task)
{
    const QString name = TADocumentTask::displayName(*task);
    return name.isEmpty() ? QStringLiteral("N/A") : name;
}

// The core services reach the shared task manager through these.
class TaskManagerHooks final : public TaskHooks {
public:
    QString applicationSupportPath() override { return tasks().applicationSupportPath(); }
    void updateSitename(const QVariantMap& site, const QString& oldSitename) override
    {
        tasks().updateSitename(site, oldSitename);
    }
    void registerCheckAlarmTimerForSite(const QVariantMap& site) override { tasks().registerCheckAlarmTimerForSite(site); }
    void removeAlarmTimerForSitename(const QString& sitename) override { tasks().removeAlarmTimerForSitename(sitename); }
    void cancelTasksForSitename(const QString& sitename) override { tasks().cancelTasksForSitename(sitename); }
    void cancelAlarmTasksForSitename(const QString& sitename) override { tasks().cancelAlarmTasksForSitename(sitename); }
    void forgetAlarmsOfSite(const QVariantMap& site) override { tasks().forgetAlarmsOfSite(site); }
    QVariantMap taskAttributes(const QString& taskId) override
    {
        const TATaskPtr task = tasks().findExistingTaskForTaskId(taskId);
        return task ? task->attributes() : QVariantMap();
    }
    void startTaskForURL(const QUrl& url, const QVariantMap& attributes) override
    {
        // A null result, as for alarm commands or unknown modules, registers nothing.
        if (const TATaskPtr task = TATaskManager::taskForURL(url, attributes))
            tasks().registerTask(task);
    }

private:
    static TATaskManager& tasks() { return TATaskManager::sharedTaskManager(); }
};

// Wherever the task engine is linked in, the core services reach it from the start, before its
// manager is first made (as they did when they called it directly).
[[maybe_unused]] const bool taskHooksInstalled = (TaskHooks::install(std::make_shared<TaskManagerHooks>()), true);

} // namespace

TATaskManager& TATaskManager::sharedTaskManager()
{
    QMutexLocker lock(&instanceMutex);
    // Never deleted here, so the returned reference stays valid until setInstance() replaces the
    // manager.
    if (!sharedInstance)
        sharedInstance = new TATaskManager;
    return *sharedInstance;
}

void TATaskManager::setInstance(std::unique_ptr<TATaskManager> instance)
{
    TATaskManager* previous = nullptr;
    {
        QMutexLocker lock(&instanceMutex);
        previous = sharedInstance;
        sharedInstance = instance.release();
    }
    // Deleted after the lock is released: the destructor lets the running queue item finish, and
    // an item that calls sharedTaskManager() would otherwise wait on instanceMutex forever.
    delete previous;
}

TATaskManager::TATaskManager()
    : m_taskQueue(std::make_unique<SerialQueue>(QStringLiteral("com.velmora.rodorod2_tasks")))
    , m_mainContext(new QObject)
{
    // Queued calls through onMain() then run on the application's thread; with no application yet,
    // the context stays on the constructing thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        m_mainContext->moveToThread(app->thread());

    using Handler = void (TATaskManager::*)(const Notification&);
    const std::pair<const char*, Handler> handlers[] = {
        { TaskNotifications::kTaskChangedState, &TATaskManager::taskChangedState },
        { TaskNotifications::kTaskEnded, &TATaskManager::taskEnded },
        { TaskNotifications::kTaskStarted, &TATaskManager::taskStarted },
        { TaskNotifications::kTaskCancelled, &TATaskManager::taskCancelled },
        { TaskNotifications::kNewVersion, &TATaskManager::newVersion },
        { TaskNotifications::kTaskChangedProgressState, &TATaskManager::taskProgressChanged },
        { TaskNotifications::kUploadAddressesStarted, &TATaskManager::addressImportTaskStarted },
        { TaskNotifications::kUploadAddressesCompleted, &TATaskManager::addressImportTaskCompleted },
    };
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const auto& [name, handler] : handlers)
        m_observers.append(center.addObserver(QString::fromLatin1(name),
                                              [this, handler](const Notification& n) { (this->*handler)(n); }));
}

TATaskManager::~TATaskManager()
{
    // Observers go first, so no handler runs on a manager that is half torn down.
    for (const quint64 id : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(id);
    // Work still queued for the task queue is dropped; the running item finishes first.
    m_taskQueue.reset();
    qDeleteAll(m_checkAlarmTimers);
    // Deleted at once only on its own thread; from any other thread it must be left to its event
    // loop.
    if (QThread::currentThread() == m_mainContext->thread())
        delete m_mainContext;
    else
        m_mainContext->deleteLater();
}

void TATaskManager::onMain(std::function<void()> work)
{
    // Always queued, even from the main thread, so the work runs later in the event loop and never
    // inline inside the caller.
    QMetaObject::invokeMethod(m_mainContext, std::move(work), Qt::QueuedConnection);
}

QString TATaskManager::applicationSupportPath()
{
    QMutexLocker locker(&m_pathMutex);
    // An empty path means not yet computed, so setting an empty path makes the next call ask
    // AppPaths again.
    if (m_applicationSupportPath.isEmpty())
        m_applicationSupportPath = AppPaths::applicationSupportPath();
    return m_applicationSupportPath;
}

void TATaskManager::setApplicationSupportPath(const QString& path)
{
    QMutexLocker locker(&m_pathMutex);
    m_applicationSupportPath = path;
}

std::shared_ptr<AlarmMemory> TATaskManager::alarmMemory()
{
    // Computed before m_pathMutex is taken, because applicationSupportPath() locks the same
    // non-recursive mutex. A new AlarmMemory is made whenever the path changes, for example after
    // setApplicationSupportPath().
    const QString path = applicationSupportPath() + QLatin1Char('/') + QLatin1String(AlarmMemory::kFileName);
    QMutexLocker locker(&m_pathMutex);
    if (!m_alarmMemory || m_alarmMemory->path() != path)
        m_alarmMemory = std::make_shared<AlarmMemory>(path);
    return m_alarmMemory;
}

SerialQueue& TATaskManager::taskQueue()
{
    return *m_taskQueue;
}

QList<TATaskPtr> TATaskManager::tasks() const
{
    QMutexLocker lock(&m_tasksMutex);
    // A copy: callers loop over it without the lock, unaffected by tasks added or removed
    // meanwhile.
    return m_tasks;
}

bool TATaskManager::isRegistered(const TATaskPtr& task) const
{
    QMutexLocker lock(&m_tasksMutex);
    return task && m_tasks.contains(task);
}

void TATaskManager::registerTask(const TATaskPtr& task)
{
    if (!task)
        return;
    // A document task already uploading is neither registered nor started.
    if (task->type() == kDocumentTaskType && task->state() == TaTaskStatus::uploading)
        return;
    std::shared_ptr<TADocumentTask> ending;
    {
        QMutexLocker lock(&m_tasksMutex);
        // A task already registered is not appended again, but falls through and is started once
        // more below.
        if (!m_tasks.contains(task)) {
            // An earlier task of the same document is ending: its end would remove the copy under the
            // editor this one opens. This one waits for that end; the end, told of the new open, leaves
            // the document checked out for it. Looked at under the registry lock, which the end's
            // release takes too: no end is over unseen in between.
            if (std::dynamic_pointer_cast<TADocumentTask>(task)) {
                // URLs are compared in fully encoded form, the same form
                // findExistingDocumentTaskFor() uses.
                const QString url = task->taskURL().toString(QUrl::FullyEncoded);
                for (const TATaskPtr& other : std::as_const(m_tasks)) {
                    const auto document = std::dynamic_pointer_cast<TADocumentTask>(other);
                    if (document && document->endUnderWay() && other->taskURL().toString(QUrl::FullyEncoded) == url) {
                        ending = document;
                        break;
                    }
                }
            }
            if (ending)
                m_waitingOpens.append({ ending, task });
            else
                m_tasks.append(task);
        }
    }
    if (ending) {
        qCInfo(lcTasks).noquote() << "The document of " + describe(ending) + " is opened again while its end runs: opened afresh once it is over";
        ending->openedAgainWhileEnding();
        return;
    }
    // Start runs on the serial queue, in order with the other queued task work.
    m_taskQueue->async([task] { task->start(); });
}

void TATaskManager::releaseWaitingOpens(const TATaskPtr& ending)
{
    QList<TATaskPtr> fresh;
    QList<TATaskPtr> takenUp;
    {
        QMutexLocker lock(&m_tasksMutex);
        const auto document = std::dynamic_pointer_cast<TADocumentTask>(ending);
        // Over means the ending task has left the registry. If it is still registered and its end
        // still runs, the waiting opens stay parked.
        const bool over = !m_tasks.contains(ending);
        if (!over && document && document->endUnderWay())
            return;
        for (qsizetype i = 0; i < m_waitingOpens.size();) {
            const TATaskPtr waitedFor = m_waitingOpens.at(i).ending.lock();
            if (waitedFor && waitedFor != ending) {
                ++i;
                continue;
            }
            (over || !waitedFor ? fresh : takenUp).append(m_waitingOpens.takeAt(i).task);
        }
    }
    // Called after the lock is released, because registerTask() takes m_tasksMutex itself.
    for (const TATaskPtr& task : std::as_const(fresh))
        registerTask(task);
    // The end was undone (its copy holds edits the server has not received): the ending task takes
    // the editing up again with the command's attributes, as a new open of its document.
    const auto document = std::dynamic_pointer_cast<TADocumentTask>(ending);
    for (const TATaskPtr& task : std::as_const(takenUp)) {
        // Only a document can take an open up; otherwise these entries are not used.
        if (!document)
            break;
        document->setTaskURL(task->taskURL());
        document->setAttributes(task->attributes());
        document->userAct(TADocumentTask::UserAct::OpenAgain);
    }
}

void TATaskManager::endTask(const TATaskPtr& task)
{
    if (!task)
        return;
    {
        // A clean-up may wait for the server while a retried end arrives (a nested event loop): the
        // task is ended once.
        QMutexLocker lock(&m_tasksMutex);
        // Keyed by raw pointer, which stays valid while the caller's shared pointer holds the task
        // during clean-up.
        if (m_ending.contains(task.get()))
            return;
        m_ending.insert(task.get());
    }
    const bool ended = cleanUpTask(task);
    {
        QMutexLocker lock(&m_tasksMutex);
        // Only a task whose clean-up reports it ended leaves the registry; one that is not ready
        // stays registered and may be ended again later.
        if (ended)
            m_tasks.removeAll(task);
        m_ending.remove(task.get());
    }
    // Runs in both cases: an end that is over registers the waiting opens, and an undone one lets
    // its task take them up.
    releaseWaitingOpens(task);
}

TATaskPtr TATaskManager::findExistingDocumentTaskFor(const QUrl& url) const
{
    // The ticket is stripped because stored task URLs never carry one. Documents whose end is
    // under way are skipped, so a new open never joins them.
    const QString text = withoutTicket(url).toString(QUrl::FullyEncoded);
    for (const TATaskPtr& task : tasks()) {
        const auto document = std::dynamic_pointer_cast<TADocumentTask>(task);
        if (document && !document->endUnderWay() && task->taskURL().toString(QUrl::FullyEncoded) == text)
            return task;
    }
    return {};
}

bool TATaskManager::uploadDocumentTask(const TATaskPtr& task)
{
    const auto document = std::dynamic_pointer_cast<TADocumentTask>(task);
    if (!document)
        return false;
    if (!isRegistered(task)) {
        qCInfo(lcTasks).noquote() << "task was not registered : " + describe(task);
        return false;
    }
    // Upload is queued only for a registered document; for anything else the method returns false
    // and queues nothing.
    m_taskQueue->async([document] { document->uploadDocument(); });
    return true;
}

TATaskPtr TATaskManager::findExistingTaskForTaskId(const QString& taskId) const
{
    for (const TATaskPtr& task : tasks())
        if (task->taskID() == taskId)
            return task;
    return {};
}

void TATaskManager::cancelTasksForSitename(const QString& sitename)
{
    // An empty site name would match every task without a URL, since sitename() is empty for
    // those.
    if (sitename.isEmpty())
        return;
    for (const TATaskPtr& task : tasks()) {
        if (task->sitename() != sitename)
            continue;
        if (const auto document = std::dynamic_pointer_cast<TADocumentTask>(task))
            letGoOfDocumentOfRemovedSite(document, sitename);
        else
            task->cancel();
    }
}

QList<TATaskPtr> TATaskManager::documentsOfSite(const QString& sitename) const
{
    QList<TATaskPtr> documents;
    // An empty site name gives an empty list.
    for (const TATaskPtr& task : tasks())
        if (task->type() == kDocumentTaskType && !sitename.isEmpty() && task->sitename() == sitename)
            documents.append(task);
    return documents;
}

void TATaskManager::letGoOfDocumentOfRemovedSite(const std::shared_ptr<TADocumentTask>& document, const QString& sitename)
{
    // Whatever becomes of the copy, nothing is given back to a server that is gone: no check-in, no
    // question whose "Yes" could send nothing. The task decides off this thread (the preferences
    // window's, as a rule): it looks at the editor, and its clean-up asks lsof whether an editor still
    // holds the copy; the task's own notifications tell the windows the outcome.
    const TaTaskStatus state = document->state();
    // Created or downloading documents have nothing edited yet and are cancelled on the global
    // queue; any other state is handed to the task as a site removal.
    if (state == TaTaskStatus::created || state == TaTaskStatus::downloading) {
        GlobalQueue::async([document] { document->cancel(); });
        return;
    }
    qCInfo(lcTasks).noquote() << "The site " + sitename + " of " + describe(document) + " is removed";
    document->userAct(TADocumentTask::UserAct::DeleteSite);
}

void TATaskManager::updateSitename(const QVariantMap& site, const QString& oldSitename)
{
    if (site.isEmpty() || oldSitename.isEmpty())
        return;
    const QString newSitename = site.value(QStringLiteral("Sitename")).toString();
    // The new name must parse as a URL with a host: a bare word has none, so the rename is
    // ignored.
    if (QUrl(newSitename).host().isEmpty())
        return;
    for (const TATaskPtr& task : tasks()) {
        if (task->sitename() == oldSitename)
            moveTaskToSite(task, oldSitename, newSitename);
    }
    // The alarm memory follows the rename, even when no task matched.
    alarmMemory()->renameSite(oldSitename, newSitename);
}

void TATaskManager::moveTaskToSite(const TATaskPtr& task, const QString& oldSitename, const QString& newSitename)
{
    task->setTaskURL(RuzeDerConfigurationManager::urlOfRenamedSite(task->taskURL(), oldSitename, newSitename));
    // The record follows, so that the task still names its site after a restart.
    task->serializeTask();
    qCInfo(lcTasks).noquote() << "Task " + task->taskID() + " moved from " + oldSitename + " to " + newSitename;
}

QList<TATaskPtr> TATaskManager::openDocuments() const
{
    QList<TATaskPtr> documents;
    for (const TATaskPtr& task : tasks()) {
        // Counted by type, then by the task's own editing or resumed answer.
        if (task->type() == kDocumentTaskType && (task->isEditing() || task->isResumed()))
            documents.append(task);
    }
    return documents;
}

void TATaskManager::cleanUpTasks()
{
    // Runs over a snapshot and removes nothing from the registry; the reentry guard of endTask()
    // is not used here.
    for (const TATaskPtr& task : tasks())
        cleanUpTask(task);
}

bool TATaskManager::shouldAskToCheckIn(const TATaskPtr& task) const
{
    if (!task)
        return false;
    const QVariantMap site = RuzeDerConfigurationManager::sharedConfigurationManager().siteWithName(task->sitename());
    // An unknown site or a missing AskForCheckin key gives false.
    return site.value(QStringLiteral("AskForCheckin")).toBool();
}

void TATaskManager::checkinQuestionAnswered(const QString& taskId, bool yes)
{
    const auto document = std::dynamic_pointer_cast<TADocumentTask>(findExistingTaskForTaskId(taskId));
    if (!document)
        return;
    // An unknown identifier or one that is not a document is ignored.
    document->userAct(yes ? TADocumentTask::UserAct::Yes : TADocumentTask::UserAct::No);
}

namespace {

QMutex& factoryMutex()
{
    // A function-local static, so it exists before any caller, even during static initialisation.
    static QMutex mutex;
    return mutex;
}

TATaskManager::TaskFactory& addressImportFactory()
{
    static TATaskManager::TaskFactory factory;
    return factory;
}

} // namespace

void TATaskManager::setAddressImportTaskFactory(TaskFactory factory)
{
    QMutexLocker lock(&factoryMutex());
    addressImportFactory() = std::move(factory);
}

// Chooses by the Module attribute; an unknown or missing module gives a null task and no log line.
TATaskPtr TATaskManager::taskForURL(const QUrl& url, const QVariantMap& attributes)
{
    const QString module = attributes.value(QStringLiteral("Module")).toString();
    if (module == QStringLiteral("Alarm")) {
        fetchAlarmsForTaskURL(url);
        return {};
    }
    if (module == QStringLiteral("VlDwa")) {
        // An open of a URL that a live document already has reuses that task, whose URL and
        // attributes are replaced with those of the new command.
        TATaskPtr task = sharedTaskManager().findExistingDocumentTaskFor(url);
        if (!task)
            task = std::make_shared<TADocumentTask>();
        task->setTaskURL(url);
        task->setAttributes(attributes);
        return task;
    }
    if (module == QStringLiteral("AddressImport")) {
        TaskFactory factory;
        {
            QMutexLocker lock(&factoryMutex());
            // Copied under the lock and called outside it, so a factory that sets another factory
            // cannot deadlock.
            factory = addressImportFactory();
        }
        if (factory) {
            TATaskPtr task = factory();
            task->setTaskURL(url);
            task->setAttributes(attributes);
            return task;
        }
        qCWarning(lcTasks).noquote() << "No task made: commands of module" << module << "are not handled by this version";
        return {};
    }
    return {};
}

// Notification handlers.

void TATaskManager::taskStarted(const Notification& notification)
{
    const TATaskPtr task = TATask::fromVariant(notification.object);
    if (!task)
        return;
    // The toaster is shown on the main thread; the notification may come from any thread.
    onMain([task] { TaskPresenter::instance()->showProgressToaster(task); });
}

void TATaskManager::taskChangedState(const Notification& notification)
{
    const TATaskPtr task = TATask::fromVariant(notification.object);
    if (!task)
        return;
    // A document whose end was undone takes up the opens that waited for that end.
    releaseWaitingOpens(task);
    const QString id = task->taskID();
    switch (task->state()) {
    case TaTaskStatus::downloading:
        // The label is built here on the posting thread, and only strings cross to the main
        // thread.
        onMain([id, label = transferLabel(task)] { TaskPresenter::instance()->setToasterDescription(id, label); });
        break;
    case TaTaskStatus::uploading:
        onMain([task, id, label = transferLabel(task)] {
            const auto presenter = TaskPresenter::instance();
            presenter->showProgressToaster(task);
            presenter->setToasterDescription(id, label);
        });
        break;
    case TaTaskStatus::editing:
        onMain([id] { TaskPresenter::instance()->hideToaster(id); });
        break;
    default:
        break;
    }
}

void TATaskManager::taskEnded(const Notification& notification)
{
    const TATaskPtr task = TATask::fromVariant(notification.object);
    if (!task) {
        qCWarning(lcTasks) << "Task end notification did not contain any task";
        return;
    }
    // A task that waits for the user ignores the end; nothing is retried for it.
    if (task->holdsEnd()) {
        qCInfo(lcTasks).noquote() << "Task waits for the user, not ended: " + describe(task);
        return;
    }
    // A transfer runs, or the last changes wait to be sent.
    const TaTaskStatus state = task->state();
    // A transfer or a pending last upload postpones the end: it is retried every 2000 ms, as long
    // as the task stays registered, until none of these holds.
    if (state == TaTaskStatus::downloading || state == TaTaskStatus::uploading || task->isUnderInvestigation()) {
        qCInfo(lcTasks).noquote() << "Postpone end task: " + describe(task);
        // The retry is armed on the main thread: a task queue or watcher thread that posted the
        // end may have no event loop to run a timer.
        const std::weak_ptr<TATask> weak = task;
        // A weak pointer, so the timer keeps no ended task alive; with m_mainContext as its
        // context the timer is dropped when that object is deleted.
        onMain([this, weak] {
            QTimer::singleShot(kPostponedEndMs, m_mainContext, [this, weak] { resendEndTaskNotification(weak); });
        });
        return;
    }
    const QString id = task->taskID();
    // The toaster is hidden even when the task is not ended below.
    onMain([id] { TaskPresenter::instance()->hideToaster(id); });
    // Tasks with an empty identifier or not in the registry are not ended.
    if (!id.isEmpty() && isRegistered(task)) {
        qCInfo(lcTasks).noquote() << "Ending task: " + describe(task);
        endTask(task);
    }
}

void TATaskManager::resendEndTaskNotification(const std::weak_ptr<TATask>& weak)
{
    const TATaskPtr task = weak.lock();
    // Posting the end again sends it back through taskEnded(), which checks the transfer state
    // afresh.
    if (task && isRegistered(task))
        NotificationCenter::defaultCenter().post(QString::fromLatin1(TaskNotifications::kTaskEnded), task->toVariant());
}

void TATaskManager::taskCancelled(const Notification& notification)
{
    const TATaskPtr task = TATask::fromVariant(notification.object);
    if (!task)
        return;
    qCInfo(lcTasks).noquote() << "***** Cancelling task: " + describe(task);
    const QString id = task->taskID();
    // Every toaster of the task goes with it: progress, resume and failed-upload.
    onMain([id] {
        for (const QString& key : { id, TaskPresenter::resumeToasterKey(id), TaskPresenter::uploadFailedToasterKey(id) })
            TaskPresenter::instance()->hideToaster(key);
    });
    // Only a registered task gets the end notification, which then ends it through taskEnded().
    if (isRegistered(task))
        NotificationCenter::defaultCenter().post(QString::fromLatin1(TaskNotifications::kTaskEnded), task->toVariant());
}

void TATaskManager::newVersion(const Notification& notification)
{
    const QVariantMap info = notification.userInfo;
    onMain([this, info] {
        // A notice without type, message and address is ignored and leaves the next one its turn.
        if (m_newVersionShown || info.size() < 3)
            return;
        m_newVersionShown = true;
        TaskPresenter::instance()->showNewVersionToaster(info.value(QStringLiteral("Type")).toInt(),
                                                         info.value(QStringLiteral("Message")).toString(),
                                                         info.value(QStringLiteral("Url")).toString());
    });
}

void TATaskManager::taskProgressChanged(const Notification& notification)
{
    const QString id = notification.userInfo.value(QStringLiteral("TaskId")).toString();
    // A missing percent reads as 0.0.
    const double percent = notification.userInfo.value(QStringLiteral("ProgressPercent")).toDouble();
    if (id.isEmpty())
        return;
    onMain([id, percent] { TaskPresenter::instance()->setToasterProgress(id, percent); });
}

void TATaskManager::addressImportTaskStarted(const Notification& notification)
{
    const TATaskPtr task = TATask::fromVariant(notification.object);
    if (!task)
        return;
    onMain([task] { TaskPresenter::instance()->showAddressUploadToaster(task); });
}

void TATaskManager::addressImportTaskCompleted(const Notification& notification)
{
    const TATaskPtr task = TATask::fromVariant(notification.object);
    if (!task)
        return;
    // Ended directly, without the transfer and hold checks of taskEnded(); the toaster is hidden
    // afterwards.
    endTask(task);
    const QString id = task->taskID();
    onMain([id] { TaskPresenter::instance()->hideToaster(id); });
}
