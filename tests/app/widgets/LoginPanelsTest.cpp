// The login and single-sign-on panels as the user drives them (offscreen), against the CRM server
// fixture and the test keyring.
#include "LoginPanelWindow.h"
#include "LoginViewController.h"
#include "SSOLoginViewController.h"

#include "CommunicationTestSupport.h"
#include "HeldKeys.h"
#include "MainQueue.h"
#include "MessageBoxAlertPresenter.h"
#include "RodoRod2Controller.h"
#include "SFHFKeychainUtils.h"
#include "SerialQueue.h"
#include "StatusMenuWindows.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"
#include "UrlLoadingErrorTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <algorithm>

namespace {

// Names of their own: other test programs use the same keyring at the same time.
const QString kUser = QStringLiteral("panel-anna");
const QString kPassword = QStringLiteral("secret");

class LoginPanelsTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        server.withModel([](Fixtures::CrmModel& model) {
            model.users.insert(kUser, kPassword);
            model.systemInfo.insert(QStringLiteral("CompanyName"), QStringLiteral("Acme%20Corp+Ltd"));
        });
    }
    void TearDown() override
    {
        std::ignore = SFHFKeychainUtils::deleteItemForUsername(kUser, siteName());
        std::ignore = SFHFKeychainUtils::deleteItemForUsername(kUser, QStringLiteral("127.0.0.1"));
        TATaskManager::sharedTaskManager().removeAlarmTimerForSitename(siteName());
        drainMainQueue();
        CommunicationTest::TearDown();
    }

    // Shows the login panel for the stored site and types into it.
    LoginPanelWindow* show(LoginViewController& panel, const QString& user, const QString& password, bool remember)
    {
        panel.showForSite(store->siteWithName(siteName()), QString());
        LoginPanelWindow* window = panel.window();
        window->usernameField()->setText(user);
        window->passwordField()->setText(password);
        window->rememberPasswordCheckbox()->setChecked(remember);
        return window;
    }
    QVariantMap stored() const { return store->siteWithName(siteName()); }
};

TEST_F(LoginPanelsTest, LoginWithTheBoxOnStoresTicketPasswordAndArmsThePoll)
{
    addSite({{"Ticket", "7T-old"}, {"PollingInterval", 5}});
    LoginViewController panel;
    LoginPanelWindow* window = show(panel, kUser, kPassword, true);
    EXPECT_EQ(window->serviceURL()->text(), siteName());

    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    const QVariantMap site = stored();
    EXPECT_TRUE(server.model().validTickets.contains(site.value("Ticket").toString()));
    EXPECT_NE(site.value("Ticket"), QStringLiteral("7T-old"));
    EXPECT_EQ(site.value("Username"), kUser);
    EXPECT_TRUE(site.value("AutoLogin").toBool());
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername(kUser, siteName()), kPassword);
    drainMainQueue();
    EXPECT_EQ(TATaskManager::sharedTaskManager().checkAlarmTimerIntervalForSitename(siteName()), 5 * 60 * 1000);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->loginButton()->isEnabled());
    EXPECT_FALSE(center->IsLoginInProgress());
}

TEST_F(LoginPanelsTest, LoginWithTheBoxOffDropsAutoLoginButKeepsTheOldPassword)
{
    addSite({{"Username", kUser}, {"AutoLogin", true}});
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername(kUser, kPassword, siteName(), false));
    LoginViewController panel;
    panel.showForSite(stored(), QString());
    LoginPanelWindow* window = panel.window();
    // Filled from the record and the keyring.
    EXPECT_EQ(window->usernameField()->text(), kUser);
    EXPECT_EQ(window->passwordField()->text(), kPassword);
    EXPECT_TRUE(window->rememberPasswordCheckbox()->isChecked());

    window->rememberPasswordCheckbox()->setChecked(false);
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    EXPECT_FALSE(stored().contains("AutoLogin"));
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername(kUser, siteName()), kPassword);
}

TEST_F(LoginPanelsTest, ReusedPanelShowsOnlyTheNextSitesValues)
{
    addSite({{"Username", kUser}, {"AutoLogin", true}, {"CompanyName", "Acme"}});
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername(kUser, kPassword, siteName(), false));
    const QVariantMap bare{{"Sitename", "https://b.example.test/"}, {"ServiceURL", "https://b.example.test/crm"},
                           {"CompanyName", "Bravo"}};
    QVariantMap named = bare;
    named.insert("Sitename", "https://c.example.test/");
    named.insert("Username", "carl");
    store->updateSite(bare);
    store->updateSite(named);

    LoginViewController panel;
    panel.showForSite(stored(), QString());
    LoginPanelWindow* window = panel.window();
    ASSERT_EQ(window->passwordField()->text(), kPassword);

    struct Expected {
        QVariantMap site;
        QString user;
    };
    for (const Expected& next : {Expected{bare, QString()}, Expected{named, QStringLiteral("carl")}}) {
        panel.showForSite(store->siteWithName(next.site.value("Sitename").toString()), QString());
        EXPECT_EQ(window->serviceURL()->text(), next.site.value("Sitename").toString());
        EXPECT_EQ(window->organizationNameLabel()->text(), QStringLiteral("Bravo"));
        EXPECT_EQ(window->usernameField()->text(), next.user);
        EXPECT_TRUE(window->passwordField()->text().isEmpty()) << "the first site's password stays behind";
        EXPECT_FALSE(window->rememberPasswordCheckbox()->isChecked());
        window->closeQuietly();
    }
}

TEST_F(LoginPanelsTest, WrongPasswordAlertsKeepsThePanelAndTheUserName)
{
    addSite();
    LoginViewController panel;
    LoginPanelWindow* window = show(panel, kUser, QStringLiteral("wrong"), false);
    QTest::keyClick(window->passwordField(), Qt::Key_Return);
    drainMainQueue();
    EXPECT_EQ(alerts->alerts().size(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(stored().value("Username"), kUser);
    EXPECT_EQ(stored().value("Ticket"), ticket);
    EXPECT_TRUE(center->isLoginInProgressForSite(siteName())) << "the site waits while its panel is open";
}

// The "Login failed" alert, as the program shows it, belongs to the always-on-top panel: its child
// and transient for it, staying on top as well, so that the window system keeps it above the panel;
// until it is answered the panel takes no input.
TEST_F(LoginPanelsTest, TheLoginFailedAlertStaysAboveThePanel)
{
    AlertPresenter::setInstance(std::make_shared<MessageBoxAlertPresenter>());
    addSite();
    LoginViewController panel;
    LoginPanelWindow* window = show(panel, kUser, QStringLiteral("wrong"), false);
    window->rememberPasswordCheckbox()->setFocus();
    QTest::keyClick(window->rememberPasswordCheckbox(), Qt::Key_Return);
    drainMainQueue();

    QMessageBox* alert = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            alert = box;
    }
    ASSERT_TRUE(alert) << "Return on the box logged in, and the failure is shown";
    EXPECT_EQ(alert->parentWidget(), window);
    ASSERT_TRUE(alert->windowHandle());
    EXPECT_EQ(alert->windowHandle()->transientParent(), window->windowHandle());
    EXPECT_TRUE(alert->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(QApplication::activeModalWidget() == alert);

    alert->buttons().first()->click();
    drainMainQueue();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Return held down on the login panel with a wrong password: the first press logs in and fails, and
// the presses the keyboard repeats, marked as repeated or not, leave the "Login failed" alert there;
// only a fresh press, after the user let go, answers it. Held on from that press, Return does not log
// in again once the panel has the keyboard back.
class LoginPanelHeldReturnTest : public LoginPanelsTest, public ::testing::WithParamInterface<HeldKeys::Mark> {};

TEST_P(LoginPanelHeldReturnTest, LogsInOnceAndLeavesTheAlertUntilAFreshPress)
{
    AlertPresenter::setInstance(std::make_shared<MessageBoxAlertPresenter>());
    addSite();
    LoginViewController panel;
    LoginPanelWindow* window = show(panel, kUser, QStringLiteral("wrong"), false);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->passwordField()->setFocus();
    HeldKeys::press(window->windowHandle(), Qt::Key_Return);
    drainMainQueue();
    QPointer<QMessageBox> alert;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            alert = box;
    }
    ASSERT_TRUE(alert) << "the first press logged in, and the failure is shown";
    ASSERT_TRUE(QTest::qWaitForWindowActive(alert));
    QWindow* held = QGuiApplication::focusWindow();
    ASSERT_EQ(held, alert->windowHandle()) << "the held key reaches the alert";

    HeldKeys::repeat(held, Qt::Key_Return, Qt::NoModifier, GetParam());
    drainMainQueue();
    ASSERT_TRUE(alert && alert->isVisible()) << "a repeated press answered the alert";
    HeldKeys::letGo(held, Qt::Key_Return);
    drainMainQueue();
    EXPECT_TRUE(alert && alert->isVisible());

    HeldKeys::press(held, Qt::Key_Return);
    drainMainQueue();
    EXPECT_FALSE(alert && alert->isVisible());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    HeldKeys::repeat(window->windowHandle(), Qt::Key_Return, Qt::NoModifier, GetParam());
    HeldKeys::letGo(window->windowHandle(), Qt::Key_Return);
    drainMainQueue();
    EXPECT_EQ(operationsCalled().count(QStringLiteral("Authenticate")), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(stored().value("Ticket"), ticket);
}

INSTANTIATE_TEST_SUITE_P(Repeats, LoginPanelHeldReturnTest,
                         ::testing::Values(HeldKeys::Mark::Marked, HeldKeys::Mark::Unmarked),
                         [](const auto& info) {
                             return std::string(info.param == HeldKeys::Mark::Marked ? "Marked" : "Unmarked");
                         });

struct CancelCase {
    const char* name;
    const char* typedUser;
    bool siteRemains;
};

class LoginPanelCancelTest : public LoginPanelsTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(LoginPanelCancelTest, CancelRemovesOnlyASiteWithoutUserName)
{
    addSite();
    center->setIsLoginInProgress(true);
    LoginViewController panel;
    LoginPanelWindow* window = show(panel, QString::fromLatin1(GetParam().typedUser), QString(), false);
    window->cancelButton()->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(!stored().isEmpty(), GetParam().siteRemains);
    EXPECT_FALSE(center->IsLoginInProgress());
    EXPECT_GT(center->DelayUntil(), clock.now()); // the next prompt waits
}

INSTANTIATE_TEST_SUITE_P(Cancel, LoginPanelCancelTest,
                         ::testing::Values(CancelCase{"EmptyUserName", "", false}, CancelCase{"WithUserName", "anna", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginPanelsTest, PlaceholderCompanyNameAsksTheServer)
{
    addSite({{"CompanyName", "Acme..."}});
    LoginViewController panel;
    panel.showForSite(stored(), QString());
    EXPECT_TRUE(operationsCalled().contains("GetSystemInfo"));
    EXPECT_EQ(panel.window()->organizationNameLabel()->text(), QStringLiteral("Acme Corp Ltd"));
    EXPECT_EQ(panel.window()->organizationNameLabel()->textFormat(), Qt::PlainText);

    server.clearCalls();
    store->updateSite([&] { QVariantMap s = stored(); s.insert("CompanyName", "Known GmbH"); return s; }());
    panel.showForSite(stored(), QString());
    EXPECT_FALSE(operationsCalled().contains("GetSystemInfo"));
    EXPECT_EQ(panel.window()->organizationNameLabel()->text(), QStringLiteral("Known GmbH"));
}

TEST_F(LoginPanelsTest, CancelButtonIsHiddenOnlyOnce)
{
    addSite({{"DontShowCancelButton", true}});
    LoginViewController panel;
    panel.showForSite(stored(), QString());
    EXPECT_TRUE(panel.window()->cancelButton()->isHidden());
    EXPECT_FALSE(stored().contains("DontShowCancelButton"));
    panel.showForSite(stored(), QString());
    EXPECT_FALSE(panel.window()->cancelButton()->isHidden());
}

TEST_F(LoginPanelsTest, AnotherWritersKeySurvivesTheLogin)
{
    addSite();
    LoginViewController panel;
    LoginPanelWindow* window = show(panel, kUser, kPassword, false);
    // Written by someone else while the panel is open.
    QVariantMap changed = stored();
    changed.insert("SerialNumber", "S-42");
    store->updateSite(changed);
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    EXPECT_EQ(stored().value("SerialNumber"), QStringLiteral("S-42"));
    EXPECT_EQ(stored().value("Username"), kUser);
}

// ---- Single sign-on ----

class SSOLoginPanelTest : public LoginPanelsTest {
protected:
    void SetUp() override
    {
        LoginPanelsTest::SetUp();
        server.http().requireAuthentication(Fixtures::HttpCredentials{Fixtures::HttpCredentials::Scheme::Ntlm, kUser, kPassword});
        addSite();
    }
    LoginPanelWindow* open(SSOLoginViewController& panel, const QString& user, const QString& password, bool remember)
    {
        panel.setSiteDict(stored());
        panel.showPanel();
        LoginPanelWindow* window = panel.window();
        window->usernameField()->setText(user);
        window->passwordField()->setText(password);
        window->rememberPasswordCheckbox()->setChecked(remember);
        return window;
    }
    QVariantMap domain() const { return store->domainDictWithName(QStringLiteral("127.0.0.1")); }
};

TEST_F(SSOLoginPanelTest, SuccessStoresTheTicketAndMarksSingleSignOn)
{
    SSOLoginViewController panel;
    int checks = 0;
    panel.setAfterLogin([&] { ++checks; });
    QSignalSpy finished(&panel, &SSOLoginViewController::finished);
    LoginPanelWindow* window = open(panel, kUser, kPassword, true);
    EXPECT_TRUE(panel.isOpen());

    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    const QString stored = this->stored().value("Ticket").toString();
    EXPECT_NE(stored, ticket);
    EXPECT_TRUE(server.model().validTickets.contains(stored));
    EXPECT_TRUE(center->hasAutenticatedSSO());
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(panel.isOpen());
    EXPECT_EQ(domain().value("Username"), kUser);
    EXPECT_TRUE(domain().value("AutoLogin").toBool());
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername(kUser, QStringLiteral("127.0.0.1")), kPassword);
}

TEST_F(SSOLoginPanelTest, FailureWithTheBoxOffForgetsThePasswordAndKeepsTheUserName)
{
    store->updateDomain({{"Domain", "127.0.0.1"}, {"Username", kUser}, {"AutoLogin", true}});
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername(kUser, QStringLiteral("old"), QStringLiteral("127.0.0.1"), false));
    SSOLoginViewController panel;
    LoginPanelWindow* window = open(panel, kUser, QStringLiteral("wrong"), true);
    EXPECT_TRUE(window->rememberPasswordCheckbox()->isChecked());
    window->rememberPasswordCheckbox()->setChecked(false);

    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    EXPECT_FALSE(center->hasAutenticatedSSO());
    EXPECT_EQ(stored().value("Ticket"), ticket);
    EXPECT_TRUE(SFHFKeychainUtils::getPasswordForUsername(kUser, QStringLiteral("127.0.0.1")).isNull());
    EXPECT_EQ(domain().value("Username"), kUser);
    EXPECT_FALSE(domain().contains("AutoLogin"));
    EXPECT_TRUE(alerts->alerts().isEmpty()); // a failed single sign-on shows no alert
}

TEST_F(SSOLoginPanelTest, BoxOnWithEmptyPasswordStoresNoPassword)
{
    SSOLoginViewController panel;
    LoginPanelWindow* window = open(panel, kUser, QString(), true);
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    EXPECT_TRUE(SFHFKeychainUtils::getPasswordForUsername(kUser, QStringLiteral("127.0.0.1")).isNull());
    EXPECT_EQ(domain().value("Username"), kUser);
    EXPECT_TRUE(domain().value("AutoLogin").toBool());
}

TEST_F(SSOLoginPanelTest, CancelAndCloseEndTheOpenState)
{
    SSOLoginViewController panel;
    center->setUnresolvedSSOChallengeForSite(siteName());
    LoginPanelWindow* window = open(panel, kUser, QString(), false);
    window->cancelButton()->click();
    EXPECT_FALSE(panel.isOpen());
    EXPECT_FALSE(center->unresolvedSSOChallegeForSite(siteName()));

    open(panel, kUser, QString(), false);
    EXPECT_TRUE(panel.isOpen());
    window->close(); // the window's close button
    EXPECT_FALSE(panel.isOpen());
    EXPECT_FALSE(center->IsLoginInProgress());
}

// ---- A challenge the program finds no credentials for, on the program's own road ----

using Scheme = Fixtures::HttpCredentials::Scheme;

// The tray controller as the program runs it, without ending the process.
class TrayController : public RodoRod2Controller {
protected:
    void exitProcess(int) override {}
};

// The program starts with a site whose server challenges every call; the site's password is
// remembered. The tray controller with its windows (offscreen) shows the Windows sign-in window when
// a call asks for it, as in the program; alerts are recorded.
class UnansweredChallengeTest : public LoginPanelsTest {
protected:
    void SetUp() override
    {
        LoginPanelsTest::SetUp();
        addSite({{"Username", kUser}, {"AutoLogin", true}});
        ASSERT_TRUE(SFHFKeychainUtils::storeUsername(kUser, kPassword, siteName(), true));
        tray = std::make_unique<TrayController>();
        tray->setSitePause([] {});
        windows = std::make_shared<StatusMenuWindows>(*tray);
        tray->setWindows(windows);
        LoginPromptPresenter::setInstance(std::shared_ptr<LoginPromptPresenter>(tray.get(), [](LoginPromptPresenter*) {}));
    }
    void TearDown() override
    {
        // The controller's queues end their work, and the sign-in window its life, while the
        // controller that hears of them is there.
        if (SerialQueue* queue = tray->alarmQueue())
            queue->sync([] {});
        if (TASynchronizationManager* sync = tray->synchronizationManager())
            sync->calendarAndAddressbookQueue().sync([] {});
        drainMainQueue();
        if (SSOLoginViewController* panel = windows->ssoLogonViewController())
            panel->window()->closeQuietly();
        LoginPromptPresenter::setInstance(login);
        tray.reset();
        windows.reset();
        LoginPanelsTest::TearDown();
    }

    void challenge(Scheme scheme)
    {
        server.http().requireAuthentication(Fixtures::HttpCredentials{scheme, kUser, kPassword});
    }
    // Waits until the main queue ran what was posted to it before.
    static bool mainQueueCaughtUp()
    {
        auto ran = std::make_shared<bool>(false);
        MainQueue::post([ran] { *ran = true; });
        return TestSupport::waitUntil([ran] { return *ran; }, 30000);
    }
    bool signInWindowOpen() const { return windows->isSSOLoginPanelOpen(); }
    // The Authenticate requests the server turned away with its challenge.
    int authenticateRequests() const
    {
        const QList<Fixtures::HttpRequest> requests = server.http().requests();
        return int(std::count_if(requests.begin(), requests.end(), [](const Fixtures::HttpRequest& request) {
            return request.header("SOAPAction").endsWith("/Authenticate");
        }));
    }
    static QString refusal()
    {
        return UrlLoadingErrorTable::descriptionForCode(UrlLoadingErrorTable::UserCancelledAuthentication);
    }

    std::unique_ptr<TrayController> tray;
    std::shared_ptr<StatusMenuWindows> windows;
};

struct ChallengeCase {
    const char* name;
    Scheme scheme;
    bool signInWindow; // the Windows sign-in window asks for the credentials the server wants
};

void PrintTo(const ChallengeCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnansweredChallengeAtStartTest : public UnansweredChallengeTest,
                                       public testing::WithParamInterface<ChallengeCase> {};

// At the start the site's ticket check signs in again with the remembered password, which the server
// turns away with its challenge. A domain challenge brings up the Windows sign-in window, and the
// refusal is not told once more in an alert in front of it. Basic over plain http is a challenge
// nothing answers: no window, and the refusal is told.
TEST_P(UnansweredChallengeAtStartTest, TheSignInWindowOrAnAlertTellsTheRefusal)
{
    const ChallengeCase& c = GetParam();
    challenge(c.scheme);
    tray->start();
    if (c.signInWindow) {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return signInWindowOpen(); }, 30000));
        ASSERT_TRUE(mainQueueCaughtUp());
        EXPECT_EQ(windows->ssoLogonViewController()->window()->serviceURL()->text(), siteName());
        EXPECT_TRUE(alerts->alerts().isEmpty()) << qPrintable(alerts->alerts().join(" | "));
    } else {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts->alerts().contains(refusal()); }, 30000));
        EXPECT_FALSE(windows->hasSSOLoginPanel());
    }
    EXPECT_GE(authenticateRequests(), 1) << "the remembered password was tried";
}

INSTANTIATE_TEST_SUITE_P(Challenges, UnansweredChallengeAtStartTest,
                         testing::Values(ChallengeCase{"Ntlm", Scheme::Ntlm, true},
                                         ChallengeCase{"BasicOverHttp", Scheme::Basic, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user tries the site's password in its login panel while the sign-in window asks for the domain
// credentials: the server's challenge turns it away, and the window in front says what it wants.
TEST_F(UnansweredChallengeTest, TheLoginPanelLeavesTheChallengeToTheOpenSignInWindow)
{
    challenge(Scheme::Ntlm);
    tray->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return signInWindowOpen(); }, 30000));
    const int tried = authenticateRequests();
    LoginViewController panel;
    LoginPanelWindow* window = show(panel, kUser, kPassword, false);
    QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(mainQueueCaughtUp());
    EXPECT_GT(authenticateRequests(), tried);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(signInWindowOpen());
    EXPECT_TRUE(alerts->alerts().isEmpty()) << qPrintable(alerts->alerts().join(" | "));
}

// The hourly check signs in again on the alarm queue while the main thread is busy: the request for
// the sign-in window and the refusal of the remembered password both wait for it, in that order. The
// window is on screen before the refusal is looked at.
TEST_F(UnansweredChallengeTest, ARefusalMadeWhileTheMainThreadWasBusyFindsTheWindowOpen)
{
    tray->start();
    tray->synchronizationManager()->calendarAndAddressbookQueue().sync([] {});
    ASSERT_TRUE(mainQueueCaughtUp());
    ASSERT_FALSE(windows->hasSSOLoginPanel());
    challenge(Scheme::Ntlm); // from now on the server asks for the domain sign-in

    QVariantMap site = store->siteWithName(siteName());
    tray->alarmQueue()->sync([&] { EXPECT_FALSE(tray->autoLoginToSite(site)); }); // the main thread waits
    ASSERT_TRUE(TestSupport::waitUntil([&] { return signInWindowOpen(); }, 30000));
    ASSERT_TRUE(mainQueueCaughtUp());
    EXPECT_GE(authenticateRequests(), 1);
    EXPECT_TRUE(alerts->alerts().isEmpty()) << qPrintable(alerts->alerts().join(" | "));
}

// Cancelled, the sign-in window stays away until a sign-in (it is kept): a later refusal of the same
// challenge has no window to tell it, and is told in an alert.
TEST_F(UnansweredChallengeTest, OnceTheSignInWindowWasCancelledTheRefusalIsTold)
{
    challenge(Scheme::Ntlm);
    tray->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return signInWindowOpen(); }, 30000));
    ASSERT_TRUE(mainQueueCaughtUp());
    ASSERT_TRUE(alerts->alerts().isEmpty()) << qPrintable(alerts->alerts().join(" | "));
    windows->ssoLogonViewController()->window()->cancelButton()->click();
    ASSERT_FALSE(signInWindowOpen());

    tray->checkAlarmsAndShowLoginIfNeeded(); // the hourly check
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts->alerts().contains(refusal()); }, 30000));
    EXPECT_FALSE(signInWindowOpen());
}

} // namespace
