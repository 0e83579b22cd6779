/*
 * Tests how the task manager turns a site's polled alarm records into TAAlarmTask objects and arms
 * its poll timer. One task exists per site and appointment, and a repeated appointment updates
 * that task. Cancelling a site's alarms spares the one whose toaster is showing, and a fired alarm
 * shows only while it is registered. The timer follows the site's PollingInterval in minutes, and
 * there is none for a removed site or a useless interval. The fixture stores one site with a
 * 15-minute interval and a ticket, and it removes that site's timer before the engine is torn
 * down.
 */
#include "TaskTestSupport.h"

#include "ManualClock.h"
#include "TAAlarmTask.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

const QString kSite = "https://crm.example.test:443/";
const QString kService = "https://crm.example.test/Services/RodoRod2.svc";

class AlarmPoll : public TaskEngineTest {
protected:
    void SetUp() override
    {
        TaskEngineTest::SetUp();
        m_store->updateSite({ { "Sitename", kSite }, { "ServiceURL", kService }, { "PollingInterval", qint64(15) },
                              { "Ticket", "7Tpoll-ticket" } });
    }
    void TearDown() override
    {
        m_manager->removeAlarmTimerForSitename(kSite);
        TaskEngineTest::TearDown();
    }

    // AlarmTime is added only when an offset is given; a record without it should make no task.
    QVariantMap alarm(const QVariant& appointmentId, std::optional<qint64> inSeconds) const
    {
        QVariantMap record { { "AppointmentId", appointmentId }, { "TaskName", "Meeting" } };
        if (inSeconds)
            record.insert("AlarmTime", m_clock.now().addSecs(*inSeconds));
        return record;
    }

    QList<std::shared_ptr<TAAlarmTask>> alarmTasks() const { return registeredAlarmTasks(*m_manager); }

};

TEST_F(AlarmPoll, TheSameAlarmKeepsOneTaskAndMovesItsTime)
{
    TATaskManager::makeTasksFromAlarmArray({ alarm(qint64(31), 600), alarm(qint64(32), std::nullopt) }, kSite);
    settle();
    auto tasks = alarmTasks();
    ASSERT_EQ(tasks.size(), 1) << "an alarm without a time makes no task";
    const auto task = tasks.first();
    EXPECT_EQ(task->state(), TaTaskStatus::editing);
    EXPECT_EQ(task->taskURL(), QUrl(kService));
    EXPECT_EQ(task->attributes().value("Sitename").toString(), kSite);
    // The site's ticket is not copied into the task's attributes.
    EXPECT_FALSE(task->attributes().contains("Ticket"));
    // 15 minutes × 60 × 1000 = 900000 milliseconds.
    EXPECT_EQ(m_manager->checkAlarmTimerIntervalForSitename(kSite), 900000);

    // The same appointment again, also as decimal text, with the same time: nothing changes.
    TATaskManager::makeTasksFromAlarmArray({ alarm(qint64(31), 600) }, kSite);
    // The id given as decimal text matches the integer 31.
    TATaskManager::makeTasksFromAlarmArray({ alarm("31", 600) }, kSite);
    settle();
    EXPECT_EQ(alarmTasks(), QList<std::shared_ptr<TAAlarmTask>> { task });

    // A later time moves the same task.
    QVariantMap moved = alarm(qint64(31), 1200);
    moved.insert("Location", "Room 4");
    // The site is named here by its service URL with Module and Ticket in the query, and it must
    // still resolve to the same task as the site name did.
    TATaskManager::makeTasksFromAlarmArray({ moved }, QUrl(kService + "?Module=Alarm&Ticket=7Tpoll-ticket"));
    settle();
    EXPECT_EQ(alarmTasks(), QList<std::shared_ptr<TAAlarmTask>> { task });
    EXPECT_EQ(task->alarmDate(), m_clock.now().addSecs(1200));
    EXPECT_EQ(task->alarmDict()->value("Location").toString(), "Room 4");
    EXPECT_EQ(task->state(), TaTaskStatus::editing);

    // Another site's appointment 31 is another alarm.
    m_store->updateSite({ { "Sitename", "https://other.example.test:443/" },
                          { "ServiceURL", "https://other.example.test/Services/RodoRod2.svc" } });
    // Appointment 31 again, under another site, has to make a second task.
    TATaskManager::makeTasksFromAlarmArray({ alarm(qint64(31), 600) }, QString("https://other.example.test:443/"));
    settle();
    EXPECT_EQ(alarmTasks().size(), 2);
}

TEST_F(AlarmPoll, CancellingASitesAlarmsKeepsThoseOnScreen)
{
    TATaskManager::makeTasksFromAlarmArray({ alarm(qint64(1), 600), alarm(qint64(2), 600) }, kSite);
    auto plain = std::make_shared<CountingTask>();
    // A plain task with the site's service URL, to show that cancelling spares tasks that are not
    // alarms.
    plain->setTaskURL(QUrl(kService));
    m_manager->registerTask(plain);
    settle();
    const auto tasks = alarmTasks();
    ASSERT_EQ(tasks.size(), 2);
    m_presenter->showAlarmToaster(tasks[0]);
    ASSERT_TRUE(m_manager->alarmToastForTaskIdIsVisible(tasks[0]->taskID()));

    // A site with no alarms: nothing happens.
    m_manager->cancelAlarmTasksForSitename("https://unrelated.example.test:443/");
    m_manager->cancelAlarmTasksForSitename(kSite);
    settle();
    // Only the alarm whose toaster is showing survives.
    EXPECT_EQ(alarmTasks(), QList<std::shared_ptr<TAAlarmTask>> { tasks[0] });
    EXPECT_EQ(plain->cancels, 0) << "only alarm tasks are cancelled";
    EXPECT_FALSE(m_manager->alarmToastForTaskIdIsVisible(tasks[1]->taskID()));
}

TEST_F(AlarmPoll, AFiredAlarmShowsOnlyWhileRegistered)
{
    TATaskManager::makeTasksFromAlarmArray({ alarm(qint64(5), 600) }, kSite);
    settle();
    const auto task = alarmTasks().value(0);
    ASSERT_TRUE(task);
    m_manager->fireAlarmTask(task);
    settle();
    EXPECT_EQ(m_presenter->count("showAlarmToaster", task->taskID()), 1);
    // Once the task has ended, firing it again shows nothing, so the total stays at one.
    m_manager->endTask(task);
    m_manager->fireAlarmTask(task);
    settle();
    EXPECT_EQ(m_presenter->count("showAlarmToaster"), 1);
}

TEST_F(AlarmPoll, ARemovedSiteStopsItsOwnPoll)
{
    m_manager->registerCheckAlarmTimerForSite(m_store->siteWithName(kSite));
    settle();
    ASSERT_EQ(m_manager->checkAlarmTimerIntervalForSitename(kSite), 900000);
    m_store->removeSite({ { "Sitename", kSite } });
    // The poll runs after the site is gone, and it turns off the timer (0 means none is armed).
    m_manager->timedCheckAlarmsForSite({ { "Sitename", kSite } });
    EXPECT_EQ(m_manager->checkAlarmTimerIntervalForSitename(kSite), 0);
}

TEST_F(AlarmPoll, UselessIntervalsArmNoPoll)
{
    // An interval of zero, a negative one and a missing one each arm no timer.
    for (const QVariant& minutes : { QVariant(qint64(0)), QVariant(qint64(-5)), QVariant() }) {
        QVariantMap site { { "Sitename", "https://quiet.example.test:443/" } };
        if (minutes.isValid())
            site.insert("PollingInterval", minutes);
        m_manager->registerCheckAlarmTimerForSite(site);
    }
    settle();
    EXPECT_EQ(m_manager->checkAlarmTimerIntervalForSitename("https://quiet.example.test:443/"), 0);
}

} // namespace
