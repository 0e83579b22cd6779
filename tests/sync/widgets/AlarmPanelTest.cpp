// The alarm toaster, offscreen: its texts, the three buttons and its place in the toaster stack.
#include "TaskTestSupport.h"

#include "AlarmPanelController.h"
#include "ToasterLayout.h"
#include "ToasterPresenter.h"
#include "SwiftUIToasterPanelController.h"
#include "UploadAddressesToaster.h"

#include <QLabel>
#include <QProgressBar>
#include <QUuid>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Fixture that installs a real toaster presenter with the alarm panel as its alarm factory,
// records every deep link the panel opens as a pair of link and site name, and records each task
// announced by the ended notification in `ended`, so tests can check what a button press caused
// without a screen.
class AlarmPanel : public TaskEngineTest {
protected:
    void SetUp() override
    {
        TaskEngineTest::SetUp();
        toasters = std::make_shared<ToasterPresenter>();
        toasters->setAlarmToasterFactory(&AlarmPanelController::forTask);
        TaskPresenter::setInstance(toasters);
        // Replaces opening the link with recording it; TearDown clears the handler again so it
        // cannot reach this fixture after it is gone.
        AlarmPanelController::setDeepLinkHandler([this](const QString& link, const QVariantMap& site) {
            links.append({link, site.value("Sitename").toString()});
        });
        m_endObserver = NotificationCenter::defaultCenter().addObserver(
            "TATaskEndedNotification", [this](const Notification& n) { ended.append(TATask::fromVariant(n.object)); });
        site = QVariantMap{{"Sitename", "https://crm.example:443/"}, {"ServiceURL", "https://crm.example/Services/RodoRod2.svc"},
                           {"Ticket", "7T-secret"}};
        // The site is stored so the panel can find it; its site name is what a deep link is
        // expected to carry.
        m_store->updateSite(site);
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(m_endObserver);
        AlarmPanelController::setDeepLinkHandler({});
        TaskEngineTest::TearDown();
        // The presenter is released only after the base teardown, so it stays alive while the base
        // fixture tears down.
        toasters.reset();
    }

    std::shared_ptr<TAAlarmTask> alarm(const QVariantMap& record, const QString& url = "https://crm.example/Services/RodoRod2.svc")
    {
        QVariantMap withTime = record;
        // The alarm is set a minute ahead, so it is not already due; tests that need the toaster
        // on screen fire it themselves.
        withTime.insert("AlarmTime", m_clock.now().addSecs(60));
        auto task = TAAlarmTask::withAlarmDictionary(withTime);
        // The task URL is how the panel finds the site: the SiteNotConfigured case uses another
        // service URL and gets no link.
        task->setTaskURL(QUrl(url));
        return task;
    }

    AlarmPanelController* shownPanel(const TATaskPtr& task) const
    {
        return qobject_cast<AlarmPanelController*>(toasters->toaster(task->taskID()));
    }

    std::shared_ptr<ToasterPresenter> toasters;
    QList<QPair<QString, QString>> links;
    QList<TATaskPtr> ended;
    QVariantMap site;

private:
    NotificationCenter::ObserverId m_endObserver = 0;
};

// Markup from the server must show as typed, so both labels are plain text and the HTML is never
// rendered; this record has no contact data, so no contact label is built.
TEST_F(AlarmPanel, ShowsServerTextsAsWrittenOnA340WideCard)
{
    AlarmPanelController panel;
    panel.setTask(alarm({{"AppointmentText", "<a href=\"x\">y</a>"}, {"PersonFullName", "<b>Anna</b>"}}));
    auto* title = panel.window()->findChild<QLabel*>("titleLabel");
    auto* detail = panel.window()->findChild<QLabel*>("detailLabel");
    ASSERT_TRUE(title && detail);
    EXPECT_EQ(title->text(), "<a href=\"x\">y</a>");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(detail->text(), "<b>Anna</b>");
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    EXPECT_FALSE(panel.window()->findChild<QLabel*>("contactLabel"));
    EXPECT_EQ(panel.window()->width(), 340);
    EXPECT_GE(panel.window()->height(), 220);
}

// One View button case: `record` goes into the alarm, `taskURL` picks the site, and `link` is the
// deep link expected, if any.
struct ViewCase {
    const char* name;
    QVariantMap record;
    const char* taskURL;
    const char* link; // nullptr: nothing opens
};

class AlarmView : public AlarmPanel, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(AlarmView, OpensTheAppointmentThenEndsTheAlarm)
{
    const auto task = alarm(GetParam().record, QString::fromUtf8(GetParam().taskURL));
    AlarmPanelController panel;
    panel.setTask(task);
    panel.viewButton()->click();
    if (GetParam().link) {
        ASSERT_EQ(links.size(), 1);
        EXPECT_EQ(links.first().first, QString::fromUtf8(GetParam().link));
        EXPECT_EQ(links.first().second, site.value("Sitename").toString());
    } else {
        EXPECT_TRUE(links.isEmpty());
    }
    // The comparison is with a one-element list, so the task must end exactly once, whether or not
    // a link opened.
    EXPECT_EQ(ended, QList<TATaskPtr>{task}) << "the alarm ends in every case";
    // The button is still enabled after the click.
    EXPECT_TRUE(panel.viewButton()->isEnabled());
}

const char* const kServiceURL = "https://crm.example/Services/RodoRod2.svc";

// The name generator turns each case's `name` into the test name, such as
// Links/AlarmView.Assignment.
INSTANTIATE_TEST_SUITE_P(
    Links, AlarmView,
    ::testing::Values(
        ViewCase{"Appointment", {{"AppointmentId", qint64(5)}}, kServiceURL, "appointment.main?appointment_id=5"},
        ViewCase{"Assignment", {{"AppointmentId", qint64(5)}, {"IsAssignment", true}}, kServiceURL, "invitations"},
        ViewCase{"NoAppointmentId", {{"TaskName", "Call"}}, kServiceURL, nullptr},
        ViewCase{"SiteNotConfigured", {{"AppointmentId", qint64(5)}}, "https://other.example/Services/RodoRod2.svc",
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlarmPanel, DismissEndsTheAlarm)
{
    const auto task = alarm({{"AppointmentId", qint64(5)}});
    AlarmPanelController panel;
    panel.setTask(task);
    panel.dismissButton()->click();
    EXPECT_EQ(ended, QList<TATaskPtr>{task});
    EXPECT_TRUE(links.isEmpty());
}

TEST_F(AlarmPanel, RemindPostponesByFiveMinutesAndRestacksTheOthers)
{
    const auto task = alarm({{"AppointmentText", "Budget"}});
    m_manager->registerTask(task);
    settle();
    // A second toaster is shown before the alarm, to check how the stack moves when the alarm
    // leaves.
    const auto progress = std::make_shared<CountingTask>();
    toasters->showProgressToaster(progress);
    m_manager->fireAlarmTask(task);
    settle();
    AlarmPanelController* panel = shownPanel(task);
    ASSERT_TRUE(panel);
    // Panel IDs follow the order of showing: the progress toaster first, then the alarm.
    EXPECT_EQ(toasters->taskPanelIDs(), (QStringList{progress->taskID(), task->taskID()}));
    const QRect area = ToasterPresenter::toasterArea();
    QWidget* other = toasters->toaster(progress->taskID())->window();
    // QRect::bottom() is y + height - 1, hence the +1: a toaster at y 0 with height 100 has bottom
    // 99 and ends at 100, so this is true only while something sits below it.
    EXPECT_LT(other->geometry().bottom() + 1, area.y() + area.height()) << "pushed above the alarm";

    // Advancing 30 seconds first shows the snooze counts from the press, not from the alarm:
    // pressed at t+30, the alarm returns at t+330.
    m_clock.advance(30);
    panel->remindButton()->click();
    EXPECT_EQ(task->alarmDate(), m_clock.now().addSecs(300));
    EXPECT_FALSE(toasters->isToasterShown(task->taskID()));
    EXPECT_TRUE(m_manager->isRegistered(task)) << "the alarm comes back later";
    // With the alarm hidden, the progress toaster drops to the bottom edge of the area.
    EXPECT_EQ(other->geometry().bottom() + 1, area.y() + area.height()) << "the other toaster moved down";
    EXPECT_TRUE(ended.isEmpty());
}

} // namespace

namespace {

// The address-upload toaster joins the same stack: shown once per task, spinning, gone by its key.
TEST_F(AlarmPanel, AddressUploadToasterStacksWithTheAlarmsAndGoesByItsKey)
{
    toasters->setAddressUploadToasterFactory(&uploadAddressesToasterForTask);
    // A plain task with an upper-case UUID as its ID stands for the upload; its ID is the key it
    // is hidden by.
    const auto upload = std::make_shared<TATask>(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const auto ringing = alarm({{"AppointmentId", qint64(5)}, {"TaskName", "Call"}});

    toasters->showAlarmToaster(ringing);
    // Shown twice on purpose; the single entry in the panel IDs below proves a second call adds no
    // toaster.
    toasters->showAddressUploadToaster(upload);
    toasters->showAddressUploadToaster(upload);
    EXPECT_EQ(toasters->taskPanelIDs(), (QStringList{ringing->taskID(), upload->taskID()}));
    SwiftUIToasterPanelController* shown = toasters->toaster(upload->taskID());
    ASSERT_TRUE(shown);
    auto* bar = shown->window()->findChild<QProgressBar*>(QStringLiteral("taskProgressIndicator"));
    ASSERT_TRUE(bar);
    // A QProgressBar with maximum 0 is Qt's busy indicator, so no progress value is needed.
    EXPECT_EQ(bar->maximum(), 0) << "the bar spins";
    auto* text = shown->window()->findChild<QLabel*>(QStringLiteral("taskDescriptionLabel"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), qtTrId("UPLOAD_ADDRESSES_TOASTER"));
    // The newest toaster sits at the bottom; the alarm moved up above it.
    EXPECT_LT(toasters->toaster(ringing->taskID())->window()->geometry().bottom(), shown->window()->geometry().top());

    // Hiding by the upload's key must leave the alarm's toaster on screen.
    toasters->hideToaster(upload->taskID());
    EXPECT_FALSE(toasters->isToasterShown(upload->taskID()));
    EXPECT_TRUE(toasters->isToasterShown(ringing->taskID()));
}

} // namespace
