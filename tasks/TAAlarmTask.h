#pragma once

#include "TATask.h"

#include <QDateTime>
#include <QMutex>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class WallClockTimer;

// One appointment alarm reported by the CRM server for a site (task type 2). It waits for the alarm
// time with a one-shot timer on the main thread, then asks the task manager to show the alarm
// toaster. It can be postponed, re-timed and cancelled. Its record is written to the task folder, but
// a saved alarm task is never taken up again after a restart.
//
// Time comes from Clock::instance(); every alarm timer is armed on the main thread. Thread safety:
// any member may be called from any thread.
class TAAlarmTask : public TATask {
public:
    static constexpr qint32 kType = 2;

    // A task for `alarmDictionary` (an alarm record of the communication center): its "AlarmTime"
    // (when a date) becomes alarmDate(). State `created`.
    static std::shared_ptr<TAAlarmTask> withAlarmDictionary(const std::optional<QVariantMap>& alarmDictionary);
    // A task read back from its record: the base keys, "AlarmDictionary" and "AlarmDate".
    static std::shared_ptr<TAAlarmTask> withPropertyList(const QVariantMap& propertyList);

    ~TAAlarmTask() override;

    std::optional<QVariantMap> alarmDict() const;
    void setAlarmDict(const std::optional<QVariantMap>& alarmDict);
    std::optional<QDateTime> alarmDate() const;
    void setAlarmDate(const std::optional<QDateTime>& alarmDate);

    // Whether an alarm timer is armed and waiting (main thread).
    bool hasArmedTimer() const;

    // From state `created` only: a future alarm time arms the timer (state `editing`, record
    // written); a past one with a future "EndDate" fires at once (state `editing`, record written);
    // anything else ends the task through the task manager, leaving no record.
    void start() override;

    // Snoozes: the alarm comes again `seconds` from now; the record is rewritten and the old timer
    // never fires. The state does not change. The task manager remembers the snooze with the server's
    // alarm time (TATaskManager::alarmSnoozed()).
    void postponeAlarmtime(double seconds);

    // Re-arms the timer for a changed alarmDate() (which must be set) and rewrites the record.
    void updateTask();

    // Stops the timer, closes the task's toaster and ends the task through the task manager.
    void cancel() override;
    // Stops the timer.
    void end() override;
    // Writes "task.plist": "Attributes", "TaskId", "State", "Type", "CreatedDate", "AlarmDate",
    // "TaskURL", "AlarmDictionary" (a missing date, URL or alarm record is left out).
    void serializeTask() override;

    // "<ALARMTASK_ALARM>: <TaskName> - <AppointmentText> (<alarm date, UTC>)", with "<No type>",
    // "<No desc>" and "<No date>" for missing values.
    QString description() const override;

private:
    TAAlarmTask();
    explicit TAAlarmTask(const QVariantMap& propertyList);

    // Replaces any armed timer by one for `date` (nothing for an unset date). The old timer is
    // disarmed at once, the new one is armed on the main thread. `logFiring` adds the debug line.
    void rearm(const std::optional<QDateTime>& date, bool logFiring);
    void disarm();

    mutable QMutex m_alarmMutex;
    std::optional<QVariantMap> m_alarmDict;
    std::optional<QDateTime> m_alarmDate;

    // Each arming and disarming takes a new generation; a timer fires only while its generation is
    // the current one, so a replaced timer never fires even before the main thread has stopped it.
    std::atomic<quint64> m_timerGeneration { 0 };
    // Touched on the main thread only.
    std::unique_ptr<WallClockTimer> m_alarmTimer;
};
