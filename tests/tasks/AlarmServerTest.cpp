// Alarm polls of a site on the loopback CRM server, through the real communication center.

#include "RecordingTaskPresenter.h"
#include "SerialQueue.h"
#include "TAAlarmTask.h"
#include "TaskServerTestSupport.h"
#include "WallClockTimer.h"

#include <gtest/gtest.h>

namespace {

// Each test starts with one site on the loopback server whose model polls every 15 minutes and
// holds two alarms: appointment 31, due ten minutes after the test clock's start, and appointment
// 32, which has no AlarmTime.
class AlarmServer : public TaskServerTest {
protected:
    void SetUp() override
    {
        TaskServerTest::SetUp();
        server.withModel([this](Fixtures::CrmModel& model) {
            // Read back in the first test as the site's alarm timer interval of 900000, which is
            // 15 × 60 × 1000 milliseconds.
            model.pollingInterval = 15;
            // The second entry lacks AlarmTime; the first test expects it to yield no task.
            model.alarms = { alarm(31, 600), QVariantMap { { "AppointmentId", qint64(32) }, { "TaskName", "Call" } } };
        });
        site = addSite();
    }

    // The alarm map the server hands out, with AlarmTime relative to the test clock so assertions
    // can compare against `clock.now().addSecs(inSeconds)`.
    QVariantMap alarm(qint64 id, qint64 inSeconds) const
    {
        return { { "AppointmentId", id }, { "AlarmTime", clock.now().addSecs(inSeconds) },
                 { "TaskName", "Meeting" }, { "AppointmentText", "Budget" } };
    }

    // Runs the manager's timed check for the site and then settles, so the fetch and any task
    // creation or retiming have finished before the caller asserts.
    void poll()
    {
        manager->timedCheckAlarmsForSite(site);
        settle();
    }

    QList<std::shared_ptr<TAAlarmTask>> alarmTasks() const { return registeredAlarmTasks(*manager); }

    // The map returned by `addSite()`, passed to every poll and to `removeSite` in the last test.
    QVariantMap site;
};

TEST_F(AlarmServer, APollMakesRetimesAndFiresAlarmTasks)
{
    poll();
    auto tasks = alarmTasks();
    ASSERT_EQ(tasks.size(), 1) << "the alarm without a time makes no task";
    const auto task = tasks.first();
    EXPECT_EQ(task->alarmDict()->value("AppointmentId").toLongLong(), 31);
    EXPECT_EQ(task->alarmDate(), clock.now().addSecs(600));
    EXPECT_EQ(task->taskURL(), QUrl(server.serviceUrl()));
    EXPECT_EQ(task->state(), TaTaskStatus::editing);
    EXPECT_EQ(manager->checkAlarmTimerIntervalForSitename(siteName()), 900000);
    // The ticket must not be written into the task's saved record.
    EXPECT_FALSE(TestSupport::readFile(task->taskPath() + "/task.plist").contains(ticket.toUtf8()));

    poll();
    // The lists hold shared pointers, so equality here means the very same task object, not an
    // equal copy.
    EXPECT_EQ(alarmTasks(), QList<std::shared_ptr<TAAlarmTask>> { task }) << "the same alarm keeps its task";

    server.withModel([this](Fixtures::CrmModel& model) { model.alarms = { alarm(31, 1200) }; });
    poll();
    EXPECT_EQ(alarmTasks(), QList<std::shared_ptr<TAAlarmTask>> { task });
    EXPECT_EQ(task->alarmDate(), clock.now().addSecs(1200));

    // The first 600 seconds reach the alarm's old time, where nothing may fire; the next 600 reach
    // the new time of 1200 seconds.
    clock.advance(600);
    WallClockTimer::checkAll();
    settle();
    EXPECT_EQ(presenter->count("showAlarmToaster"), 0) << "the moved alarm no longer fires at its old time";
    clock.advance(600);
    WallClockTimer::checkAll();
    settle();
    EXPECT_EQ(presenter->count("showAlarmToaster", task->taskID()), 1);
}

TEST_F(AlarmServer, AnAlarmCommandMakesTasksForTheCommandUrl)
{
    const QUrl command(server.serviceUrl() + "?Module=Alarm&Ticket=" + ticket);
    EXPECT_FALSE(TATaskManager::taskForURL(command, { { "Module", "Alarm" }, { "Ticket", ticket } }));
    settle();
    const auto tasks = alarmTasks();
    ASSERT_EQ(tasks.size(), 1);
    // The Ticket parameter is dropped from the task's URL; only the module stays.
    EXPECT_EQ(tasks.first()->taskURL(), QUrl(server.serviceUrl() + "?Module=Alarm"));

    // A poll of the site finds the same alarm: same service address, same appointment.
    poll();
    // A second task for the same appointment would make the list differ from the one the command
    // created.
    EXPECT_EQ(alarmTasks(), tasks);
}

// A site whose alarm task came from a command has its poll armed; "Check for Alarms Now" fetches its
// alarms, and the poll falling due a minute later does not ask the server again: once per site and
// check. The poll after that asks as usual.
TEST_F(AlarmServer, ASitesAlarmsAreFetchedOncePerCheck)
{
    // Due two hours out, so nothing fires in the 30 minutes this test moves the clock.
    server.withModel([this](Fixtures::CrmModel& model) { model.alarms = { alarm(31, 7200) }; });
    const QUrl command(server.serviceUrl() + "?Module=Alarm&Ticket=" + ticket);
    EXPECT_FALSE(TATaskManager::taskForURL(command, { { "Module", "Alarm" }, { "Ticket", ticket } }));
    settle();
    ASSERT_EQ(alarmTasks().size(), 1);
    ASSERT_EQ(manager->checkAlarmTimerIntervalForSitename(siteName()), 900000);
    const auto getAlarmsSent = [this] { return int(operationsCalled().count("GetAlarms")); };

    // After 14 minutes the manual check runs one minute before the 15-minute poll falls due.
    clock.advance(14 * 60);
    // From here on the GetAlarms count covers only the check and the polls that follow.
    server.clearCalls();
    // What the menu's check does for each site.
    const auto alarms = center->getAlarmsForSite(store->siteWithName(siteName()));
    ASSERT_TRUE(alarms);
    TATaskManager::makeTasksFromAlarmArray(*alarms, siteName());
    // Now 15 minutes have passed, so the poll falls due; the count staying at 1 shows it reused
    // the check's answer.
    clock.advance(60);
    poll();
    EXPECT_EQ(getAlarmsSent(), 1);
    EXPECT_EQ(alarmTasks().size(), 1);

    // At 30 minutes the next poll is due and sends its own GetAlarms, raising the count to 2.
    clock.advance(15 * 60);
    poll();
    EXPECT_EQ(getAlarmsSent(), 2) << "the next poll asks again";
    EXPECT_EQ(alarmTasks().size(), 1);
}

TEST_F(AlarmServer, CancellingBeforeAPollKeepsAlarmsOnScreen)
{
    server.withModel([this](Fixtures::CrmModel& model) { model.alarms = { alarm(1, 600), alarm(2, 600) }; });
    poll();
    auto tasks = alarmTasks();
    ASSERT_EQ(tasks.size(), 2);
    // Marks the first task as shown in a toaster, which is what keeps it through the cancel below.
    presenter->showAlarmToaster(tasks[0]);

    manager->cancelAlarmTasksForSitename(siteName());
    settle();
    EXPECT_EQ(alarmTasks(), QList<std::shared_ptr<TAAlarmTask>> { tasks[0] });
    poll();
    EXPECT_EQ(alarmTasks().size(), 2) << "the cancelled alarm comes back with the next poll";
    // The re-created task comes after the kept one, which keeps its place at the front.
    EXPECT_EQ(alarmTasks().first(), tasks[0]);
}

TEST_F(AlarmServer, AFailedPollChangesNothingAndARemovedSiteStopsItsPoll)
{
    poll();
    const auto tasks = alarmTasks();
    ASSERT_EQ(tasks.size(), 1);

    // The SOAP fault hits the next GetAlarms while the model moves the alarm to 1200 seconds; the
    // task must keep its 600-second time.
    server.failNext(Fixtures::CrmFailure::SoapFault500, "GetAlarms");
    server.withModel([this](Fixtures::CrmModel& model) { model.alarms = { alarm(31, 1200) }; });
    poll();
    EXPECT_EQ(alarmTasks(), tasks);
    EXPECT_EQ(tasks.first()->alarmDate(), clock.now().addSecs(600));

    store->removeSite(site);
    settle();
    EXPECT_TRUE(alarmTasks().isEmpty()) << "removing a site cancels its tasks";
    server.clearCalls();
    poll();
    // An interval of 0 shows the site no longer has a poll timer, and the empty call list shows
    // the poll sent nothing.
    EXPECT_EQ(manager->checkAlarmTimerIntervalForSitename(siteName()), 0);
    EXPECT_TRUE(server.calls().isEmpty());
}

} // namespace
