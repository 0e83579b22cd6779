/*
 * Drives the communication center's tenant-status handling for an online site from start to
 * finish. The status endpoint and the CRM both answer on the loopback server, the URL builder's
 * hosts point there, and a manual clock set to 2030-01-01 UTC decides when a status expires. Each
 * test first scripts the status answer with answerStatus or answer. It then calls checkHello,
 * shouldDelayForOnlineStatus or a file import, and reads the store, the server's recorded
 * requests, the log, the login recorder and the presenter. The expected outcomes are as follows. A
 * Running status lets the Hello go out. Suspended holds back the Hello and any sign-in until
 * ValidUntil. Deleted removes the site with its keyring items and timers. A moved https endpoint
 * renames the site once. A missing or stalled status lets the Hello proceed.
 */
#include "UrlCommandSupport.h"

#include "HttpClient.h"
#include "Orvane.h"
#include "SFHFKeychainUtils.h"
#include "TATaskManager.h"
#include "UrlBuilder.h"
#include "Velmora_Web_ExtensionsAppDelegate.h"

#include <QTimeZone>

namespace {

// An online site whose tenant status is served by the CRM server's loopback server; its service
// address is the CRM server's, so that its Hello can be watched.
class TenantStatusCenterTest : public UrlCommandCenterTest {
protected:
    // The status of this tenant is requested at kStatusPath on the loopback server.
    static constexpr const char* kOnlineSite = "https://127.0.0.1:443/Cust12345";
    static constexpr const char* kStatusPath = "/api/state/Cust12345/";

    void SetUp() override
    {
        // The base SetUp runs first, so the server, store and clock exist before they are used
        // here.
        UrlCommandCenterTest::SetUp();
        clock.set(QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc()));
        const QString base = server.http().url("/").toString();
        // The login, status and service hosts resolve to the loopback server. The site's
        // ServiceURL is the CRM server's, so its Hello is recorded.
        UrlBuilder::setHostsForTesting(UrlBuilder::Hosts { base, base, base, "tenants.test", "stage", "qa", "dev" });
        store->updateSite({ { "Sitename", kOnlineSite }, { "ServiceURL", server.serviceUrl() }, { "Ticket", ticket } });
    }
    void TearDown() override
    {
        // Restores the real hosts and HTTP timeout before the base teardown, so later tests see
        // the defaults.
        UrlBuilder::setHostsForTesting(std::nullopt);
        HttpClient::setTimeoutForTesting(std::nullopt);
        UrlCommandCenterTest::TearDown();
    }

    // Builds the JSON status body. By default the endpoint names the site's own tenant and
    // ValidUntil lies 600 seconds after the clock's start.
    void answerStatus(const QString& state, const QString& endpoint = QStringLiteral("https://127.0.0.1/Cust12345"),
                      const QString& validUntil = QStringLiteral("2030-01-01T00:10:00.0000000+0000"))
    {
        const QByteArray body = QStringLiteral(R"({"ContextIdentifier":"Cust12345","Endpoint":"%1","ValidUntil":"%2","State":"%3","IsRunning":true})")
                                    .arg(endpoint, validUntil, state).toUtf8();
        answer(Fixtures::HttpResponse::withBody(200, "application/json", body));
    }
    void answer(const Fixtures::HttpResponse& response)
    {
        // Routing the path again replaces the earlier answer. A later answerStatus therefore
        // changes what the next status request receives.
        server.http().route(kStatusPath, [response](const Fixtures::HttpRequest&) { return response; });
    }
    // Counts only requests for the status path, ignoring SOAP calls and login pages.
    int statusRequests() const
    {
        int count = 0;
        for (const Fixtures::HttpRequest& request : server.http().requests())
            count += request.path == QLatin1String(kStatusPath);
        return count;
    }
    // The name is passed by reference because the center may rewrite it when the tenant has moved;
    // tests compare it afterwards.
    bool delayed(QString& name) { return center->shouldDelayForOnlineStatus(store->siteWithName(name), name); }
};

TEST_F(TenantStatusCenterTest, OnlineSitesSignInAtTheHostedIssuerWithoutAsking)
{
    // For an online site the requirements come from the URL builder: federated sign-in is
    // required, the login URL is /login/ on the loopback server, and the customer context is taken
    // from the site's path. No HTTP request is made.
    const QVariantMap requirements = center->getAuthenticationRequirements(kOnlineSite);
    EXPECT_EQ(requirements.value(QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey)), true);
    EXPECT_EQ(requirements.value(QString::fromLatin1(TAOrvaneLoginURLKey)), server.http().url("/login/").toString());
    EXPECT_EQ(requirements.value(QString::fromLatin1(TAOrvaneCutomerContextKey)), "Cust12345");
    EXPECT_EQ(server.http().requestCount(), 0);
}

TEST_F(TenantStatusCenterTest, UnchangedAddressChangesNothing)
{
    // The ServiceURL is built on the site's own address. The status endpoint differs from it only
    // by a trailing "/".
    store->updateSite({ { "Sitename", kOnlineSite }, { "ServiceURL", QString(kOnlineSite) + "/Services/RodoRod2.svc" } });
    answerStatus("Running", "https://127.0.0.1/Cust12345/");
    // The bytes of the configuration file are compared after the check, to show that nothing was
    // rewritten.
    const QByteArray before = TestSupport::readFile(store->configurationPath());
    QString name = kOnlineSite;
    EXPECT_FALSE(delayed(name));
    EXPECT_EQ(name, kOnlineSite);
    EXPECT_EQ(TestSupport::readFile(store->configurationPath()), before);
}

TEST_F(TenantStatusCenterTest, MovedTenantIsFollowedOnce)
{
    // OnlineMaintenance at a new host still lets checkHello return true, and exactly one Hello is
    // sent.
    answerStatus("OnlineMaintenance", "https://new.tenants.test/Cust12345/");
    EXPECT_TRUE(center->checkHello(ticket, kOnlineSite, false));
    EXPECT_EQ(operationsCalled(), QStringList { "Hello" }) << "the Hello goes to the address it had looked up";

    // The new site name gets port 443 and no trailing "/". The old record is gone and the ticket
    // moved with it.
    const QString moved = "https://new.tenants.test:443/Cust12345";
    EXPECT_TRUE(store->siteWithName(kOnlineSite).isEmpty());
    const QVariantMap site = store->siteWithName(moved);
    EXPECT_EQ(site.value("ServiceURL"), moved + "/Services/RodoRod2.svc");
    EXPECT_EQ(site.value("Ticket"), ticket);
    EXPECT_EQ(store->sites().size(), 1);

    // The status still names the new endpoint, with a trailing "/". A second check must leave the
    // name and the count of sites unchanged.
    QString name = moved;
    EXPECT_FALSE(delayed(name));
    EXPECT_EQ(name, moved) << "the trailing \"/\" of the endpoint makes no second site";
    EXPECT_EQ(store->sites().size(), 1);
}

TEST_F(TenantStatusCenterTest, MoveToAPlainHttpAddressIsNotFollowed)
{
    // A move to a plain http endpoint is ignored: the name and the record stay.
    answerStatus("Running", "http://new.tenants.test/Cust12345");
    QString name = kOnlineSite;
    EXPECT_FALSE(delayed(name));
    EXPECT_EQ(name, kOnlineSite);
    EXPECT_FALSE(store->siteWithName(kOnlineSite).isEmpty());
}

TEST_F(TenantStatusCenterTest, DeletedTenantTakesTheSiteAway)
{
    answerStatus("Deleted");
    QVariantMap site = store->siteWithName(kOnlineSite);
    site.insert("Username", "anna");
    site.insert("PollingInterval", 5);
    store->updateSite(site);
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "pw", kOnlineSite, false));
    // Registers an alarm timer for the site, so the test can show that deleting the tenant stops
    // it.
    TATaskManager::sharedTaskManager().registerCheckAlarmTimerForSite(site);
    drainMainQueue();
    ASSERT_GT(TATaskManager::sharedTaskManager().checkAlarmTimerIntervalForSitename(kOnlineSite), 0);
    QList<QVariantMap> cleared;
    // The clearer is called with the record of the removed site.
    center->setSynchronizationTimersClearer([&](const QVariantMap& removed) { cleared.append(removed); });

    // For a Deleted status, checkHello returns false without sending any SOAP request. It removes
    // the record and the password, stops the timer and calls the clearer once.
    EXPECT_FALSE(center->checkHello(ticket, kOnlineSite, false));

    EXPECT_TRUE(server.calls().isEmpty()) << "no SOAP request for a deleted tenant";
    EXPECT_TRUE(store->sites().isEmpty());
    EXPECT_TRUE(SFHFKeychainUtils::getPasswordForUsername("anna", kOnlineSite).isNull());
    // The timer is read after draining the main queue, as it was after registration.
    drainMainQueue();
    EXPECT_EQ(TATaskManager::sharedTaskManager().checkAlarmTimerIntervalForSitename(kOnlineSite), 0);
    ASSERT_EQ(cleared.size(), 1);
    EXPECT_EQ(cleared[0].value("Sitename"), kOnlineSite);
}

TEST_F(TenantStatusCenterTest, SuspendedTenantDelaysUntilItsStatusExpires)
{
    answerStatus("Suspended");
    LogCapture log;
    // A Suspended status sends no Hello and keeps the site. The log names the delay's end, which
    // is the status's ValidUntil.
    EXPECT_FALSE(center->checkHello(ticket, kOnlineSite, false));
    EXPECT_TRUE(server.calls().isEmpty());
    EXPECT_FALSE(store->siteWithName(kOnlineSite).isEmpty());
    EXPECT_FALSE(log.lines("velmora.app.urlcommands").filter("Delay until 2030-01-01T00:10:00").isEmpty())
        << qPrintable(log.allLines().join('\n'));

    QString name = kOnlineSite;
    // At 599 seconds the site is still delayed and the cached status is reused. At 600 seconds a
    // new request returns Running and ends the delay.
    clock.advance(599);
    EXPECT_TRUE(delayed(name));
    EXPECT_EQ(statusRequests(), 1) << "the status is reused while valid";
    clock.advance(1);
    answerStatus("Running");
    EXPECT_FALSE(delayed(name));
    EXPECT_EQ(statusRequests(), 2);
}

TEST_F(TenantStatusCenterTest, DelayedTenantIsNeitherRenewedNorPromptedFor)
{
    answerStatus("Suspended");
    LogCapture log;
    // With federated sign-in required, a refused ticket would otherwise lead to a browser prompt.
    store->updateSiteKeys(kOnlineSite, { { QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey), true } });
    // Two checks, with the working ticket and with an empty one, each allowing sign-in. Both are
    // held back and each is logged once.
    for (const QString& stale : { ticket, QString() }) {
        EXPECT_FALSE(center->checkHello(stale, kOnlineSite, true));
        drainMainQueue();
    }
    EXPECT_TRUE(login->calls().isEmpty()) << "no browser prompt while the delay lasts";
    EXPECT_FALSE(center->IsLoginInProgress()) << "no refresh of the authorization started";
    EXPECT_TRUE(server.calls().isEmpty());
    EXPECT_EQ(log.lines("velmora.app.communication").filter("held back").size(), 2)
        << qPrintable(log.allLines().join('\n'));

    // The user's own Log In is told why nothing happens.
    center->signInOnUserRequest(ticket, kOnlineSite);
    drainMainQueue();
    EXPECT_TRUE(login->calls().isEmpty());
    ASSERT_EQ(presenter->alerts.size(), 1);
    EXPECT_TRUE(presenter->alerts[0].startsWith("TENANT_DELAY_MESSAGE") || presenter->alerts[0].contains(kOnlineSite))
        << qPrintable(presenter->alerts[0]);

    // Once the status lets the site go ahead, a refused ticket prompts again.
    clock.advance(600);
    answerStatus("Running");
    EXPECT_FALSE(center->checkHello("7T-refused", kOnlineSite, true));
    drainMainQueue();
    ASSERT_EQ(login->calls().size(), 1);
    EXPECT_EQ(login->calls()[0].what, "browserPrompt");
}

TEST_F(TenantStatusCenterTest, ImportOfADeletedTenantAddsNoSite)
{
    // The fixture's site is removed first, so the import would have to add it anew.
    store->removeSite(store->siteWithName(kOnlineSite));
    answerStatus("Deleted");
    QTemporaryDir folder;
    const QString path = folder.filePath("Velmora--site--.json");
    ASSERT_TRUE(TestSupport::writeFile(path, R"({"WebsiteUrl": "https://127.0.0.1/Cust12345", "CompanyName": "Gone Ltd"})"));
    Velmora_Web_ExtensionsAppDelegate delegate;
    int checks = 0;
    // Counts the alarm-and-login checks the delegate starts after an import.
    delegate.setAlarmAndLoginCheck([&] { ++checks; });

    // Opening the file fails. The site list stays empty, one alert names the deleted tenant, and
    // neither a success question nor a check follows.
    EXPECT_FALSE(delegate.openFile(path));
    drainMainQueue();
    EXPECT_TRUE(store->siteList().isEmpty());
    ASSERT_EQ(presenter->alerts.size(), 1);
    EXPECT_TRUE(presenter->alerts[0].startsWith("CONFIG_IMPORT_TENANT_DELETED") || presenter->alerts[0].contains("Cust12345"))
        << qPrintable(presenter->alerts[0]);
    EXPECT_TRUE(presenter->questions.isEmpty()) << "no success message";
    EXPECT_EQ(checks, 0);
}

TEST_F(TenantStatusCenterTest, MissingStatusProceeds)
{
    // A 404 counts as no status, so the Hello goes out.
    answer(Fixtures::HttpResponse::withBody(404, "text/plain", "no such tenant"));
    EXPECT_TRUE(center->checkHello(ticket, kOnlineSite, false));
    EXPECT_EQ(operationsCalled(), QStringList { "Hello" });
}

TEST_F(TenantStatusCenterTest, StalledStatusServiceIsNotAskedAgainForAMinute)
{
    // The HTTP timeout is 200 ms and the route never answers, so the status request times out and
    // the Hello still goes out.
    HttpClient::setTimeoutForTesting(200);
    answer(Fixtures::HttpResponse::stall());
    EXPECT_TRUE(center->checkHello(ticket, kOnlineSite, false));
    EXPECT_EQ(statusRequests(), 1);

    // At 59 seconds the failure is still remembered: the second Hello goes out without a new
    // status request. At 60 seconds the status is requested again.
    clock.advance(59);
    EXPECT_TRUE(center->checkHello(ticket, kOnlineSite, false));
    EXPECT_EQ(statusRequests(), 1);
    EXPECT_EQ(operationsCalled(), (QStringList { "Hello", "Hello" }));

    clock.advance(1);
    answerStatus("Running");
    QString name = kOnlineSite;
    EXPECT_FALSE(delayed(name));
    EXPECT_EQ(statusRequests(), 2);
}

} // namespace
