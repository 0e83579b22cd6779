// What the user does on an alarm toaster holds against the loopback CRM server, whose GetAlarms keeps
// returning an alarm until its appointment ends: Dismiss and View appointment keep the alarm away
// through polls, wake-ups and restarts until the server moves its time; a snooze lasts its five
// minutes; Delete on the alarm's row of the tasks window ends it like Dismiss. The toaster's real
// buttons are pressed; the task manager's toaster calls are recorded.
#include "TaskServerTestSupport.h"

#include "AlarmMemory.h"
#include "AlarmPanelController.h"
#include "PropertyList.h"
#include "TasksUIWindowController.h"
#include "WallClockTimer.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class AlarmDecisionsOnServer : public TaskServerTest {
protected:
    void SetUp() override
    {
        TaskServerTest::SetUp();
        setServerAlarmTime(clock.now().addSecs(-60));
        site = addSite({ { "PollingInterval", qint64(5) } });
        AlarmPanelController::setDeepLinkHandler(
            [this](const QString& link, const QVariantMap&) { links.append(link); });
    }
    void TearDown() override
    {
        AlarmPanelController::setDeepLinkHandler({});
        TaskServerTest::TearDown();
    }

    // Appointment 31 runs for an hour from five minutes from now; its alarm is at `alarmTime`.
    void setServerAlarmTime(const QDateTime& alarmTime)
    {
        const QDateTime start = clock.now().addSecs(300);
        server.withModel([=](Fixtures::CrmModel& model) {
            model.alarms = { QVariantMap { { "AppointmentId", qint64(31) }, { "AlarmTime", alarmTime },
                                           { "StartTime", start }, { "EndDate", start.addSecs(3600) },
                                           { "TaskName", "Meeting" }, { "AppointmentText", "Budget" } } };
        });
    }

    void poll()
    {
        manager->timedCheckAlarmsForSite(site);
        settle();
    }
    // What the alarm-and-login check does for a site when the computer wakes up: the site's alarm
    // tasks without a toaster on screen are cancelled, then its alarms are fetched anew.
    void wake()
    {
        manager->cancelAlarmTasksForSitename(siteName());
        settle();
        poll();
    }
    // A new run of the program over the same application-support folder.
    void restart()
    {
        settle();
        manager = &TestTaskManager::install(m_support.path());
        manager->reinstateSerializedTasks();
        settle();
    }
    void advance(qint64 seconds)
    {
        clock.advance(seconds);
        WallClockTimer::checkAll();
        settle();
    }

    int toastersShown() const { return presenter->count("showAlarmToaster"); }
    std::shared_ptr<TAAlarmTask> onlyAlarmTask() const
    {
        const auto tasks = registeredAlarmTasks(*manager);
        return tasks.size() == 1 ? tasks.first() : nullptr;
    }

    // Opens the toaster of the only alarm task and presses one of its buttons.
    void press(QPushButton* (AlarmPanelController::*button)() const)
    {
        const auto task = onlyAlarmTask();
        ASSERT_TRUE(task);
        AlarmPanelController panel;
        panel.setTask(task);
        (panel.*button)()->click();
        settle();
    }

    // The user ended the alarm whose toaster was shown once: a poll, a wake-up and a restart do not
    // bring it back; once the server moves its time it is a new alarm, shown again.
    void expectEndedUntilTheServerMovesIt()
    {
        poll();
        wake();
        restart();
        poll();
        EXPECT_EQ(toastersShown(), 1);
        EXPECT_TRUE(registeredAlarmTasks(*manager).isEmpty());

        setServerAlarmTime(clock.now().addSecs(120));
        poll();
        ASSERT_TRUE(onlyAlarmTask());
        advance(120);
        EXPECT_EQ(toastersShown(), 2);
    }

    QVariantList recordedAlarms() const
    {
        const auto root = PropertyList::read(m_support.path() + "/" + AlarmMemory::kFileName);
        return root ? root->toMap().value("Alarms").toList() : QVariantList();
    }

    QVariantMap site;
    QStringList links;
};

TEST_F(AlarmDecisionsOnServer, ADismissedAlarmStaysAwayThroughPollsAWakeAndARestart)
{
    poll();
    ASSERT_EQ(toastersShown(), 1) << "the late alarm of a running appointment shows at once";
    press(&AlarmPanelController::dismissButton);
    EXPECT_TRUE(registeredAlarmTasks(*manager).isEmpty());

    poll();
    expectEndedUntilTheServerMovesIt();
}

TEST_F(AlarmDecisionsOnServer, ViewAppointmentEndsTheAlarmTheSameWay)
{
    poll();
    press(&AlarmPanelController::viewButton);
    EXPECT_EQ(links, QStringList { "appointment.main?appointment_id=31" });
    EXPECT_TRUE(registeredAlarmTasks(*manager).isEmpty());

    wake();
    restart();
    poll();
    EXPECT_EQ(toastersShown(), 1);
    EXPECT_TRUE(registeredAlarmTasks(*manager).isEmpty());
}

TEST_F(AlarmDecisionsOnServer, ASnoozeOutlastsPollsAndWakeUpsWhileTheServerTimeStays)
{
    poll();
    press(&AlarmPanelController::remindButton);
    const QDateTime snoozedUntil = clock.now().addSecs(300);

    advance(100);
    poll();
    advance(100);
    wake();
    EXPECT_EQ(toastersShown(), 1) << "not before the snooze is over";
    ASSERT_TRUE(onlyAlarmTask());
    EXPECT_EQ(onlyAlarmTask()->alarmDate()->toSecsSinceEpoch(), snoozedUntil.toSecsSinceEpoch());

    advance(99);
    EXPECT_EQ(toastersShown(), 1);
    advance(1);
    EXPECT_EQ(toastersShown(), 2) << "at the snoozed time";
}

TEST_F(AlarmDecisionsOnServer, ASnoozeLastsThroughARestart)
{
    poll();
    press(&AlarmPanelController::remindButton);
    advance(60);
    restart();
    poll();
    advance(200);
    EXPECT_EQ(toastersShown(), 1);
    advance(40);
    EXPECT_EQ(toastersShown(), 2);
}

TEST_F(AlarmDecisionsOnServer, AChangedServerTimeReplacesTheSnooze)
{
    poll();
    press(&AlarmPanelController::remindButton);

    setServerAlarmTime(clock.now().addSecs(600));
    poll();
    advance(300);
    EXPECT_EQ(toastersShown(), 1) << "the snooze no longer holds";
    advance(300);
    EXPECT_EQ(toastersShown(), 2) << "at the server's new time";

    // Also when the snoozed task was cancelled in between and is made anew.
    press(&AlarmPanelController::remindButton);
    setServerAlarmTime(clock.now().addSecs(60));
    wake();
    advance(60);
    EXPECT_EQ(toastersShown(), 3);
}

TEST_F(AlarmDecisionsOnServer, DeleteOnTheAlarmRowOfTheTasksWindowKeepsItAwayThroughPollsAndARestart)
{
    store->updateSiteKeys(siteName(), { { "CompanyName", "Berg AS" } }); // known: the window asks nothing
    poll();
    ASSERT_EQ(toastersShown(), 1);
    {
        TasksUIWindowController tasksWindow;
        tasksWindow.showWindow();
        ASSERT_EQ(tasksWindow.table()->rowCount(), 1);
        tasksWindow.table()->selectRow(0);
        QTest::keyClick(tasksWindow.table(), Qt::Key_Delete);
        settle();
        EXPECT_EQ(tasksWindow.table()->rowCount(), 0);
    }
    EXPECT_TRUE(registeredAlarmTasks(*manager).isEmpty());
    EXPECT_EQ(recordedAlarms().size(), 1) << "remembered like a dismissed alarm";
    expectEndedUntilTheServerMovesIt();
}

TEST_F(AlarmDecisionsOnServer, ADeletedSiteLeavesNoEntry)
{
    poll();
    press(&AlarmPanelController::dismissButton);
    const QVariantList before = recordedAlarms();
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before.first().toMap().value("Sitename").toString(), siteName());

    store->removeSite(site);
    settle();
    EXPECT_TRUE(recordedAlarms().isEmpty());
    restart();
    EXPECT_TRUE(recordedAlarms().isEmpty());
}

} // namespace
