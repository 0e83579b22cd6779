// "View appointment" through the real communication center against the loopback CRM server: the
// site's ticket is checked, then the signed-in appointment page opens and the alarm ends.
#include "TaskServerTestSupport.h"

#include "AlarmPanelController.h"
#include "Workspace.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class AlarmViewOnServer : public TaskServerTest {
protected:
    void SetUp() override
    {
        TaskServerTest::SetUp();
        // The opener is replaced by one that records each URL in `opened` and reports success, so
        // the page the view button asks for can be inspected.
        Workspace::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        // Counts task-ended notifications, so the test can check that the alarm ended exactly
        // once.
        m_endObserver = NotificationCenter::defaultCenter().addObserver(
            "TATaskEndedNotification", [this](const Notification&) { ++ends; });
    }
    void TearDown() override
    {
        // Both hooks capture `this`, so they are undone before the fixture goes; otherwise a later
        // notification or open call would reach freed members.
        NotificationCenter::defaultCenter().removeObserver(m_endObserver);
        Workspace::setOpener({});
        TaskServerTest::TearDown();
    }

    QList<QUrl> opened;
    int ends = 0;

private:
    NotificationCenter::ObserverId m_endObserver = 0;
};

TEST_F(AlarmViewOnServer, OpensTheSignedInAppointmentPageAfterTheTicketCheck)
{
    addSite();
    auto task = TAAlarmTask::withAlarmDictionary(QVariantMap{{"AppointmentId", qint64(5)}});
    task->setTaskURL(QUrl(server.serviceUrl()));
    AlarmPanelController panel;
    panel.setTask(task);
    panel.viewButton()->click();

    // value(0) gives an empty string when no operation was called, so an idle server fails this
    // check instead of crashing; the ticket check must be the first call the server sees.
    EXPECT_EQ(operationsCalled().value(0), "Hello");
    ASSERT_EQ(opened.size(), 1);
    const QString url = opened.first().toString();
    EXPECT_TRUE(url.contains("appointment.main?appointment_id=5")) << url.toStdString();
    EXPECT_TRUE(url.contains("Secret=" + ticket)) << "signed in with the site's ticket";
    EXPECT_EQ(ends, 1);
}

} // namespace
