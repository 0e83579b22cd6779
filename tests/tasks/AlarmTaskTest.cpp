/*
 * Unit tests of the alarm task against the engine's manual clock, with no server. Tasks built from
 * alarm maps are registered with the fixture's manager, which starts them. `advance()` moves the
 * clock and fires due `WallClockTimer`s. `record()` reads back the `task.plist` a task writes. The
 * tests cover firing at the alarm time, a cancel before start, late alarms judged against the
 * appointment's end, postponing, updates from other threads, far alarms reached in steps, the
 * description text and a round trip through the saved record.
 */
#include "TaskTestSupport.h"

#include "GlobalQueue.h"
#include "ManualClock.h"
#include "PropertyList.h"
#include "TAAlarmTask.h"
#include "TestSupport.h"
#include "WallClockTimer.h"

#include <QFileInfo>
#include <QSemaphore>

#include <gtest/gtest.h>

namespace {

// The task URL given to every alarm task `startAlarm` makes; the round-trip test adds
// `?Module=Alarm` to it.
const QString kService = "https://crm.example.test/Services/RodoRod2.svc";

class AlarmTask : public TaskEngineTest {
protected:
    QDateTime now() const { return m_clock.now(); }

    // An alarm task for an alarm at `alarmTime`, registered and started by the manager.
    std::shared_ptr<TAAlarmTask> startAlarm(std::optional<QDateTime> alarmTime, std::optional<QDateTime> endDate = {})
    {
        QVariantMap alarm { { "AppointmentId", qint64(31) }, { "TaskName", "Meeting" }, { "AppointmentText", "Budget" } };
        // An absent date leaves its key out instead of storing a null; the late-alarm cases rely
        // on this to model an appointment without an end date.
        if (alarmTime)
            alarm.insert("AlarmTime", *alarmTime);
        if (endDate)
            alarm.insert("EndDate", *endDate);
        auto task = TAAlarmTask::withAlarmDictionary(alarm);
        task->setTaskURL(QUrl(kService));
        m_manager->registerTask(task);
        return task;
    }

    // Moves the clock and lets due timers fire.
    void advance(qint64 seconds)
    {
        // Settling first lets a timer the task arms asynchronously exist before the clock moves;
        // settling afterwards lets the work a fire queues, such as the toaster, finish.
        settle();
        m_clock.advance(seconds);
        WallClockTimer::checkAll();
        settle();
    }

    QVariantMap record(const std::shared_ptr<TAAlarmTask>& task) const
    {
        // An empty map when the record file is missing or unreadable, so lookups give invalid
        // values instead of failing.
        const auto value = PropertyList::read(task->taskPath() + "/task.plist");
        return value ? value->toMap() : QVariantMap();
    }
};

TEST_F(AlarmTask, AFutureAlarmWaitsSavedAndFiresAtItsTime)
{
    const auto task = startAlarm(now().addSecs(600));
    settle();
    EXPECT_EQ(task->state(), TaTaskStatus::editing);
    const QVariantMap saved = record(task);
    EXPECT_EQ(saved.value("AlarmDate").toDateTime(), now().addSecs(600));
    EXPECT_EQ(saved.value("AlarmDictionary").toMap().value("AppointmentId").toLongLong(), 31);
    // 3 is the number the record stores for the editing state checked just above.
    EXPECT_EQ(saved.value("State").toLongLong(), 3);
    EXPECT_TRUE(task->hasArmedTimer());

    // 599 seconds stops one second short of the alarm; the extra second lands exactly on it.
    advance(599);
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 0);
    advance(1);
    EXPECT_EQ(m_presenter->count("showAlarmToaster", task->taskID()), 1);
    EXPECT_TRUE(m_manager->isRegistered(task));
    EXPECT_FALSE(task->hasArmedTimer());

    // A second start changes nothing.
    task->start();
    settle();
    EXPECT_EQ(task->state(), TaTaskStatus::editing);
    // The clock now stands at the old alarm time, so the date equals now and no new timer is
    // armed.
    EXPECT_EQ(task->alarmDate(), now());
    advance(3600);
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 1);
}

TEST_F(AlarmTask, CancelledBeforeItsStartArmsAndWritesNothing)
{
    // The task queue is busy while the alarm is registered and cancelled.
    auto release = std::make_shared<QSemaphore>();
    // Blocks the task queue on the semaphore, so the start that registration queues cannot run
    // before `cancel()`; releasing it lets the queued work run in order.
    m_manager->taskQueue().async([release] { release->acquire(); });
    const auto task = startAlarm(now().addSecs(600));
    task->cancel();
    release->release();
    settle();
    EXPECT_FALSE(task->hasArmedTimer());
    EXPECT_FALSE(QFileInfo::exists(task->taskPath()));
    EXPECT_FALSE(m_manager->isRegistered(task));
    // A late record write from another thread (the tasks window's organisation names) makes nothing.
    task->serializeTask();
    EXPECT_FALSE(QFileInfo::exists(task->taskPath()));
    advance(600);
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 0);
}

// One late-alarm case: when the alarm and the optional appointment end lie relative to the start,
// and whether the alarm shows at once.
struct LateCase {
    const char* name;
    qint64 alarmOffset;              // seconds from now
    std::optional<qint64> endOffset; // seconds from now
    bool fires;
};

class LateAlarm : public AlarmTask, public testing::WithParamInterface<LateCase> {};

// An alarm at or before now either fires on start, stays registered and writes its record, or ends
// without leaving a folder.
TEST_P(LateAlarm, FiresAtOnceWhileTheAppointmentRunsElseEnds)
{
    const LateCase& c = GetParam();
    const auto task = startAlarm(now().addSecs(c.alarmOffset),
                                 c.endOffset ? std::optional<QDateTime>(now().addSecs(*c.endOffset)) : std::nullopt);
    settle();
    if (c.fires) {
        EXPECT_EQ(task->state(), TaTaskStatus::editing);
        EXPECT_EQ(m_presenter->count("showAlarmToaster", task->taskID()), 1);
        EXPECT_TRUE(QFileInfo::exists(task->taskPath() + "/task.plist"));
        EXPECT_TRUE(m_manager->isRegistered(task));
    } else {
        EXPECT_EQ(m_presenter->count("showAlarmToaster"), 0);
        EXPECT_FALSE(QFileInfo::exists(task->taskPath()));
        EXPECT_FALSE(m_manager->isRegistered(task));
    }
}

// Only an end date still ahead lets a due alarm fire. For example, the case with offset 0 and end
// 3600 fires, while offset 0 with no end date and −3600 with end −60 both end silently.
INSTANTIATE_TEST_SUITE_P(Alarms, LateAlarm, testing::Values(
    LateCase { "PastWhileAppointmentRuns", -60, 3600, true },
    LateCase { "ExactlyNowCountsAsPast", 0, 3600, true },
    LateCase { "ExactlyNowWithoutEndDate", 0, std::nullopt, false },
    LateCase { "PastWithoutEndDate", -60, std::nullopt, false },
    LateCase { "PastAfterTheAppointment", -3600, -60, false }),
    [](const testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

TEST_F(AlarmTask, PostponeRewritesTheRecordAndTheOldTimerNeverFires)
{
    const auto task = startAlarm(now().addSecs(100));
    settle();
    // 300 seconds from the current clock, which has not moved, so the old time of 100 seconds must
    // not fire.
    task->postponeAlarmtime(300.0);
    EXPECT_EQ(task->alarmDate(), now().addSecs(300));
    EXPECT_EQ(record(task).value("AlarmDate").toDateTime(), now().addSecs(300));
    EXPECT_EQ(task->state(), TaTaskStatus::editing);

    advance(100);
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 0);
    advance(200);
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 1);
}

TEST_F(AlarmTask, TwoUpdatesFireOnceAtTheLastTime)
{
    const auto task = startAlarm(now().addSecs(100));
    settle();
    const QDateTime last = now().addSecs(400);
    // Updates come from the alarm polls, also from threads without an event loop.
    GlobalQueue::async([task, first = now().addSecs(200)] {
        task->setAlarmDate(first);
        task->updateTask();
    });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return record(task).value("AlarmDate").toDateTime() == now().addSecs(200); }));
    task->setAlarmDate(last);
    task->updateTask();
    // The update from the test thread is checked without settling, so its record write has already
    // happened when `updateTask` returns.
    EXPECT_EQ(record(task).value("AlarmDate").toDateTime(), last);

    // At 200 seconds, the first update's time, nothing fires. At 400 it fires once, and 1000 more
    // seconds bring no second toaster.
    advance(200);
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 0);
    advance(200);
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 1);
    advance(1000);
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 1);
}

TEST_F(AlarmTask, FarAlarmsAreReachedInSteps)
{
    WallClockTimer::setMaximumStep(10);
    // The deleter resets the step to 0 when the test leaves scope, even when an assertion returns
    // early.
    const std::shared_ptr<void> restore(nullptr, [](void*) { WallClockTimer::setMaximumStep(0); });
    const auto task = startAlarm(now().addDays(60));
    settle();
    // Real time passes in 10 ms steps while the clock stands still: nothing fires.
    EXPECT_FALSE(TestSupport::waitUntil([&] { return m_presenter->count("showAlarmToaster") > 0; }, 100));
    // The clock jumps 60 days without `checkAll()`; the stepping timer must notice the jump by
    // itself within its 10 ms steps.
    m_clock.advance(60 * 86400);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return m_presenter->count("showAlarmToaster") == 1; }));
}

TEST_F(AlarmTask, CancelEndsTheTaskAndClosesItsToaster)
{
    const auto task = startAlarm(now().addSecs(100));
    settle();
    const QString folder = task->taskPath();
    ASSERT_TRUE(QFileInfo::exists(folder));
    task->cancel();
    settle();
    EXPECT_FALSE(m_manager->isRegistered(task));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // Cancelling also asks the presenter to hide the task's toaster exactly once.
    EXPECT_EQ(m_presenter->count("hideToaster", task->taskID()), 1);
    advance(100);
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 0);
}

struct DescriptionCase {
    const char* name;
    // `nullopt` builds the task from no alarm map at all.
    std::optional<QVariantMap> alarm;
    const char* expected;
};

class AlarmDescription : public testing::TestWithParam<DescriptionCase> {};

TEST_P(AlarmDescription, NamesTypeTextAndUtcTime)
{
    EXPECT_EQ(TAAlarmTask::withAlarmDictionary(GetParam().alarm)->description().toStdString(), GetParam().expected);
}

// 09:10 at one hour ahead of UTC, which the description prints as 08:10:00 +0000.
const QDateTime kAlarmTime(QDate(2026, 3, 2), QTime(9, 10), Qt::OffsetFromUTC, 3600);

// Each missing part gets its own placeholder, and an AlarmTime that is not a date, such as "soon",
// counts as no date.
INSTANTIATE_TEST_SUITE_P(Alarms, AlarmDescription, testing::Values(
    DescriptionCase { "NoRecord", std::nullopt, "ALARMTASK_ALARM: <No type> - <No desc> (<No date>)" },
    DescriptionCase { "Complete",
                      QVariantMap { { "TaskName", "Meeting" }, { "AppointmentText", "Budget review" }, { "AlarmTime", kAlarmTime } },
                      "ALARMTASK_ALARM: Meeting - Budget review (2026-03-02 08:10:00 +0000)" },
    DescriptionCase { "OnlyTime", QVariantMap { { "AlarmTime", kAlarmTime } },
                      "ALARMTASK_ALARM: <No type> - <No desc> (2026-03-02 08:10:00 +0000)" },
    DescriptionCase { "TimeNotADate", QVariantMap { { "TaskName", "Call" }, { "AlarmTime", "soon" } },
                      "ALARMTASK_ALARM: Call - <No desc> (<No date>)" }),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });

TEST_F(AlarmTask, ARecordReadBackGivesTheSameAlarm)
{
    const QVariantMap alarm { { "AppointmentId", qint64(9) }, { "AlarmTime", now().addSecs(60) },
                              { "IsAssignment", true }, { "Location", "Room 2" } };
    const auto task = TAAlarmTask::withAlarmDictionary(alarm);
    task->setTaskURL(QUrl(kService + "?Module=Alarm"));
    task->setAttributes({ { "Sitename", "https://crm.example.test:443/" } });
    task->setState(TaTaskStatus::editing);
    task->serializeTask();

    const auto back = TAAlarmTask::withPropertyList(record(task));
    EXPECT_EQ(back->taskID(), task->taskID());
    EXPECT_EQ(back->type(), 2);
    EXPECT_EQ(back->state(), TaTaskStatus::editing);
    // The extra keys IsAssignment and Location must survive as well, so the whole alarm map is
    // stored, not only the fields the task reads.
    EXPECT_EQ(back->alarmDict(), alarm);
    EXPECT_EQ(back->alarmDate(), now().addSecs(60));
    EXPECT_EQ(back->taskURL(), task->taskURL());
    EXPECT_EQ(back->attributes(), task->attributes());
}

} // namespace
