/*
 * Holds an alarm task's date and alarm dictionary and turns them into a main-thread wall-clock
 * timer that has the task manager fire the alarm. One mutex guards the date and the dictionary,
 * because start(), updateTask() and the alarm-check queue reach them from different threads. Every
 * rearm() or disarm() bumps a generation counter. The queued work and the timer callbacks they
 * post check that counter, so only the latest request creates, keeps or fires a timer, and stale
 * work does nothing. serializeTask() writes the task's record, with the date and the dictionary,
 * after each change of state or date.
 */
#include "TAAlarmTask.h"

#include "Clock.h"
#include "MainQueue.h"
#include "RecordValues.h"
#include "TATaskManager.h"
#include "TaskPresenter.h"
#include "TasksLog.h"
#include "WallClockTimer.h"

#include <QMutexLocker>

namespace {

// False when there is no date, and for a date now or in the past. msecsTo counts from now to the
// date: a date 5 s ahead gives 5000.
bool isInTheFuture(const std::optional<QDateTime>& date)
{
    return date && Clock::instance().now().msecsTo(*date) > 0;
}

} // namespace

// The alarm date comes from the dictionary's AlarmTime. With no dictionary, both the date and the
// dictionary stay empty.
std::shared_ptr<TAAlarmTask> TAAlarmTask::withAlarmDictionary(const std::optional<QVariantMap>& alarmDictionary)
{
    std::shared_ptr<TAAlarmTask> task(new TAAlarmTask);
    if (alarmDictionary)
        task->m_alarmDate = RecordValues::date(alarmDictionary->value(QStringLiteral("AlarmTime")));
    task->m_alarmDict = alarmDictionary;
    return task;
}

std::shared_ptr<TAAlarmTask> TAAlarmTask::withPropertyList(const QVariantMap& propertyList)
{
    return std::shared_ptr<TAAlarmTask>(new TAAlarmTask(propertyList));
}

TAAlarmTask::TAAlarmTask()
{
    setType(kType);
}

TAAlarmTask::TAAlarmTask(const QVariantMap& propertyList)
    : TATask(propertyList)
{
    const QVariant dictionary = propertyList.value(QStringLiteral("AlarmDictionary"));
    // Kept only when the value is a map; a value of any other type leaves the dictionary empty.
    if (dictionary.typeId() == QMetaType::QVariantMap)
        m_alarmDict = dictionary.toMap();
    m_alarmDate = RecordValues::date(propertyList.value(QStringLiteral("AlarmDate")));
    setType(kType);
}

TAAlarmTask::~TAAlarmTask() = default;

std::optional<QVariantMap> TAAlarmTask::alarmDict() const
{
    QMutexLocker lock(&m_alarmMutex);
    return m_alarmDict;
}

void TAAlarmTask::setAlarmDict(const std::optional<QVariantMap>& alarmDict)
{
    QMutexLocker lock(&m_alarmMutex);
    m_alarmDict = alarmDict;
}

std::optional<QDateTime> TAAlarmTask::alarmDate() const
{
    QMutexLocker lock(&m_alarmMutex);
    return m_alarmDate;
}

void TAAlarmTask::setAlarmDate(const std::optional<QDateTime>& alarmDate)
{
    QMutexLocker lock(&m_alarmMutex);
    // Stored in UTC, so dates that are serialized and compared share one time spec.
    m_alarmDate = alarmDate ? std::optional<QDateTime>(alarmDate->toUTC()) : std::nullopt;
}

bool TAAlarmTask::hasArmedTimer() const
{
    // Read without the lock: within this file, m_alarmTimer is set and reset only in work run on
    // the main queue.
    return m_alarmTimer && m_alarmTimer->isActive();
}

void TAAlarmTask::start()
{
    // Cancelled while the start waited on the task queue: no timer, no record.
    if (state() != TaTaskStatus::created || isEnding())
        return;
    VLOG(lcTasks).noquote() << "AlarmTask starting: " + description();
    TATaskManager& manager = TATaskManager::sharedTaskManager();
    // There are three outcomes. A future alarm date arms a timer. A passed date whose appointment
    // EndDate is still ahead fires at once. Otherwise the task ends. With the alarm at 10:00, the
    // end at 11:00 and now at 10:30, the second case applies.
    if (isInTheFuture(alarmDate())) {
        VLOG(lcTasks).noquote() << "AlarmTask in the future: " + description();
        setState(TaTaskStatus::editing);
        serializeTask();
        rearm(alarmDate(), true);
        return;
    }
    const std::optional<QVariantMap> alarm = alarmDict();
    if (alarm && isInTheFuture(RecordValues::date(alarm->value(QStringLiteral("EndDate"))))) {
        VLOG(lcTasks).noquote() << "AlarmTask alarm time passed but appointment still active. Firing now: " + description();
        setState(TaTaskStatus::editing);
        serializeTask();
        manager.fireAlarmTask(shared_from_this());
        return;
    }
    VLOG(lcTasks).noquote() << "AlarmTask in the past. Ending: " + description();
    manager.endTask(shared_from_this());
}

void TAAlarmTask::postponeAlarmtime(double seconds)
{
    // The old timer is dropped first, so it cannot fire while the new date is set.
    disarm();
    // Seconds become milliseconds: 300.0 gives a date 300000 ms from now.
    const QDateTime date = Clock::instance().now().addMSecs(static_cast<qint64>(seconds * 1000.0));
    setAlarmDate(date);
    // Remembered, so that the next poll, or a task made anew after a cancel or a restart, keeps it.
    TATaskManager::sharedTaskManager().alarmSnoozed(*this, date);
    serializeTask();
    rearm(date, false);
}

void TAAlarmTask::updateTask()
{
    // The update may come from the alarm-check queue, whose thread has no event loop; rearm() puts
    // the timer on the main thread whatever the caller.
    rearm(alarmDate(), false);
    serializeTask();
}

void TAAlarmTask::cancel()
{
    const QString id = taskID();
    qCInfo(lcTasks).noquote() << "Cancel Task " + id;
    disarm();
    // Only the ID is captured, so the queued call holds no reference to the task.
    MainQueue::post([id] { TaskPresenter::instance()->hideToaster(id); });
    TATaskManager::sharedTaskManager().endTask(shared_from_this());
}

void TAAlarmTask::end()
{
    disarm();
}

void TAAlarmTask::serializeTask()
{
    QVariantMap record;
    // Always written, also when empty: a record without it is not read back as a whole.
    record.insert(QStringLiteral("Attributes"), attributes());
    record.insert(QStringLiteral("TaskId"), taskID());
    record.insert(QStringLiteral("State"), qint64(rawValue(state())));
    record.insert(QStringLiteral("Type"), qint64(type()));
    record.insert(QStringLiteral("CreatedDate"), createdDate());
    if (const auto date = alarmDate())
        record.insert(QStringLiteral("AlarmDate"), *date);
    const QUrl url = taskURL();
    if (!url.isEmpty())
        record.insert(QStringLiteral("TaskURL"), url.toString(QUrl::FullyEncoded));
    if (const auto alarm = alarmDict())
        record.insert(QStringLiteral("AlarmDictionary"), *alarm);
    writeTaskRecord(record, QStringLiteral("Could not create the application support directory. Reason: "),
                    QStringLiteral("Writing serialized property list failed: "));
}

QString TAAlarmTask::description() const
{
    const std::optional<QVariantMap> alarm = alarmDict();
    // No dictionary, or a key missing from it, gives the placeholder; a key that is present is
    // converted with toString().
    const auto text = [&alarm](const char* key, const char* missing) {
        return alarm && alarm->contains(QLatin1String(key)) ? alarm->value(QLatin1String(key)).toString()
                                                            : QString::fromLatin1(missing);
    };
    const std::optional<QDateTime> date = alarmDate();
    // Formatted in UTC, so the literal +0000 suffix matches the time shown.
    const QString dateText = date ? date->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))
                                  : QStringLiteral("<No date>");
    return qtTrId("ALARMTASK_ALARM") + QStringLiteral(": ") + text("TaskName", "<No type>") + QStringLiteral(" - ")
        + text("AppointmentText", "<No desc>") + QStringLiteral(" (") + dateText + QStringLiteral(")");
}

void TAAlarmTask::rearm(const std::optional<QDateTime>& date, bool logFiring)
{
    // Bumped even when nothing gets armed, so a null date or an ending task also voids any timer
    // queued or armed earlier.
    const quint64 generation = ++m_timerGeneration;
    if (!date || isEnding())
        return;
    const std::weak_ptr<TATask> weak = weak_from_this();
    const QDateTime fireDate = *date;
    // The weak pointer keeps the queued work from holding the task alive; a task that is gone or
    // superseded by the time the work runs arms nothing.
    MainQueue::post([weak, generation, fireDate, logFiring] {
        auto task = std::static_pointer_cast<TAAlarmTask>(weak.lock());
        if (!task || task->m_timerGeneration.load() != generation || task->isEnding())
            return;
        // Assigning destroys any earlier timer. The callback checks the generation again, because
        // a later disarm or rearm bumps it before its own work reaches the main queue.
        task->m_alarmTimer = std::make_unique<WallClockTimer>(fireDate, [weak, generation, logFiring] {
            auto self = std::static_pointer_cast<TAAlarmTask>(weak.lock());
            if (!self || self->m_timerGeneration.load() != generation)
                return;
            if (logFiring) {
                VLOG(lcTasks).noquote() << "AlarmTask firing: " + self->description();
            }
            TATaskManager::sharedTaskManager().fireAlarmTask(self);
        });
    });
}

void TAAlarmTask::disarm()
{
    // Bumped at once, so a timer that fires before the drop runs already sees a stale generation
    // and does nothing.
    const quint64 generation = ++m_timerGeneration;
    const std::weak_ptr<TATask> weak = weak_from_this();
    const auto drop = [weak, generation] {
        auto task = std::static_pointer_cast<TAAlarmTask>(weak.lock());
        if (task && task->m_timerGeneration.load() == generation)
            task->m_alarmTimer.reset();
    };
    // On the main queue the timer is dropped at once; elsewhere the drop is posted, since the
    // timer lives on the main thread. If a rearm follows, it bumps the generation again, and this
    // drop then leaves the new timer alone.
    if (MainQueue::isCurrent())
        drop();
    else
        MainQueue::post(drop);
}
