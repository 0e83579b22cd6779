// The browser sign-in of a federated site from end to end, with real parts only: the CRM fixture with
// its identity login service answering "federated" with the OpenID provider's issuer as login URL,
// the communication center's ticket check, the tray controller and its windows with the real prompt
// (offscreen), a browser that walks the redirects, and the private keyring.
#include "CommunicationTestSupport.h"

#include "AskForAuthenticationInBrowserToastPanelController.h"
#include "AskForAuthenticationPromptView.h"
#include "AuthenticationPromptViewModel.h"
#include "AuthenticationService.h"
#include "ConfigurationAuthSiteStore.h"
#include "HttpWalkingOpener.h"
#include "KeyChainUtility.h"
#include "LoginServiceTestSupport.h"
#include "OICArchive.h"
#include "OICAuthState.h"
#include "OidcProvider.h"
#include "Orvane.h"
#include "RodoRod2Controller.h"
#include "SerialQueue.h"
#include "StatusMenuWindows.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"
#include "TenantStatusCache.h"
#include "UrlBuilder.h"
#include "OrvaneLoginServiceHandler.h"
#include "Workspace.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTcpSocket>

namespace {

using Fixtures::HttpWalkingOpener;
using Fixtures::OidcProvider;

// The tray controller, without ending the process.
class TrayController : public RodoRod2Controller {
protected:
    // The tray controller's exit hook does nothing here, so any path that would end the program
    // leaves the test process running for the following tests.
    void exitProcess(int) override {}
};

// Tries a TCP connection to the URL's host and port and gives it up to 2000 ms; true means nothing
// accepted it, which the tests read as the loopback listener behind that URL being closed.
bool refusesConnections(const QUrl& url)
{
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    return !socket.waitForConnected(2000);
}

class BrowserSignInTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        // The provider's tokens carry the real time, and the client checks them against the clock.
        clock.set(QDateTime::currentDateTimeUtc());
        // The clock is set before the base setup runs, so whatever the base setup builds already
        // sees the real current time that the provider's tokens will carry.
        CommunicationTest::SetUp();
        // TearDown clears this store instance again with AuthSiteStore::setInstance(nullptr),
        // after the keychain entry of the site has been deleted.
        ConfigurationAuthSiteStore::install();
        // The center reaches the prompt through the tray controller and its windows, as in the program.
        tray = std::make_unique<TrayController>();
        windows = std::make_shared<StatusMenuWindows>(*tray);
        tray->setWindows(windows);
        // The presenter instance must not own the tray: the no-op deleter leaves its lifetime to
        // the unique_ptr, and TearDown clears the instance before it resets the tray.
        LoginPromptPresenter::setInstance(std::shared_ptr<LoginPromptPresenter>(tray.get(), [](LoginPromptPresenter*) {}));
        provider = std::make_unique<OidcProvider>(server.http(), QStringLiteral("/login/"));
        // The provider is given the same client identifier and secret the authentication service
        // sends, so its token requests are accepted.
        provider->setClient(AuthenticationService::clientID(), AuthenticationService::clientSecret());
        // The CRM accepts the provider's access tokens as tickets.
        provider->setOnTokensIssued([this](const OidcProvider::IssuedTokens& tokens) { server.issueTicket(tokens.accessToken); });
        // These requirements make the login service answer that the site needs federated sign-in,
        // with the provider's issuer as the login URL, which is where the browser is sent.
        Fixtures::OrvaneLoginServiceHandler::Requirements federated;
        federated.success = "true";
        federated.isFederatedLoginRequired = "true";
        federated.orvaneLoginUrl = provider->issuer().toString();
        loginService = std::make_unique<Fixtures::OrvaneLoginServiceHandler>(server.http(),
                                                                              LoginServiceTestSupport::serviceNamespace());
        loginService->answerRequirements(federated);
        // Every URL the program opens now goes to the walking browser; the previous opener is kept
        // so TearDown can put it back.
        previousOpener = Workspace::setOpener(walker.opener());
        // The site starts with a ticket the CRM does not know, so the first ticket check fails,
        // and its company name is what the prompt must show.
        addSite({ { "Ticket", "7T-stale" }, { "CompanyName", "Acme Inc" } });
        clock.advance(1); // later than the login-dialog delay
    }

    void TearDown() override
    {
        // The service is reset and the main queue drained first, so work posted by the sign-in
        // still runs while the tray, its windows and the site store exist.
        AuthenticationService::resetForTesting();
        drainMainQueue();
        std::ignore = KeyChainUtility::deleteToken(siteName());
        Workspace::setOpener(previousOpener);
        AuthSiteStore::setInstance(nullptr);
        LoginPromptPresenter::setInstance(nullptr);
        CommunicationTest::TearDown();
        // The windows were built from a reference to the tray, so they are released before it.
        windows.reset();
        tray.reset();
    }

    // The ticket as the site store now holds it; sign-in and refresh replace it there.
    QString storedTicket() const { return store->siteWithName(siteName()).value("Ticket").toString(); }

    // A refused ticket prompts, the user continues, and `browser` opens the provider's page without
    // going on from there.
    void startSignInThatNeverReturns(HttpWalkingOpener& browser)
    {
        Workspace::setOpener(browser.opener());
        // With the prompt flag set, a refused ticket fails the check and the prompt is posted to
        // the main queue, which is why it is drained before the prompt is looked for.
        EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
        drainMainQueue();
        ASSERT_TRUE(prompt());
        prompt()->promptView()->continueButton()->click();
        // Exactly one opened URL means the browser was sent to the provider once; a record-only
        // browser goes no further, so the sign-in stays open.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return browser.openedUrls().size() == 1; }));
    }

    AskForAuthenticationInBrowserToastPanelController* prompt() const
    {
        // Null until the windows have shown a prompt, which is what the test without the prompt
        // flag relies on.
        return windows->askForAuthenticationInBrowserPanelController();
    }

    std::unique_ptr<TrayController> tray;
    std::shared_ptr<StatusMenuWindows> windows;
    std::unique_ptr<OidcProvider> provider;
    std::unique_ptr<Fixtures::OrvaneLoginServiceHandler> loginService;
    HttpWalkingOpener walker;
    Workspace::Opener previousOpener;
};

TEST_F(BrowserSignInTest, ExpiredTicketPromptsAndTheBrowserSignInMakesTheSiteWorkAgain)
{
    // Only ticket-change notifications are recorded, so the count below shows the ticket was
    // replaced exactly once.
    NotificationLog notifications({ QStringLiteral("TicketChangedNotification") });
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    drainMainQueue();
    ASSERT_TRUE(prompt());
    QDialog* panel = prompt()->window();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_TRUE(center->IsLoginInProgress());
    EXPECT_EQ(prompt()->promptView()->siteNameLabel()->text(), QStringLiteral("Acme Inc"));

    prompt()->promptView()->continueButton()->click();
    // Continuing hides the panel at once, before the browser has finished; the wait then allows up
    // to 20000 ms for one full walk and the end of the login.
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return walker.finishedWalks() == 1 && !center->IsLoginInProgress(); }, 20000));

    // The browser: provider, loopback redirect, landing page naming the site.
    const auto hops = walker.hops();
    // Three hops: the provider's authorize page, the redirect to the loopback listener, and the
    // landing page it answers with.
    ASSERT_EQ(hops.size(), 3);
    EXPECT_TRUE(hops.at(0).url.toString().startsWith(provider->issuer().toString() + "authorize?"));
    // The query is dropped before comparing, and the port is taken from the hop itself because the
    // listener's port differs from run to run.
    EXPECT_EQ(hops.at(1).url.toString(QUrl::RemoveQuery),
              QStringLiteral("http://127.0.0.1:%1/desktop-callback").arg(hops.at(1).url.port()));
    EXPECT_EQ(hops.at(2).status, 200);
    EXPECT_TRUE(hops.at(2).body.contains(siteName().toUtf8()));

    // The keychain holds the state whose access token is now the site's ticket.
    const auto archive = KeyChainUtility::getTokenData(siteName());
    ASSERT_TRUE(archive);
    // The stored archive is decoded and read back as an authorization state; its access token must
    // be the very ticket the site store holds.
    const auto state = OICAuthState::fromCbor(OICArchive::decode(*archive));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->accessToken(), storedTicket());
    EXPECT_TRUE(storedTicket().startsWith("eyJhb"));
    EXPECT_EQ(store->siteWithName(siteName()).value("CompanyName").toString(), QStringLiteral("Acme Inc"));
    EXPECT_EQ(notifications.named("TicketChangedNotification").size(), 1);
    // Both the callback listener and the landing page must be gone once the sign-in ends, so
    // nothing keeps listening on loopback.
    EXPECT_TRUE(refusesConnections(hops.at(1).url));
    EXPECT_TRUE(refusesConnections(hops.at(2).url));
    EXPECT_EQ(center->CanceledLoginCounter(), 0) << "continuing is not declining";

    // The next ticket check passes with the new ticket.
    EXPECT_TRUE(center->checkHello(storedTicket(), siteName(), true));

    // After a restart the CRM refuses the ticket: the stored state renews it, without a prompt.
    AuthenticationService::resetForTesting();
    const QString refused = storedTicket();
    // The CRM forgets the ticket, so the next check fails and must be recovered from the stored
    // state alone.
    server.withModel([&](Fixtures::CrmModel& model) { model.validTickets.remove(refused); });
    EXPECT_FALSE(center->checkHello(refused, siteName(), true));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !center->IsLoginInProgress(); }, 20000));
    EXPECT_NE(storedTicket(), refused);
    // The newest grant the provider issued is a refresh, not a new authorization, which is why no
    // browser and no prompt were needed.
    EXPECT_EQ(provider->issuedTokens().last().grantType, QStringLiteral("refresh_token"));
    EXPECT_TRUE(center->checkHello(storedTicket(), siteName(), true));
    drainMainQueue();
    EXPECT_FALSE(prompt()->window()->isVisible()) << "no second prompt";
    EXPECT_EQ(center->CanceledLoginCounter(), 0);
}

TEST_F(BrowserSignInTest, ChecksWithoutThePromptFlagNeverPrompt)
{
    // Without the prompt flag a refused ticket only fails the check: no prompt is created and no
    // login is marked as running.
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), false));
    drainMainQueue();
    EXPECT_FALSE(prompt());
    EXPECT_FALSE(center->IsLoginInProgress());
}

TEST_F(BrowserSignInTest, RemovingTheSiteDuringTheSignInLeavesNothingBehind)
{
    HttpWalkingOpener abandoning(HttpWalkingOpener::Mode::RecordOnly);
    ASSERT_NO_FATAL_FAILURE(startSignInThatNeverReturns(abandoning));
    // The site is removed while its sign-in is still waiting for the browser.
    store->removeSite(store->siteWithName(siteName()));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !center->IsLoginInProgress(); }));
    EXPECT_TRUE(store->siteList().isEmpty());
    EXPECT_FALSE(KeyChainUtility::getTokenData(siteName()));
    // Besides the site and its keychain entry, no redirect handler for the site may remain to
    // catch a late browser answer.
    EXPECT_FALSE(AuthenticationService::redirectHandlerForSite(siteName()));
}

TEST_F(BrowserSignInTest, ATenantInDelayGetsNoRefreshGrantAndNoPrompt)
{
    // An online site whose tenant status, hosted sign-in and CRM all live on the loopback server.
    const QString base = server.http().url("/").toString();
    // The first three hosts point at the loopback server, so the tenant status, the hosted sign-in
    // and the CRM are all answered by the fixture.
    UrlBuilder::setHostsForTesting(UrlBuilder::Hosts { base, base, base, "tenants.test", "stage", "qa", "dev" });
    // The path segment Cust12345 is what ties this site to the status route below.
    const QString online = QStringLiteral("https://127.0.0.1:443/Cust12345");
    store->updateSite({ { "Sitename", online }, { "ServiceURL", server.serviceUrl() }, { "Ticket", "7T-stale" },
                        { "CompanyName", "Acme Online" } });
    // Answers the status route with a tenant state valid until now plus validSeconds, the time
    // written in ISO form with milliseconds; each call replaces the route.
    const auto answerStatus = [this](const QString& state, int validSeconds) {
        const QByteArray body = QStringLiteral(R"({"ContextIdentifier":"Cust12345","Endpoint":"https://127.0.0.1/Cust12345","ValidUntil":"%1","State":"%2","IsRunning":true})")
                                    .arg(clock.now().addSecs(validSeconds).toString(Qt::ISODateWithMs), state)
                                    .toUtf8();
        server.http().route("/api/state/Cust12345/", [body](const Fixtures::HttpRequest&) {
            return Fixtures::HttpResponse::withBody(200, "application/json", body);
        });
    };

    // A first sign-in, while the tenant has no status yet, leaves a stored authorization that could
    // be refreshed.
    server.http().route("/api/state/Cust12345/", [](const Fixtures::HttpRequest&) {
        return Fixtures::HttpResponse::withBody(404, "text/plain", "no status yet");
    });
    EXPECT_FALSE(center->checkHello("7T-stale", online, true));
    drainMainQueue();
    ASSERT_TRUE(prompt() && prompt()->window()->isVisible());
    prompt()->promptView()->continueButton()->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return walker.finishedWalks() == 1 && !center->IsLoginInProgress(); }, 20000));
    const QString signedIn = store->siteWithName(online).value("Ticket").toString();
    ASSERT_TRUE(AuthenticationService::HasStoredAuthStateWithSiteName(online));
    const qsizetype grants = provider->issuedTokens().size();

    // The tenant asks to wait (seen once the missing status is no longer remembered), and the CRM no
    // longer takes the ticket.
    clock.advance(TenantStatusCache::kFailureMemorySeconds + 1);
    answerStatus("Suspended", 600);
    server.withModel([&](Fixtures::CrmModel& model) { model.validTickets.remove(signedIn); });
    // Two checks, each followed by draining the main queue; neither may start a refresh, a prompt
    // or a login.
    for (int check = 0; check < 2; ++check) {
        EXPECT_FALSE(center->checkHello(signedIn, online, true));
        drainMainQueue();
    }
    EXPECT_FALSE(center->IsLoginInProgress());
    EXPECT_EQ(provider->issuedTokens().size(), grants) << "no refresh grant while the delay lasts";
    EXPECT_FALSE(prompt()->window()->isVisible()) << "no prompt while the delay lasts";
    EXPECT_EQ(store->siteWithName(online).value("Ticket").toString(), signedIn);
    // TearDown only deletes the first site's keychain entry and knows nothing of the host
    // override, so both are undone here.
    std::ignore = KeyChainUtility::deleteToken(online);
    UrlBuilder::setHostsForTesting(std::nullopt);
}

// The tray as the user drives it: its alarm queue runs, and the menu's Log In is chosen.
class TraySignInTest : public BrowserSignInTest {
protected:
    void SetUp() override
    {
        BrowserSignInTest::SetUp();
        // The site pause is replaced by a closure that does nothing.
        tray->setSitePause([] {});
        tray->start();
        if (TASynchronizationManager* sync = tray->synchronizationManager())
            sync->calendarAndAddressbookQueue().sync([] {});
        drainMainQueue();
    }
    void TearDown() override
    {
        // Waits for queued alarm work before the base TearDown removes what it uses, then drops
        // the site's alarm timer so none outlives the test.
        if (SerialQueue* queue = tray->alarmQueue())
            queue->sync([] {});
        TATaskManager::sharedTaskManager().removeAlarmTimerForSitename(siteName());
        BrowserSignInTest::TearDown();
    }
    void chooseLogIn()
    {
        // The same sender the menu would pass: the entry's title and the site's record.
        const MenuSender sender { QStringLiteral("Acme Inc"), store->siteWithName(siteName()) };
        tray->showLoginPanel(&sender);
        // The entry puts off the login dialogs until now; the prompt it posts comes a moment later.
        clock.advance(1);
        drainMainQueue();
    }
    bool alarmsFetchedWith(const QString& ticket) const
    {
        // True once the CRM received an alarm request whose header values include the given
        // ticket, which shows that ticket was the one used.
        for (const Fixtures::CrmCall& call : server.calls()) {
            if (call.operation == QLatin1String("GetAlarms") && call.headerValues.values().contains(ticket))
                return true;
        }
        return false;
    }
};

TEST_F(TraySignInTest, AfterAnAbandonedSignInLogInAsksAgainAndTheAlarmCheckSaysWhyNot)
{
    // The user closes the browser tab: the sign-in never comes back.
    HttpWalkingOpener abandoning(HttpWalkingOpener::Mode::RecordOnly);
    ASSERT_NO_FATAL_FAILURE(startSignInThatNeverReturns(abandoning));

    // A background check does not ask again so soon, and the menu's alarm check says why.
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    tray->checkAlarmAction();
    // The alarm check runs on the alarm queue; syncing on it and then draining the main queue lets
    // its alert appear before the count is taken.
    tray->alarmQueue()->sync([] {});
    drainMainQueue();
    EXPECT_FALSE(prompt()->window()->isVisible());
    ASSERT_EQ(alerts->alerts().size(), 1);
    // The alert either names the company or is the message identifier itself, since qtTrId returns
    // the identifier when no translation is loaded.
    EXPECT_TRUE(alerts->alerts()[0].contains("Acme Inc") || alerts->alerts()[0].startsWith("SIGN_IN_PENDING_MESSAGE"))
        << qPrintable(alerts->alerts()[0]);

    // The user's own Log In shows the prompt again, at once.
    chooseLogIn();
    EXPECT_TRUE(prompt()->window()->isVisible());
    EXPECT_TRUE(center->IsLoginInProgress());
}

TEST_F(TraySignInTest, ACompletedSignInChecksThatSitesAlarmsAtOnce)
{
    server.withModel([this](Fixtures::CrmModel& model) {
        // One alarm, 900 seconds ahead, so the alarm request has something to return.
        model.alarms = { { { "AppointmentId", qint64(41) }, { "AlarmTime", clock.now().addSecs(900) },
                           { "TaskName", "Review" } } };
    });
    // With a polling interval of 5, the armed timer is expected at 5 * 60 * 1000 = 300000 ms.
    store->updateSiteKeys(siteName(), { { "PollingInterval", 5 } });
    chooseLogIn();
    ASSERT_TRUE(prompt() && prompt()->window()->isVisible());
    prompt()->promptView()->continueButton()->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return walker.finishedWalks() == 1 && !center->IsLoginInProgress(); }, 20000));
    const QString signedIn = storedTicket();
    ASSERT_TRUE(signedIn.startsWith("eyJhb"));
    // Not at the next hourly check: now.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return alarmsFetchedWith(signedIn); }, 20000));
    tray->alarmQueue()->sync([] {});
    drainMainQueue();
    EXPECT_EQ(TATaskManager::sharedTaskManager().checkAlarmTimerIntervalForSitename(siteName()), 5 * 60 * 1000)
        << "the site's alarm poll is armed";
}

// ---- The prompt by itself ----

class PromptTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        // One second on, past the login-dialog delay, as in the browser tests.
        clock.advance(1);
        controller = std::make_unique<AskForAuthenticationInBrowserToastPanelController>();
        // The browser sign-in is replaced: the issuer and site are recorded and the completion is
        // kept, so each test decides when and how the sign-in ends.
        controller->setAuthorizer([this](const QString& issuer, const QVariantMap& site,
                                         AuthenticationService::SignInCompletion completion) {
            authorized.append({ issuer, site });
            pending = std::move(completion);
        });
        // The login is marked as running, as it is whenever this prompt is up, so the tests can
        // see who clears the mark.
        center->setIsLoginInProgress(true);
    }
    void TearDown() override
    {
        controller.reset();
        CommunicationTest::TearDown();
    }
    void show(const QVariantMap& site, const QVariantMap& requirements = { { TAOrvaneLoginURLKey, "https://login.example/login/" } })
    {
        controller->setSite(site, requirements);
        controller->showPanel();
    }
    QString shownName() const { return controller->promptView()->siteNameLabel()->text(); }

    std::unique_ptr<AskForAuthenticationInBrowserToastPanelController> controller;
    QList<std::pair<QString, QVariantMap>> authorized;
    AuthenticationService::SignInCompletion pending;
};

struct NameRow {
    const char* name;
    // The row's name also names the generated test.
    QVariant companyName; // invalid: no key
    QString shown;
};

class PromptNameTest : public PromptTest, public testing::WithParamInterface<NameRow> {
};

TEST_P(PromptNameTest, ShowsTheOrganisationAsPlainText)
{
    QVariantMap site { { "Sitename", "https://crm.example.com:443/" } };
    // A row with an invalid value leaves the key out entirely.
    if (GetParam().companyName.isValid())
        site.insert("CompanyName", GetParam().companyName);
    show(site);
    EXPECT_EQ(controller->viewModel()->siteName(), GetParam().shown);
    EXPECT_EQ(shownName(), GetParam().shown);
    // Plain text keeps a name with markup, such as the last row's, shown as written.
    EXPECT_EQ(controller->promptView()->siteNameLabel()->textFormat(), Qt::PlainText);
}

// A missing name and a number both give the same error text, so only a string name is shown.
INSTANTIATE_TEST_SUITE_P(Rows, PromptNameTest,
                         testing::Values(NameRow { "Named", "Acme Inc", "Acme Inc" },
                                         NameRow { "Placeholder", "Acme...", "Velmora" },
                                         NameRow { "Missing", QVariant(), "Error: No site!" },
                                         NameRow { "Number", 42, "Error: No site!" },
                                         NameRow { "Markup", "<b>x</b>", "<b>x</b>" }),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeclineRow {
    const char* name;
    std::function<void(AskForAuthenticationInBrowserToastPanelController&)> decline;
};

class PromptDeclineTest : public PromptTest, public testing::WithParamInterface<DeclineRow> {
};

TEST_P(PromptDeclineTest, ClearsTheMarkAndDelaysTheNextPromptOnce)
{
    show({ { "Sitename", "s" }, { "CompanyName", "Acme Inc" } });
    // The delay before declining, to prove that declining moved it.
    const QDateTime before = center->DelayUntil();
    GetParam().decline(*controller);
    drainMainQueue();
    EXPECT_FALSE(center->IsLoginInProgress());
    EXPECT_EQ(center->CanceledLoginCounter(), 1);
    // Declining puts off the next prompt by 61 seconds from the test clock's now, and the counter
    // shows this happened once.
    EXPECT_EQ(center->DelayUntil(), clock.now().addSecs(61));
    EXPECT_NE(center->DelayUntil(), before);
    EXPECT_FALSE(controller->window()->isVisible());
    // None of the declines may reach the authorizer.
    EXPECT_TRUE(authorized.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PromptDeclineTest,
    testing::Values(DeclineRow { "CancelButton", [](auto& c) { c.promptView()->cancelButton()->click(); } },
                    DeclineRow { "Escape",
                                 [](auto& c) {
                                     QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                                     QApplication::sendEvent(c.window(), &press);
                                 } },
                    DeclineRow { "CloseButton", [](auto& c) { c.window()->close(); } },
                    DeclineRow { "ContinueWithoutLoginURL",
                                 [](auto& c) {
                                     // Requirements without a login URL leave continuing nothing
                                     // to open, so it counts as a decline.
                                     c.setSite({ { "Sitename", "s" } }, {});
                                     c.openBrowserAuthenticationAction();
                                 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PromptTest, ContinueStartsTheSignInAndHidesThePanelWithoutADelay)
{
    const QVariantMap site { { "Sitename", "https://crm.example.com:443/" }, { "CompanyName", "Acme Inc" } };
    show(site);
    // Return presses the default button.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The key event goes to the prompt's window, as a keyboard press would.
    QApplication::sendEvent(controller->window(), &press);
    ASSERT_EQ(authorized.size(), 1);
    EXPECT_EQ(authorized.first().first, QStringLiteral("https://login.example/login/"));
    EXPECT_EQ(authorized.first().second, site);
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(center->CanceledLoginCounter(), 0);
    EXPECT_TRUE(center->IsLoginInProgress()) << "until the sign-in ends";
    // A default-constructed error completes the sign-in as successful.
    pending(Error());
    EXPECT_FALSE(center->IsLoginInProgress());
    // Signed in: that site's alarm-and-login check follows at once.
    ASSERT_EQ(login->calls().size(), 1);
    EXPECT_EQ(login->calls()[0].what, QStringLiteral("checkAlarmsForSite"));
    EXPECT_EQ(login->calls()[0].site.value("Sitename"), site.value("Sitename"));
}

TEST_F(PromptTest, AFailedSignInRunsNoAlarmCheck)
{
    show({ { "Sitename", "https://crm.example.com:443/" }, { "CompanyName", "Acme Inc" } });
    controller->promptView()->continueButton()->click();
    ASSERT_TRUE(pending);
    // A failed completion clears the login mark but must not start the site's alarm check.
    pending(Error(QStringLiteral("OIDGeneralErrorDomain"), -4, QStringLiteral("The user closed the browser")));
    EXPECT_FALSE(center->IsLoginInProgress());
    EXPECT_TRUE(login->calls().isEmpty());
}

TEST_F(PromptTest, ContinueIsTheDefaultButtonAndASecondPromptReusesTheWindow)
{
    EXPECT_TRUE(controller->promptView()->continueButton()->isDefault());
    show({ { "Sitename", "a" }, { "CompanyName", "First" } });
    QDialog* first = controller->window();
    // The prompt has a fixed 430 by 250 size, no title and stays above other windows.
    EXPECT_EQ(first->size(), QSize(430, 250));
    EXPECT_TRUE(first->windowTitle().isEmpty());
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    // Closing only hides the prompt: the next show brings the same window back with the new site's
    // name.
    controller->window()->close();
    show({ { "Sitename", "b" }, { "CompanyName", "Second" } });
    EXPECT_EQ(controller->window(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(shownName(), QStringLiteral("Second"));
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The application is created after gtest has taken its own flags out of the arguments; the
    // windows the tests build need it.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
