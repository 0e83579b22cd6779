// The task manager's alarm side: per-site alarm polls and the alarm tasks they make.
#include "TATaskManager.h"

#include "AlarmMemory.h"
#include "Clock.h"
#include "NotificationCenter.h"
#include "RecordValues.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "TAAlarmTask.h"
#include "TaskNotifications.h"
#include "TaskPresenter.h"
#include "TasksLog.h"

#include <QMutexLocker>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <limits>
#include <typeinfo>

void TATaskManager::registerCheckAlarmTimerForSite(const QVariantMap& site)
{
    // The site record captured here is the one handed to every later poll of this timer;
    // timedCheckAlarmsForSite re-reads the stored record by name, so only "Sitename" needs to stay
    // right. For example, a "PollingInterval" of 15 gives 900000 ms, while 40000 minutes
    // (2400000000 ms) is cut to 2147483647 ms.
    const QString sitename = site.value(QStringLiteral("Sitename")).toString();
    const qint64 minutes = site.value(QStringLiteral("PollingInterval")).toLongLong();
    // A zero or negative interval would poll the server as fast as the timer can go.
    if (sitename.isEmpty() || minutes <= 0)
        return;
    // QTimer counts in int milliseconds; longer intervals are cut to the longest it can hold.
    const qint64 milliseconds = std::min<qint64>(minutes * 60 * 1000, std::numeric_limits<int>::max());
    onMain([this, site, sitename, milliseconds] {
        // The presence check runs on the main thread, inside the queued work, so two registrations
        // for the same name from different threads still arm only one timer.
        if (m_checkAlarmTimers.contains(sitename))
            return;
        auto* timer = new QTimer;
        timer->setInterval(static_cast<int>(milliseconds));
        // The timer is the connection's context, so the handler goes with the timer. The timer has
        // no parent and is held only through m_checkAlarmTimers, which dropAlarmTimer empties.
        QObject::connect(timer, &QTimer::timeout, timer, [this, site] { timedCheckAlarmsForSite(site); });
        m_checkAlarmTimers.insert(sitename, timer);
        timer->start();
    });
}

void TATaskManager::removeAlarmTimerForSitename(const QString& sitename)
{
    if (sitename.isEmpty())
        return;
    onMain([this, sitename] { dropAlarmTimer(sitename); });
}

void TATaskManager::dropAlarmTimer(const QString& sitename)
{
    // take() removes the entry first, so a later registration of the same name arms a fresh timer.
    // deleteLater is needed because this also runs from the timer's own timeout handler (a site
    // that is no longer configured), where deleting at once would destroy the signal's sender.
    if (QTimer* timer = m_checkAlarmTimers.take(sitename)) {
        timer->stop();
        timer->deleteLater();
    }
}

int TATaskManager::checkAlarmTimerIntervalForSitename(const QString& sitename) const
{
    // Reads m_checkAlarmTimers without a lock, which only holds on the main thread.
    const QTimer* timer = m_checkAlarmTimers.value(sitename);
    return timer ? timer->interval() : 0;
}

void TATaskManager::makeTasksFromAlarmArray(const QList<QVariantMap>& alarms, const QString& sitename)
{
    TATaskManager& manager = sharedTaskManager();
    {
        QMutexLocker lock(&manager.m_alarmsCheckedMutex);
        // The fetch time is stamped before the tasks are made, and also when the site turns out
        // not to be configured. A poll within half an interval of this stamp is skipped.
        manager.m_alarmsCheckedAt.insert(sitename, Clock::instance().now());
    }
    manager.makeAlarmTasksForSite(alarms, sitename);
}

void TATaskManager::makeAlarmTasksForSite(const QList<QVariantMap>& alarms, const QString& sitename)
{
    const QVariantMap site = RuzeDerConfigurationManager::sharedConfigurationManager().siteWithName(sitename);
    if (site.isEmpty()) {
        qCWarning(lcTasks).noquote() << "No alarm tasks made: the site" << sitename << "is not configured";
        return;
    }
    // Every alarm of the fetch gets the site's "ServiceURL" as its task URL, whatever the alarm
    // record says.
    const QUrl taskURL(site.value(QStringLiteral("ServiceURL")).toString());
    for (const QVariantMap& alarm : alarms)
        alarmTaskWithAlarmDictionary(alarm, taskURL, site);
}

QDateTime TATaskManager::alarmsCheckedAt(const QString& sitename) const
{
    QMutexLocker lock(&m_alarmsCheckedMutex);
    // A site that was never checked gives a default, invalid QDateTime, so its polls are never
    // skipped.
    return m_alarmsCheckedAt.value(sitename);
}

void TATaskManager::makeTasksFromAlarmArray(const QList<QVariantMap>& alarms, const QUrl& taskURL)
{
    // This variant leaves m_alarmsCheckedAt alone, so a command's fetch does not put off the
    // site's next poll.
    const QString sitename = RuzeDerConfigurationManager::siteNameForURL(taskURL);
    const QVariantMap site = RuzeDerConfigurationManager::sharedConfigurationManager().siteWithName(sitename);
    if (site.isEmpty()) {
        qCWarning(lcTasks).noquote() << "No alarm tasks made: the site" << sitename << "is not configured";
        return;
    }
    TATaskManager& manager = sharedTaskManager();
    for (const QVariantMap& alarm : alarms)
        manager.alarmTaskWithAlarmDictionary(alarm, taskURL, site);
}

void TATaskManager::alarmTaskWithAlarmDictionary(const QVariantMap& alarm, const QUrl& taskURL,
                                                 const QVariantMap& site)
{
    // The lock is held from look-up to registration, so concurrent polls cannot both miss an
    // existing task and register the same alarm twice.
    QMutexLocker lock(&m_alarmMutex);
    const std::shared_ptr<AlarmMemory> memory = alarmMemory();
    const QString sitename = RuzeDerConfigurationManager::siteNameForURL(taskURL);
    // The ended check comes first, so an ended alarm is left alone even when a task for it is
    // still registered.
    if (memory->isEnded(sitename, alarm))
        return;
    const std::optional<QDateTime> time = RecordValues::date(alarm.value(QStringLiteral("AlarmTime")));
    if (const std::shared_ptr<TAAlarmTask> existing = findExistingAlarmTaskFor(taskURL, alarm)) {
        // Compared with the time the server gave the task, not with the task's own time: a snoozed
        // task keeps its time until the server moves the alarm.
        const std::optional<QVariantMap> known = existing->alarmDict();
        const std::optional<QDateTime> knownTime =
            known ? RecordValues::date(known->value(QStringLiteral("AlarmTime"))) : std::nullopt;
        // For example, the server says 10:00 and the user snoozed to 10:15. A poll reporting 10:00
        // again keeps 10:15; a poll reporting 10:30 sets 10:30 and replaces the stored record, and
        // with it the snooze. A record without a readable "AlarmTime" changes nothing.
        if (time && time != knownTime) {
            existing->setAlarmDate(time);
            existing->setAlarmDict(alarm);
            existing->updateTask();
        }
        return;
    }
    if (!alarm.contains(QStringLiteral("AlarmTime")))
        return;
    const std::shared_ptr<TAAlarmTask> task = TAAlarmTask::withAlarmDictionary(alarm);
    task->setTaskURL(taskURL);
    task->setAttributes(site);
    // A new alarm whose "AlarmTime" is present but gives no date is dropped after the task is
    // built, before anything is armed or registered.
    if (!task->alarmDate())
        return;
    // A remembered snooze wins over the server's time for a new task, for instance after a restart
    // or after the earlier task was cancelled.
    if (const std::optional<QDateTime> until = memory->snoozedUntil(sitename, alarm))
        task->setAlarmDate(until);
    // The poll is armed before registration; for a site that already has a timer, this does
    // nothing.
    registerCheckAlarmTimerForSite(site);
    registerTask(task);
}

std::shared_ptr<TAAlarmTask> TATaskManager::findExistingAlarmTaskFor(const QUrl& taskURL, const QVariantMap& alarm) const
{
    const std::optional<qint64> id = AlarmMemory::appointmentId(alarm);
    // An alarm without an integer "AppointmentId", or an empty task URL, never matches an existing
    // task.
    if (taskURL.isEmpty() || !id)
        return {};
    const QString service = TATask::serviceURLStringForURL(taskURL);
    // The walk uses the snapshot from tasks(), so the registry lock is not held while alarm
    // records are read.
    for (const TATaskPtr& task : tasks()) {
        // dynamic_pointer_cast also accepts subclasses of TAAlarmTask, unlike the exact typeid
        // test in cancelAlarmTasksForSitename.
        const auto alarmTask = std::dynamic_pointer_cast<TAAlarmTask>(task);
        if (!alarmTask || alarmTask->serviceURL() != service)
            continue;
        const std::optional<QVariantMap> record = alarmTask->alarmDict();
        if (record && AlarmMemory::appointmentId(*record) == id)
            return alarmTask;
    }
    return {};
}

void TATaskManager::fireAlarmTask(const TATaskPtr& task)
{
    if (!task)
        return;
    VLOG(lcTasks).noquote() << "Alarm task fired: " + task->description();
    onMain([this, task] {
        // Registration is checked on the main thread, at the moment of showing, so a task that
        // ended after firing gets no toaster.
        if (isRegistered(task))
            TaskPresenter::instance()->showAlarmToaster(task);
    });
}

void TATaskManager::cancelAlarmTasksForSitename(const QString& sitename)
{
    if (sitename.isEmpty())
        return;
    for (const TATaskPtr& task : tasks()) {
        const TATask& object = *task;
        // Only objects exactly of type TAAlarmTask are cancelled. An alarm whose toaster is on
        // screen stays, so the user can still answer it.
        if (typeid(object) == typeid(TAAlarmTask) && task->sitename() == sitename
            && !alarmToastForTaskIdIsVisible(task->taskID()))
            task->cancel();
    }
}

bool TATaskManager::alarmToastForTaskIdIsVisible(const QString& taskId) const
{
    return TaskPresenter::instance()->isToasterShown(taskId);
}

void TATaskManager::alarmEndedByUser(const std::shared_ptr<TAAlarmTask>& task)
{
    if (!task)
        return;
    // A task without an alarm record is not remembered, but its end is still posted.
    if (const std::optional<QVariantMap> alarm = task->alarmDict())
        alarmMemory()->rememberEnded(task->sitename(), *alarm);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(TaskNotifications::kTaskEnded), task->toVariant());
}

void TATaskManager::alarmSnoozed(const TAAlarmTask& task, const QDateTime& until)
{
    // Only the memory is written; the task's own alarm date is not changed here.
    if (const std::optional<QVariantMap> alarm = task.alarmDict())
        alarmMemory()->rememberSnooze(task.sitename(), *alarm, until);
}

void TATaskManager::forgetAlarmsOfSite(const QVariantMap& site)
{
    const QString sitename = site.value(QStringLiteral("Sitename")).toString();
    if (sitename.isEmpty())
        return;
    // Alarms are known by the site name of their task address, the site's service address; a record
    // whose names disagree loses the entries under each. The caller's record may lack the address.
    QSet<QString> names { sitename };
    const QVariantMap stored = RuzeDerConfigurationManager::sharedConfigurationManager().siteWithName(sitename);
    // For example, a record named "A" whose service address maps to "B" loses the entries under
    // both "A" and "B"; the stored record may add a third name.
    for (const QVariantMap& record : { site, stored }) {
        const QUrl service(record.value(QStringLiteral("ServiceURL")).toString());
        names.insert(RuzeDerConfigurationManager::siteNameForURL(service));
    }
    const std::shared_ptr<AlarmMemory> memory = alarmMemory();
    for (const QString& name : std::as_const(names))
        memory->forgetSite(name);
}

void TATaskManager::timedCheckAlarmsForSite(const QVariantMap& site)
{
    const QString sitename = site.value(QStringLiteral("Sitename")).toString();
    // The site is looked up by the name from the arming record: the stored record carries the
    // current interval and ticket.
    const QVariantMap current = RuzeDerConfigurationManager::sharedConfigurationManager().siteWithName(sitename);
    if (current.isEmpty()) {
        // The site is gone: its poll stops itself.
        dropAlarmTimer(sitename);
        return;
    }
    // An alarm check fetched them a moment ago: asking again would only repeat its answer. The poll
    // comes back one interval later.
    const qint64 intervalSeconds = current.value(QStringLiteral("PollingInterval")).toLongLong() * 60;
    const QDateTime checked = alarmsCheckedAt(sitename);
    const qint64 sinceCheck = checked.isValid() ? checked.secsTo(Clock::instance().now()) : -1;
    // For example, with a "PollingInterval" of 10 the window is 600 / 2 = 300 s: a check 200 s ago
    // skips this poll, one 400 s ago does not. A check time in the future gives a negative gap,
    // and the poll goes ahead.
    if (sinceCheck >= 0 && sinceCheck < intervalSeconds / 2) {
        VLOG(lcTasks).noquote() << "Alarm poll of" << sitename << "skipped: a check fetched its alarms"
                                << sinceCheck << "s ago";
        return;
    }
    // The stored record, not the one the timer was armed with: its ticket may have been renewed since.
    const std::optional<QList<QVariantMap>> alarms =
        RuzeDerCommunicationCenter::sharedCommunicationCenter().getAlarmsForSite(current);
    // A failed fetch makes nothing and leaves the check time alone; the timer tries again one
    // interval later.
    if (alarms)
        makeAlarmTasksForSite(*alarms, sitename);
}

void TATaskManager::fetchAlarmsForTaskURL(const QUrl& url)
{
    const std::optional<QList<QVariantMap>> alarms =
        RuzeDerCommunicationCenter::sharedCommunicationCenter().getAlarmsForTaskURL(url);
    // The fetch goes through the URL-based variant, so tasks keep the command's URL, and the
    // site's poll schedule is not moved.
    if (alarms)
        makeTasksFromAlarmArray(*alarms, url);
}
