// Commands of the web page while a login window waits, and commands without a ticket, on the whole
// road: the communication center, the tray controller with its real login panel (offscreen), two
// loopback CRM servers and the private keyring.
#include "UrlCommandSupport.h"

#include "LoginPanelWindow.h"
#include "LoginViewController.h"
#include "PreferencesLogic.h"
#include "Resources.h"
#include "RodoRod2Controller.h"
#include "SFHFKeychainUtils.h"
#include "StatusMenuWindows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QWindow>

namespace {

// Names of their own: other test programs use the same keyring at the same time.
const QString kUser = QStringLiteral("waiting-anna");
const QString kPassword = QStringLiteral("s3cret");

// The tray controller, without ending the process.
class TrayController : public RodoRod2Controller {
protected:
    void exitProcess(int) override {}
};

class SignInWaitingTest : public UrlCommandCenterTest {
protected:
    void SetUp() override
    {
        static const QStringList translations = Resources::installTranslations(*QCoreApplication::instance());
        UrlCommandCenterTest::SetUp();
        // The center reaches the login panel through the tray controller and its windows, as in the program.
        tray = std::make_unique<TrayController>();
        windows = std::make_shared<StatusMenuWindows>(*tray);
        tray->setWindows(windows);
        LoginPromptPresenter::setInstance(std::shared_ptr<LoginPromptPresenter>(tray.get(), [](LoginPromptPresenter*) {}));
        ASSERT_TRUE(other.start());
        otherTicket = other.issueTicket(QStringLiteral("7T-other-ticket"));
        other.withModel([](Fixtures::CrmModel& model) { model.users.insert(kUser, kPassword); });
        clock.advance(1); // later than the login-dialog delay
    }
    void TearDown() override
    {
        for (const QString& site : { siteName(), otherSite(), closedSite })
            std::ignore = SFHFKeychainUtils::deleteItemForUsername(kUser, site);
        if (windows && windows->logonViewController() && windows->logonViewController()->window())
            windows->logonViewController()->window()->closeQuietly();
        UrlCommandCenterTest::TearDown();
        LoginPromptPresenter::setInstance(nullptr);
        windows.reset();
        tray.reset();
    }

    QString otherSite() const { return RuzeDerConfigurationManager::siteNameForURL(QUrl(other.serviceUrl())); }
    // The other site, whose user has no remembered password and whose stored ticket has expired.
    void addOtherSite(const QVariantMap& extra = {})
    {
        QVariantMap site { { "Sitename", otherSite() }, { "ServiceURL", other.serviceUrl() }, { "Ticket", "7T-expired" },
                           { "Username", kUser } };
        site.insert(extra);
        store->updateSite(site);
    }
    // A site at a port where nothing listens.
    void addClosedSite(const QVariantMap& extra = {})
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        const QString service = QStringLiteral("http://127.0.0.1:%1/Services/RodoRod2.svc").arg(closed.serverPort());
        closed.close();
        closedSite = RuzeDerConfigurationManager::siteNameForURL(QUrl(service));
        QVariantMap site { { "Sitename", closedSite }, { "ServiceURL", service }, { "Username", kUser } };
        site.insert(extra);
        store->updateSite(site);
    }
    // The other site's login panel, opened as the alarm-and-login check opens it.
    LoginPanelWindow* openOtherSitesLoginPanel()
    {
        EXPECT_FALSE(center->checkHello("7T-expired", otherSite(), true));
        drainMainQueue();
        LoginPanelWindow* panel = loginPanel();
        EXPECT_TRUE(panel && panel->isVisible());
        return panel;
    }
    LoginPanelWindow* loginPanel() const
    {
        return windows->logonViewController() ? windows->logonViewController()->window() : nullptr;
    }
    int fetchesOf(const Fixtures::CrmServer& crm, const QString& operation) const
    {
        int count = 0;
        for (const Fixtures::CrmCall& call : crm.calls())
            count += call.operation == operation;
        return count;
    }
    // Whether `window` has the keyboard, or gets it within a few seconds.
    static bool hasTheKeyboard(const QWidget& window)
    {
        return TestSupport::waitUntil([&] {
            QCoreApplication::processEvents();
            return QGuiApplication::focusWindow() == window.windowHandle();
        }, 5000);
    }
    // Puts another window over the login panel.
    static void cover(QWidget& window)
    {
        window.resize(800, 600);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(hasTheKeyboard(window));
    }
    void expectNoticeHas(const QStringList& parts)
    {
        ASSERT_EQ(presenter->alerts.size(), 1) << qPrintable(presenter->alerts.join('\n'));
        const QString notice = presenter->alerts.first();
        for (const QString& part : parts)
            EXPECT_TRUE(notice.contains(part)) << qPrintable(part) << " in " << qPrintable(notice);
    }

    std::unique_ptr<TrayController> tray;
    std::shared_ptr<StatusMenuWindows> windows;
    Fixtures::CrmServer other;
    QString otherTicket;
    QString closedSite;
};

TEST_F(SignInWaitingTest, AnotherSitesCommandsAndChecksRunWhileALoginWindowWaits)
{
    addSite();
    addOtherSite();
    serveAlarm();
    ASSERT_TRUE(openOtherSitesLoginPanel());
    ASSERT_TRUE(center->isLoginInProgressForSite(otherSite()));
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername(kUser, kPassword, siteName(), false));
    server.withModel([](Fixtures::CrmModel& model) { model.users.insert(kUser, kPassword); });
    store->updateSiteKeys(siteName(), { { "Username", kUser } });

    // A command with the page's ticket, one without (the remembered password logs in), and the check
    // an upload or an alarm poll makes.
    center->handleVLExtensionURL(command("Module=Alarm&Ticket=" + ticket));
    center->handleVLExtensionURL(command("Module=Alarm"));
    EXPECT_TRUE(center->checkHello(store->siteWithName(siteName()).value("Ticket").toString(), siteName(), true));
    settleTasks();

    EXPECT_TRUE(TestSupport::waitUntil([&] { return alarmFetches() == 2; }, 20000));
    EXPECT_TRUE(presenter->alerts.isEmpty()) << qPrintable(presenter->alerts.join('\n'));
    EXPECT_TRUE(loginPanel()->isVisible()) << "the other site's sign-in still waits";
    EXPECT_EQ(loginPanel()->serviceURL()->text(), otherSite());
    EXPECT_TRUE(center->isLoginInProgressForSite(otherSite()));
}

TEST_F(SignInWaitingTest, ACommandForTheWaitingSiteBringsItsLoginWindowUpAndSaysWhy)
{
    addSite();
    addOtherSite();
    LoginPanelWindow* panel = openOtherSitesLoginPanel();
    ASSERT_TRUE(panel);
    // Another window came over the login panel meanwhile.
    QWidget coverWindow;
    ASSERT_NO_FATAL_FAILURE(cover(coverWindow));
    other.clearCalls();

    center->handleVLExtensionURL(other.serviceUrl() + "?Module=Alarm&Ticket=" + otherTicket);
    settleTasks();

    ASSERT_EQ(presenter->alerts.size(), 1);
    const QString notice = presenter->alerts.first();
    for (const QString& part : { otherSite(), QStringLiteral("waits for you to log in"),
                                 QStringLiteral("to show its alarms was not carried out"), QStringLiteral("login window") })
        EXPECT_TRUE(notice.contains(part)) << qPrintable(part) << " in " << qPrintable(notice);
    EXPECT_FALSE(notice.contains(otherTicket));
    EXPECT_TRUE(hasTheKeyboard(*panel)) << "the waiting login window comes to the front";
    EXPECT_TRUE(other.calls().isEmpty()) << "nothing is sent while the site's sign-in waits";
    EXPECT_TRUE(tasks->tasks().isEmpty());

    // The user logs in there; the web page's command then runs.
    panel->usernameField()->setText(kUser);
    panel->passwordField()->setText(kPassword);
    panel->loginButton()->click();
    drainMainQueue();
    ASSERT_FALSE(center->IsLoginInProgress());
    presenter->alerts.clear();
    other.withModel([this](Fixtures::CrmModel& model) {
        model.alarms = { { { "AppointmentId", qint64(7) }, { "AlarmTime", clock.now().addSecs(600) }, { "TaskName", "Call" } } };
    });
    center->handleVLExtensionURL(other.serviceUrl() + "?Module=Alarm&Ticket=" + otherTicket);
    settleTasks();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return fetchesOf(other, "GetAlarms") >= 1; }, 20000));
    EXPECT_TRUE(presenter->alerts.isEmpty()) << qPrintable(presenter->alerts.join('\n'));
}

// A mistyped password leaves the login window open, and the site goes on waiting for it: a save
// sends nothing with the dead ticket, and a deep link for the site (the default site, which has no
// ticket yet) brings the window up and says why.
TEST_F(SignInWaitingTest, AWrongPasswordKeepsTheSiteWaitingForItsOpenLoginWindow)
{
    addOtherSite();
    LoginPanelWindow* panel = openOtherSitesLoginPanel();
    ASSERT_TRUE(panel);
    panel->usernameField()->setText(kUser);
    panel->passwordField()->setText(QStringLiteral("wrong"));
    panel->loginButton()->click();
    drainMainQueue();
    ASSERT_EQ(presenter->alerts.size(), 1) << "the login failed";
    ASSERT_TRUE(panel->isVisible());
    presenter->alerts.clear();
    other.clearCalls();

    // The check a save of the site's document makes before it sends the edit.
    EXPECT_FALSE(center->checkHello("7T-expired", otherSite(), true));
    EXPECT_TRUE(center->isLoginInProgressForSite(otherSite())) << "the save says that the site waits";

    store->updateSiteKeys(otherSite(), { { "Ticket", QVariant() } });
    QVariantMap waiting = store->siteWithName(otherSite());
    store->setDefaultSite(waiting);
    QWidget coverWindow;
    ASSERT_NO_FATAL_FAILURE(cover(coverWindow));
    EXPECT_EQ(center->handleVLProtocolURL(QStringLiteral("open?Module=Alarm")), 0);
    drainMainQueue();

    expectNoticeHas({ otherSite(), QStringLiteral("waits for you to log in"), QStringLiteral("login window") });
    EXPECT_TRUE(hasTheKeyboard(*panel)) << "the waiting login window comes to the front";
    EXPECT_TRUE(other.calls().isEmpty()) << "nothing is sent while the site's sign-in waits";
    EXPECT_TRUE(opened().isEmpty());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->serviceURL()->text(), otherSite());
    EXPECT_EQ(panel->usernameField()->text(), kUser) << "what the user typed stays";
}

// Delete Site in the preferences of the site whose login window waits closes that window: it would
// take a password for a site that is gone. The other site's checks went on all along.
TEST_F(SignInWaitingTest, DeletingTheWaitingSiteClosesItsLoginWindow)
{
    addSite();
    addOtherSite();
    LoginPanelWindow* panel = openOtherSitesLoginPanel();
    ASSERT_TRUE(panel);

    ASSERT_TRUE(SFHFKeychainUtils::storeUsername(kUser, kPassword, otherSite(), false));
    PreferencesLogic preferences;
    preferences.populatePreferencesPanel();
    preferences.setSelectedSite(store->siteWithName(otherSite()));
    ASSERT_TRUE(preferences.deleteSite(preferences.indexOfSelectedSite(), kUser));
    ASSERT_TRUE(store->siteWithName(otherSite()).isEmpty());

    EXPECT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return !panel->isVisible();
    }, 5000)) << "the deleted site's login window closes";
    EXPECT_FALSE(center->isLoginInProgressForSite(otherSite()));
    EXPECT_FALSE(center->IsLoginInProgress());
    EXPECT_TRUE(presenter->alerts.isEmpty()) << qPrintable(presenter->alerts.join('\n'));
}

// Two sites ask for a login: the second one's login window follows when the first closes, and
// meanwhile its notice says that it comes after the first.
TEST_F(SignInWaitingTest, TheSecondWaitingSitesLoginWindowFollowsTheFirst)
{
    addSite({ { "Ticket", "7T-expired" }, { "Username", kUser } });
    server.withModel([](Fixtures::CrmModel& model) { model.users.insert(kUser, kPassword); });
    addOtherSite();
    LoginPanelWindow* panel = openOtherSitesLoginPanel();
    ASSERT_TRUE(panel);

    // A command of the web page without a ticket for the first site finds it asking for a login.
    center->handleVLExtensionURL(command("Module=Alarm"));
    settleTasks();
    const QStringList behind { siteName(), QStringLiteral("waits for you to log in"),
                               QStringLiteral("to show its alarms was not carried out"),
                               QStringLiteral("once the login window of"), otherSite(), QStringLiteral("is closed") };
    expectNoticeHas(behind);
    EXPECT_EQ(panel->serviceURL()->text(), otherSite()) << "the open window stays the other site's";
    EXPECT_TRUE(center->isLoginInProgressForSite(siteName()));
    presenter->alerts.clear();
    // And so does the next one, while the window waits.
    QThreadPool::globalInstance()->waitForDone(); // the first command's identity check
    server.clearCalls();
    center->handleVLExtensionURL(command("Module=Alarm"));
    settleTasks();
    expectNoticeHas(behind);
    EXPECT_TRUE(server.calls().isEmpty());
    presenter->alerts.clear();

    panel->cancelButton()->click();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return panel->isVisible() && panel->serviceURL()->text() == siteName();
    }, 5000)) << "the waiting site's login window follows";
    EXPECT_EQ(panel->usernameField()->text(), kUser);
    EXPECT_TRUE(center->isLoginInProgressForSite(siteName()));
    EXPECT_FALSE(center->isLoginInProgressForSite(otherSite()));

    panel->passwordField()->setText(kPassword);
    panel->loginButton()->click();
    drainMainQueue();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(center->IsLoginInProgress());
    EXPECT_FALSE(center->isLoginInProgressForSite(siteName()));
    EXPECT_TRUE(presenter->alerts.isEmpty()) << qPrintable(presenter->alerts.join('\n'));
}

// A held Return key logs in once: its auto-repeat starts no further attempt, from the field or from
// the focused Log In button; a new press is a new attempt.
TEST_F(SignInWaitingTest, HoldingReturnInTheLoginWindowLogsInOnce)
{
    addSite();
    addOtherSite();
    LoginPanelWindow* panel = openOtherSitesLoginPanel();
    ASSERT_TRUE(panel);
    panel->usernameField()->setText(kUser);
    panel->passwordField()->setText(QStringLiteral("wrong"));
    other.clearCalls();
    const auto press = [](QWidget* target, bool autoRepeat) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), autoRepeat);
        QApplication::sendEvent(target, &event);
        drainMainQueue();
    };

    press(panel->passwordField(), false);
    for (int repeat = 0; repeat < 5; ++repeat)
        press(panel->passwordField(), true);
    panel->loginButton()->setFocus();
    for (int repeat = 0; repeat < 5; ++repeat)
        press(panel->loginButton(), true);
    EXPECT_EQ(fetchesOf(other, "Authenticate"), 1);
    EXPECT_TRUE(panel->isVisible());

    press(panel->passwordField(), false);
    EXPECT_EQ(fetchesOf(other, "Authenticate"), 2) << "a new press logs in again";
}

// A command without a ticket: what the user gets for each state of the site.
struct TicketlessCase {
    const char* name;
    bool siteUp;
    bool rememberedPassword;
    const char* notice;      // in the one alert; empty: no alert
    bool asksForPassword;    // the site's login panel opens
};

class TicketlessCommandTest : public SignInWaitingTest, public testing::WithParamInterface<TicketlessCase> {};

TEST_P(TicketlessCommandTest, TellsWhatWasNotDoneAndAsksForAMissingPassword)
{
    const TicketlessCase& c = GetParam();
    QString site;
    QString text;
    if (c.siteUp) {
        addOtherSite();
        site = otherSite();
        text = other.serviceUrl() + "?Module=VlDwa&DocumentId=5";
    } else {
        addClosedSite({ { "Ticket", "7T-stored" } });
        site = closedSite;
        text = store->siteWithName(site).value("ServiceURL").toString() + "?Module=VlDwa&DocumentId=5";
    }
    if (c.rememberedPassword) {
        ASSERT_TRUE(SFHFKeychainUtils::storeUsername(kUser, kPassword, site, false));
        store->updateSiteKeys(site, { { "AutoLogin", true } });
    }

    EXPECT_EQ(center->handleVLExtensionURL(text), 200);
    settleTasks();

    ASSERT_EQ(presenter->alerts.size(), 1) << qPrintable(presenter->alerts.join('\n'));
    const QString notice = presenter->alerts.first();
    for (const QString& part : { site, QString::fromUtf8(c.notice), QStringLiteral("to open a document from it was not carried out") })
        EXPECT_TRUE(notice.contains(part)) << qPrintable(part) << " in " << qPrintable(notice);
    LoginPanelWindow* panel = loginPanel();
    if (c.asksForPassword) {
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->serviceURL()->text(), site);
        EXPECT_EQ(panel->usernameField()->text(), kUser);
        EXPECT_TRUE(center->isLoginInProgressForSite(site));
    } else {
        EXPECT_TRUE(!panel || !panel->isVisible());
    }
    EXPECT_TRUE(tasks->tasks().isEmpty());
    EXPECT_TRUE(opened().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Sites, TicketlessCommandTest, testing::Values(
    TicketlessCase { "DownWithRememberedPassword", false, true, "could not be reached", false },
    TicketlessCase { "DownWithoutPassword", false, false, "could not be reached", false },
    TicketlessCase { "UpWithoutPassword", true, false, "asks you to log in", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInWaitingTest, ATicketlessCommandRunsWithTheSitesOwnGoodTicket)
{
    addOtherSite({ { "Ticket", otherTicket } });
    other.withModel([this](Fixtures::CrmModel& model) {
        model.alarms = { { { "AppointmentId", qint64(7) }, { "AlarmTime", clock.now().addSecs(600) }, { "TaskName", "Call" } } };
    });

    center->handleVLExtensionURL(other.serviceUrl() + "?Module=Alarm");
    settleTasks();

    EXPECT_TRUE(TestSupport::waitUntil([&] { return fetchesOf(other, "GetAlarms") == 1; }, 20000));
    EXPECT_TRUE(presenter->alerts.isEmpty()) << qPrintable(presenter->alerts.join('\n'));
    EXPECT_TRUE(!loginPanel() || !loginPanel()->isVisible());
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
