// The center's session work against a loopback CRM server: reply checks, Authenticate, the Hello
// handshake with site adoption, the ticket check with re-login, and the binding's session context.
#include "CommunicationTestSupport.h"

#include "AuthenticationService.h"
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "KeyChainUtility.h"
#include "Keychain.h"
#include "Log.h"
#include "LogCapture.h"
#include "LoginServiceTestSupport.h"
#include "MainQueue.h"
#include "NtlmServerHandshake.h"
#include "Orvane.h"
#include "OrvaneLoginServiceHandler.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "SFHFKeychainUtils.h"
#include "TAMovingAverageCounter.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Notification name the reply check posts when the server announces a newer client; it is held
// once so the log filter and the lookup in the test body use the same text.
const QString kNewVersion = QString::fromLatin1(RuzeDerCommunicationCenter::kNewVersionNotification);

// ---- Reply codes ----

struct ReplyCodeCase {
    // Test name shown by gtest, taken by the name generator at the end of the instantiation.
    const char* name;
    // Header list set on the response; std::nullopt leaves the headers unset, which is a different
    // case from an empty list. Entry 0 is the code, entry 1 the message and entry 2 the download
    // address, as the assertions read them.
    std::optional<QVariantList> headers;
    // Whether isValidResponseNum must accept the reply.
    bool valid;
    // Whether exactly one new-version notification must be posted.
    bool notifies;
};

// Fixture joining the loopback-server setup of CommunicationTest with the parameter rows below.
class ReplyCodeTest : public CommunicationTest, public testing::WithParamInterface<ReplyCodeCase> { };

TEST_P(ReplyCodeTest, JudgesTheCodeAndAnnouncesNewVersions)
{
    // Records only notifications named kNewVersion posted while the log lives, so other traffic
    // from the center cannot change the count.
    NotificationLog log({ kNewVersion });
    auto response = std::make_shared<BasicHttpBinding_RuzeDer5BindingResponse>();
    response->setHeaders(GetParam().headers);
    EXPECT_EQ(center->isValidResponseNum(response), GetParam().valid);
    const auto posted = log.named(kNewVersion);
    // ASSERT rather than EXPECT, because the block below reads posted.first(), which needs a
    // non-empty list.
    ASSERT_EQ(posted.size(), GetParam().notifies ? 1 : 0);
    if (GetParam().notifies) {
        const QVariantMap info = posted.first().notification.userInfo;
        // The Type field echoes the reply code from header entry 0, e.g. 2 for the available row
        // and 4 for the required row.
        EXPECT_EQ(info.value("Type").toInt(), GetParam().headers->at(0).toInt());
        EXPECT_EQ(info.value("Message").toString(), QStringLiteral("update"));
        EXPECT_EQ(info.value("Url").toString(), QStringLiteral("https://downloads.example/new"));
    }
}

// Must match the Url literal checked in the test body; it is defined before the instantiation
// because the rows copy it.
const QString kDownload = QStringLiteral("https://downloads.example/new");
// Read from the rows: codes 1 and 2 are accepted, codes 3, 4 and 5 are refused, and missing or
// empty headers are refused. A notification comes only for codes 2 and 4, and only when entry 2
// holds an address, so code 2 with an empty third entry is accepted but posts nothing.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReplyCodeTest,
    testing::Values(ReplyCodeCase { "NoHeaders", std::nullopt, false, false },
                    ReplyCodeCase { "EmptyHeaders", QVariantList(), false, false },
                    ReplyCodeCase { "Ok", QVariantList { 1, "", "" }, true, false },
                    ReplyCodeCase { "NewVersionAvailableWithUrl", QVariantList { 2, "update", kDownload }, true, true },
                    ReplyCodeCase { "NewVersionAvailableWithoutUrl", QVariantList { 2, "update", "" }, true, false },
                    ReplyCodeCase { "AuthenticationFailed", QVariantList { 3, "", "" }, false, false },
                    ReplyCodeCase { "NewVersionRequired", QVariantList { 4, "update", kDownload }, false, true },
                    ReplyCodeCase { "UnknownError", QVariantList { 5, "", "" }, false, false }),
    [](const testing::TestParamInfo<ReplyCodeCase>& info) { return std::string(info.param.name); });

TEST_F(CommunicationTest, SoapLayerCheckFlagsEmptyAndFaultReplies)
{
    Error error;
    auto response = std::make_shared<BasicHttpBinding_RuzeDer5BindingResponse>();
    // A response with no body parts counts as an error: the check returns true and fills error
    // with domain SOAPLayerError and code 404.
    EXPECT_TRUE(RuzeDerCommunicationCenter::checkErrorConditionForResponse(response, &error));
    EXPECT_EQ(error.domain, QStringLiteral("SOAPLayerError"));
    EXPECT_EQ(error.code, 404);

    response->setBodyParts(QList<BasicHttpBinding_RuzeDer5BindingBodyPart> { std::make_shared<tns1_HelloResponse>() });
    // The error is reset so that a leftover from the first call cannot satisfy isSet; with one
    // HelloResponse body part the check returns false and sets nothing.
    error = Error();
    EXPECT_FALSE(RuzeDerCommunicationCenter::checkErrorConditionForResponse(response, &error));
    EXPECT_FALSE(error.isSet());
}

// ---- Authenticate ----

TEST_F(CommunicationTest, AuthenticateHandsOutTheTicketOrTheError)
{
    addSite();
    // The model's user table decides which credentials Authenticate accepts, and every ticket it
    // issues lands in validTickets.
    server.withModel([](Fixtures::CrmModel& model) { model.users.insert("anna", "secret"); });
    const QString fresh = center->ticketForAuthenticateWithUsername("anna", "secret", siteName());
    EXPECT_TRUE(server.model().validTickets.contains(fresh));
    // A wrong password yields a null ticket and raises no alert, which the next line checks.
    EXPECT_TRUE(center->ticketForAuthenticateWithUsername("anna", "wrong", siteName()).isNull());
    EXPECT_TRUE(alerts->alerts().isEmpty()) << "a refused login is a reply, not an error";

    // failNext makes the next Authenticate request answer with an HTML 404 page instead of a SOAP
    // reply.
    server.failNext(Fixtures::CrmFailure::Html404, "Authenticate");
    Error error;
    // When an Error pointer is passed, the failure is reported through it with the HTTP code and
    // no alert is raised.
    EXPECT_TRUE(center->ticketForAuthenticateWithUsername("anna", "secret", siteName(), &error).isNull());
    EXPECT_EQ(error.code, 404);
    // Without an Error pointer, the same failure surfaces as an alert instead, which is the single
    // alert counted below.
    server.failNext(Fixtures::CrmFailure::Html404, "Authenticate");
    EXPECT_TRUE(center->ticketForAuthenticateWithUsername("anna", "secret", siteName()).isNull());
    EXPECT_EQ(alerts->alerts().size(), 1);

    // Snapshot of the recorded calls, so an empty user name can be shown to send no request at
    // all.
    const int calls = server.calls().size();
    EXPECT_TRUE(center->ticketForAuthenticateWithUsername(QString(), "secret", siteName()).isNull());
    EXPECT_EQ(server.calls().size(), calls) << "nothing is sent without a user name";
}

// ---- Hello adoption ----

struct HelloCase {
    const char* name;
    // Whether the fixture serves over TLS; read by useTls in the fixture.
    bool tls;
    // Address the server reports in its Hello reply; empty means nothing is reported.
    const char* reported; // %1: the server's port
    // User name the server reports in its Hello reply.
    const char* reportedUser;
    // Expected afterwards; %1: the port. Empty name: the site keeps its name.
    const char* newName;
    // Expected service URL afterwards with %1 for the port; empty means the server's own
    // serviceUrl stays.
    const char* newServiceURL;
    // Expected user name of the site afterwards.
    const char* user;
};

class HelloTest : public CommunicationTest, public testing::WithParamInterface<HelloCase> {
protected:
    // Overrides the fixture hook, so each row decides whether the loopback server speaks http or
    // https.
    bool useTls() const override { return GetParam().tls; }
    QString withPort(const char* text) const { return QString::fromLatin1(text).arg(server.http().port()); }
};

TEST_P(HelloTest, AdoptsWhatTheServerReports)
{
    const HelloCase& row = GetParam();
    // The site starts with user anna, so rows that report anna show that no user change happens.
    addSite({ { "Username", "anna" } });
    // Captured before the Hello so the SameNameAndUser row can prove that the record is left
    // exactly as it was.
    const QVariantMap before = store->siteWithName(siteName());
    const QString oldName = siteName();
    // Puts an authorization-state entry under the old name so a rename can be shown to carry it to
    // the new name.
    ASSERT_TRUE(Keychain::set(QString::fromLatin1(KeyChainUtility::kService), oldName, "auth-state"));
    server.withModel([&](Fixtures::CrmModel& model) {
        model.siteUrl = withPort(row.reported);
        model.vlUsername = QString::fromLatin1(row.reportedUser);
    });

    Error error;
    // checkHello returns true and sets no error in every row, whether or not the reported address
    // is adopted.
    EXPECT_TRUE(center->checkHello(ticket, oldName, &error));
    EXPECT_FALSE(error.isSet());

    const QString expectedName = *row.newName ? withPort(row.newName) : oldName;
    const QVariantMap after = store->siteWithName(expectedName);
    ASSERT_FALSE(after.isEmpty()) << expectedName.toStdString();
    // When an address is adopted, the service URL is that address followed by
    // Services/RodoRod2.svc; otherwise it stays the server's serviceUrl.
    EXPECT_EQ(after.value("ServiceURL").toString(), *row.newServiceURL ? withPort(row.newServiceURL) : server.serviceUrl());
    EXPECT_EQ(after.value("Username").toString(), QString::fromLatin1(row.user));
    EXPECT_EQ(after.value("Ticket").toString(), ticket);
    // Adoption renames the record in place, so the store still holds exactly one site.
    EXPECT_EQ(store->siteList().size(), 1);
    if (expectedName != oldName) {
        EXPECT_TRUE(store->siteWithName(oldName).isEmpty());
        EXPECT_EQ(Keychain::get(QString::fromLatin1(KeyChainUtility::kService), expectedName).value_or(QByteArray()),
                  QByteArray("auth-state"))
            << "a rename takes the stored authorization state along";
        EXPECT_FALSE(Keychain::get(QString::fromLatin1(KeyChainUtility::kService), oldName));
        // Removes the moved entry so keychain state does not reach later tests.
        std::ignore = Keychain::remove(QString::fromLatin1(KeyChainUtility::kService), expectedName);
    }
    if (std::string(row.name) == "SameNameAndUser") {
        EXPECT_EQ(after, before);
    }
    // The old-name entry stays when no rename happened, so it is removed in every row.
    std::ignore = Keychain::remove(QString::fromLatin1(KeyChainUtility::kService), oldName);
}

// In these rows an address is adopted only in the https rows that report an https address; an http
// report, a step down from https to http, or unparsable text leaves name and address alone. The
// reported user name is taken even when the address is ignored, as UnparsableAddressIgnored shows
// with bert.
INSTANTIATE_TEST_SUITE_P(
    Adoption, HelloTest,
    testing::Values(
        HelloCase { "SameNameAndUser", false, "http://127.0.0.1:%1/", "anna", "", "", "anna" },
        HelloCase { "EmptyReportNothingChanges", false, "", "", "", "", "anna" },
        HelloCase { "NewUserName", false, "http://127.0.0.1:%1/", "bert", "", "", "bert" },
        HelloCase { "NewAddressOverHttps", true, "https://localhost:%1/crm/", "anna", "https://localhost:%1/crm",
                    "https://localhost:%1/crm/Services/RodoRod2.svc", "anna" },
        HelloCase { "NewAddressWithoutTrailingSlash", true, "https://localhost:%1/crm", "anna",
                    "https://localhost:%1/crm", "https://localhost:%1/crm/Services/RodoRod2.svc", "anna" },
        HelloCase { "AnotherHostOverHttpIgnored", false, "http://localhost:%1/", "anna", "", "", "anna" },
        HelloCase { "HttpsToHttpIgnored", true, "http://127.0.0.1:%1/crm/", "anna", "", "", "anna" },
        HelloCase { "UnparsableAddressIgnored", false, "no address at all", "bert", "", "", "bert" }),
    [](const testing::TestParamInfo<HelloCase>& info) { return std::string(info.param.name); });

TEST_F(CommunicationTest, HelloTransportFailurePassesWithItsError)
{
    addSite();
    // Qt sends a request again on a new connection after a drop, so every attempt is dropped.
    server.failNext(Fixtures::CrmFailure::CloseConnection, "Hello", 10);
    Error error;
    // A transport failure still returns true but fills error, so a caller can tell a dropped
    // connection from a refusal.
    EXPECT_TRUE(center->checkHello(ticket, siteName(), &error));
    EXPECT_TRUE(error.isSet());
    // With a null ticket checkHello returns false without sending a request.
    EXPECT_FALSE(center->checkHello(QString(), siteName(), &error)) << "no ticket, no call";
}

TEST_F(CommunicationTest, HelloRefusedAtTheHttpLevelFails)
{
    addSite();
    // Both the fallback and the service path answer 401 with an HTML page, so every request the
    // binding makes is refused at the HTTP level.
    server.http().setFallback([](const Fixtures::HttpRequest&) {
        return Fixtures::HttpResponse::withBody(401, "text/html", "<html>unauthorized</html>");
    });
    server.http().route(QString::fromLatin1(Fixtures::CrmServer::kServicePath), [](const Fixtures::HttpRequest&) {
        return Fixtures::HttpResponse::withBody(401, "text/html", "<html>unauthorized</html>");
    });
    Error error;
    // Unlike a dropped connection, an HTTP refusal makes checkHello return false.
    EXPECT_FALSE(center->checkHello(ticket, siteName(), &error));
}

// ---- The ticket check ----

class TicketCheckTest : public CommunicationTest {
protected:
    // Failures the center counted for the site within the last minute, read from its per-site
    // counter.
    int errorsCounted() { return int(center->checkHelloErrorCounterForSite(siteName())->lastMinuteCount()); }
    void TearDown() override
    {
        // Clears any backend a test set, so a later test does not reach it, and deletes the
        // keychain items stored for the site and for the domain host before the base teardown.
        AuthenticationService::setBackend(nullptr);
        std::ignore = SFHFKeychainUtils::deleteItemForUsername("anna", siteName());
        std::ignore = SFHFKeychainUtils::deleteItemForUsername("dom-anna", "127.0.0.1");
        CommunicationTest::TearDown();
    }
    // A site whose ticket the server never issued, so Hello fails and the re-login path runs.
    void staleTicket() { addSite({ { "Ticket", "7T-stale" }, { "Username", "anna" } }); }
};

TEST_F(TicketCheckTest, EarlyRefusalsSendNothingAndCountNothing)
{
    addSite();
    // With the network reported unreachable the check ends at once; the last argument allows a
    // login prompt, which WithoutPromptNoPanel turns off with false.
    Reachability::setStatusOverride(Reachability::NotReachable);
    EXPECT_FALSE(center->checkHello(ticket, siteName(), true));
    Reachability::setStatusOverride(Reachability::Reachable);

    // A login already in progress also ends the check before any request.
    center->setIsLoginInProgress(true);
    EXPECT_FALSE(center->checkHello(ticket, siteName(), true));
    center->setIsLoginInProgress(false);

    // Four failures within the minute make the check refuse; the count stays at 4, so a refused
    // check adds no failure of its own.
    for (int i = 0; i < 4; ++i)
        center->incrementCheckHelloErrorCounterForSite(siteName());
    EXPECT_FALSE(center->checkHello(ticket, siteName(), true));
    EXPECT_EQ(errorsCounted(), 4);
    EXPECT_TRUE(server.calls().isEmpty());
    // Drained so that any login request queued for the main thread would show in login->calls.
    drainMainQueue();
    EXPECT_TRUE(login->calls().isEmpty());
}

TEST_F(TicketCheckTest, GoodTicketPasses)
{
    addSite();
    // A valid ticket makes exactly one Hello call and counts no failure.
    EXPECT_TRUE(center->checkHello(ticket, siteName(), true));
    EXPECT_EQ(operationsCalled(), QStringList { "Hello" });
    EXPECT_EQ(errorsCounted(), 0);
}

TEST_F(TicketCheckTest, UnresolvedChallengeAsksForDomainCredentialsOnTheMainThread)
{
    addSite();
    // Marks the site's host as having an open single-sign-on challenge, which stops the check
    // before Hello is sent.
    center->setUnresolvedSSOChallengeForSite(siteName());
    NotificationLog log({ QString::fromLatin1(RuzeDerCommunicationCenter::kSSOChallengeNotification) });
    EXPECT_FALSE(center->checkHello(ticket, siteName(), true));
    // The notification is queued to the main queue, so nothing is logged until the queue is
    // drained.
    EXPECT_TRUE(log.entries().isEmpty()) << "posted through the main queue";
    drainMainQueue();
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(log.entries().first().onMainThread);
    // The notification's url entry is the site name read as a URL, and the challenge counts no
    // failure.
    EXPECT_EQ(log.entries().first().notification.userInfo.value("url").toUrl(), QUrl(siteName()));
    EXPECT_EQ(errorsCounted(), 0);

    // While the panel shows, a further check still fails but queues no second notification.
    login->displayingSSOLogin = true;
    EXPECT_FALSE(center->checkHello(ticket, siteName(), true));
    drainMainQueue();
    EXPECT_EQ(log.entries().size(), 1) << "not while the single-sign-on panel shows";
}

TEST_F(TicketCheckTest, FailedHelloLogsInAgainWithTheStoredPassword)
{
    // AutoLogin together with a password stored in the keychain lets a failed Hello sign in again
    // without asking.
    addSite({ { "Ticket", "7T-stale" }, { "Username", "anna" }, { "AutoLogin", true } });
    server.withModel([](Fixtures::CrmModel& model) { model.users.insert("anna", "secret"); });
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "secret", siteName(), false));

    // After the silent re-login checkHello returns true and stores the newly issued ticket in the
    // site record.
    EXPECT_TRUE(center->checkHello("7T-stale", siteName(), true));
    const QString stored = store->siteWithName(siteName()).value("Ticket").toString();
    EXPECT_NE(stored, QStringLiteral("7T-stale"));
    EXPECT_TRUE(server.model().validTickets.contains(stored));
    EXPECT_EQ(errorsCounted(), 0);
    drainMainQueue();
    EXPECT_TRUE(login->calls().isEmpty());
    // The deferred login check is armed even though the re-login worked, and no panel was asked
    // for.
    EXPECT_TRUE(center->isDeferredLoginCheckArmed());
}

TEST_F(TicketCheckTest, SiteWithoutAutoLoginTriesItsDomain)
{
    addSite({ { "Ticket", "7T-stale" }, { "Username", "anna" } });
    store->updateDomain({ { "Domain", "127.0.0.1" }, { "Username", "dom-anna" }, { "AutoLogin", true } });
    server.withModel([](Fixtures::CrmModel& model) { model.users.insert("dom-anna", "domain-secret"); });
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("dom-anna", "domain-secret", "127.0.0.1", false));

    EXPECT_TRUE(center->checkHello("7T-stale", siteName(), true));
    const auto authenticate = server.lastCall("Authenticate");
    ASSERT_TRUE(authenticate);
    // The Authenticate request carried the domain user, not the site user anna.
    EXPECT_EQ(authenticate->field("UserName"), QStringLiteral("dom-anna"));
    EXPECT_TRUE(server.model().validTickets.contains(store->siteWithName(siteName()).value("Ticket").toString()));
}

TEST_F(TicketCheckTest, WithoutAutoLoginThePanelWaitsForTheDelay)
{
    staleTicket();
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "remembered", siteName(), false));
    center->SetDelayLoginDialog(); // 61 s from now
    // Before the delay passes there is no Authenticate call and no panel, one failure is counted,
    // the deferred check is armed and no login is marked in progress.
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    EXPECT_FALSE(operationsCalled().contains("Authenticate"));
    EXPECT_EQ(errorsCounted(), 1);
    drainMainQueue();
    EXPECT_TRUE(login->calls().isEmpty());
    EXPECT_TRUE(center->isDeferredLoginCheckArmed());
    EXPECT_FALSE(center->IsLoginInProgress());

    // After 62 s, past the 61 s delay, the next check opens the panel on the main thread with the
    // remembered password filled in and marks a login in progress.
    clock.advance(62);
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    drainMainQueue();
    ASSERT_EQ(login->calls().size(), 1);
    const auto call = login->calls().first();
    EXPECT_EQ(call.what, QStringLiteral("loginPanel"));
    EXPECT_TRUE(call.onMainThread);
    EXPECT_EQ(call.site.value("Sitename").toString(), siteName());
    EXPECT_EQ(call.password, QStringLiteral("remembered"));
    EXPECT_TRUE(center->IsLoginInProgress());

    // While the panel shows, checks end at once.
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    drainMainQueue();
    EXPECT_EQ(login->calls().size(), 1);
}

TEST_F(TicketCheckTest, WithoutPromptNoPanel)
{
    staleTicket();
    // With prompting off no panel is asked for even though no delay was set, yet the deferred
    // check is still armed.
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), false));
    drainMainQueue();
    EXPECT_TRUE(login->calls().isEmpty());
    EXPECT_TRUE(center->isDeferredLoginCheckArmed());
}

// A stored authorization state that refreshes to a fixed ticket, later, on the main queue.
class RefreshingAuthService : public AuthenticationService::Backend {
public:
    // Reports a stored state for every site, so the center takes the refresh path instead of
    // prompting.
    bool hasStoredAuthState(const QString&) override { return true; }
    // Records the site and completes later through the main queue, so a test can look at the state
    // both before and after the completion runs.
    void updateAuthState(const QString& sitename, AuthenticationService::Completion completion) override
    {
        refreshed.append(sitename);
        MainQueue::post([completion] { completion(QStringLiteral("8A-fresh-token"), Error()); });
    }
    // Site names passed to updateAuthState, in call order.
    QStringList refreshed;
};

class FederatedTicketCheckTest : public TicketCheckTest {
protected:
    void SetUp() override
    {
        TicketCheckTest::SetUp();
        // The login service answers requirement queries with success, federated login required and
        // a browser sign-in address; staleTicket then makes Hello fail.
        Fixtures::OrvaneLoginServiceHandler::Requirements federated;
        federated.success = "true";
        federated.isFederatedLoginRequired = "true";
        federated.orvaneLoginUrl = "https://login.example/";
        // The handler is registered on the same loopback HTTP server the CRM fixture uses.
        loginService = std::make_unique<Fixtures::OrvaneLoginServiceHandler>(server.http(),
                                                                              LoginServiceTestSupport::serviceNamespace());
        loginService->answerRequirements(federated);
        staleTicket();
    }
    std::unique_ptr<Fixtures::OrvaneLoginServiceHandler> loginService;
};

TEST_F(FederatedTicketCheckTest, StoredStateIsRefreshedAndItsTicketStored)
{
    auto service = std::make_shared<RefreshingAuthService>();
    AuthenticationService::setBackend(service);
    // The check returns false at once, counts one failure, asks the backend for exactly one
    // refresh, marks a login in progress and flags the site as needing federated login.
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    EXPECT_EQ(errorsCounted(), 1);
    EXPECT_EQ(service->refreshed, QStringList { siteName() });
    EXPECT_TRUE(center->IsLoginInProgress());
    EXPECT_TRUE(store->siteWithName(siteName()).value(TAOrvaneFederatedLoginRequiredKey).toBool());

    // The completion runs on the drain: the in-progress mark is cleared, the fresh token is stored
    // as the ticket and no panel is asked for.
    drainMainQueue();
    EXPECT_FALSE(center->IsLoginInProgress());
    EXPECT_EQ(store->siteWithName(siteName()).value("Ticket").toString(), QStringLiteral("8A-fresh-token"));
    EXPECT_TRUE(login->calls().isEmpty());
}

TEST_F(FederatedTicketCheckTest, RefreshOfARemovedSiteStoresNothing)
{
    AuthenticationService::setBackend(std::make_shared<RefreshingAuthService>());
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    // The site is removed before the completion runs; the completion then finds no site and must
    // store nothing.
    store->removeSite(store->siteWithName(siteName()));
    drainMainQueue();
    EXPECT_TRUE(store->siteList().isEmpty()) << "the completion must not bring the site back";
}

TEST_F(FederatedTicketCheckTest, WithoutStoredStateAsksForTheBrowserSignInOnce)
{
    clock.advance(1); // prompts only once now is later than the login-dialog delay (creation time)
    // No backend is set here, so there is no stored state and the center asks for the browser
    // sign-in with the site name and the login address.
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    drainMainQueue();
    ASSERT_EQ(login->calls().size(), 1);
    EXPECT_EQ(login->calls().first().what, QStringLiteral("browserPrompt"));
    EXPECT_EQ(login->calls().first().requirements.value("sitename").toString(), siteName());
    EXPECT_EQ(login->calls().first().requirements.value(TAOrvaneLoginURLKey).toString(),
              QStringLiteral("https://login.example/"));

    // The site is marked as being authenticated: no second prompt for ten minutes.
    center->setIsLoginInProgress(false);
    // 20 s lies within that window, and the in-progress mark was cleared first, so only the site's
    // mark can hold back the second prompt.
    clock.advance(20);
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    drainMainQueue();
    EXPECT_EQ(login->calls().size(), 1);
}

// ---- The binding's session context ----

class SessionContextTest : public CommunicationTest {
protected:
    void TearDown() override
    {
        // Removes the domain password stored under the host after each test.
        std::ignore = SFHFKeychainUtils::deleteItemForUsername("anna", "127.0.0.1");
        CommunicationTest::TearDown();
    }
    // Counts requests whose Authorization header holds an NTLM type 3 message, the client's answer
    // to the server's challenge; 5 skips the "NTLM " prefix before base64 decoding.
    static int ntlmProofs(const Fixtures::LoopbackHttpServer& http)
    {
        int count = 0;
        for (const Fixtures::HttpRequest& request : http.requests()) {
            const QByteArray authorization = request.header("Authorization");
            if (authorization.startsWith("NTLM ")
                && Fixtures::NtlmServerHandshake::messageType(QByteArray::fromBase64(authorization.mid(5))) == 3)
                ++count;
        }
        return count;
    }
};

TEST_F(SessionContextTest, DomainChallengeIsAnsweredFromTheDomainRecordOnlyForItsHost)
{
    // The center is the current session context, which is where bindings look for credentials.
    EXPECT_EQ(&SoapSessionContext::current(), center.get());
    addSite();
    // The server demands NTLM with these credentials on its requests.
    server.http().requireAuthentication(
        Fixtures::HttpCredentials { Fixtures::HttpCredentials::Scheme::Ntlm, "anna", "domain-secret" });
    // Domain record for the host plus its password in the keychain under the same host name.
    store->updateDomain({ { "Domain", "127.0.0.1" }, { "Username", "anna" } });
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "domain-secret", "127.0.0.1", false));

    auto binding = center->getRuzeDerBindingForSite(siteName());
    ASSERT_TRUE(binding);
    const auto reply = binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), "1", "1", ticket);
    EXPECT_FALSE(reply->error().isSet()) << reply->error().toString().toStdString();
    EXPECT_TRUE(center->isValidResponseNum(reply));
    // At least one NTLM answer reached the server, and the reply is a valid one.
    EXPECT_GE(ntlmProofs(server.http()), 1);
    // A manager exists only for the host that has a Domain record.
    ASSERT_TRUE(center->sslManagerForHost("127.0.0.1"));
    EXPECT_FALSE(center->sslManagerForHost("localhost")) << "credentials stay with their host";

    // Another host that demands the same: no Domain record of its own, nothing is sent there.
    Fixtures::CrmServer other;
    other.http().requireAuthentication(
        Fixtures::HttpCredentials { Fixtures::HttpCredentials::Scheme::Ntlm, "anna", "domain-secret" });
    ASSERT_TRUE(other.start());
    // Single sign-on is marked as confirmed, so only the missing Domain record can keep the
    // credentials from being sent.
    center->setHasAutenticatedSSO(true);
    const QString otherUrl = QStringLiteral("http://localhost:%1/Services/RodoRod2.svc").arg(other.http().port());
    const auto refused = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(otherUrl)->HelloUsingParameters(
        std::make_shared<tns1_Hello>(), "1", "1", ticket);
    EXPECT_TRUE(refused->error().isSet());
    EXPECT_GE(other.http().requestCount(), 1) << "the call reached the other server";
    EXPECT_EQ(ntlmProofs(other.http()), 0);
    // The refusal on the other host does not record a challenge for the first server's URL.
    EXPECT_FALSE(center->unresolvedSSOChallegeForSite(server.serviceUrl()));
}

TEST_F(SessionContextTest, ChangedDomainPasswordAnswersTheNextChallengeOnAKeptBinding)
{
    addSite();
    server.http().requireAuthentication(
        Fixtures::HttpCredentials { Fixtures::HttpCredentials::Scheme::Ntlm, "anna", "old-secret" });
    store->updateDomain({ { "Domain", "127.0.0.1" }, { "Username", "anna" } });
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "old-secret", "127.0.0.1", false));

    auto binding = center->getRuzeDerBindingForSite(siteName());
    ASSERT_TRUE(binding);
    const auto first = binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), "1", "1", ticket);
    ASSERT_FALSE(first->error().isSet()) << first->error().toString().toStdString();

    // The user changes the domain password; the server now accepts only the new one.
    const quint64 before = center->credentialsGeneration();
    server.http().requireAuthentication(
        Fixtures::HttpCredentials { Fixtures::HttpCredentials::Scheme::Ntlm, "anna", "new-secret" });
    // The new password is stored under the same user and host; the center's generation must change
    // as a result.
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "new-secret", "127.0.0.1", true));
    EXPECT_NE(center->credentialsGeneration(), before);

    // Proofs so far, so the second call must add at least one fresh NTLM answer built from the new
    // password.
    const int proofsBefore = ntlmProofs(server.http());
    const auto second = binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), "1", "1", ticket);
    EXPECT_FALSE(second->error().isSet()) << second->error().toString().toStdString();
    EXPECT_TRUE(center->isValidResponseNum(second));
    EXPECT_GT(ntlmProofs(server.http()), proofsBefore) << "the kept connection must not carry the old sign-in";

    // A changed Domain record counts as a change too.
    const quint64 afterPassword = center->credentialsGeneration();
    // A different user name in the Domain record also moves the generation.
    store->updateDomain({ { "Domain", "127.0.0.1" }, { "Username", "bert" } });
    EXPECT_NE(center->credentialsGeneration(), afterPassword);
}

TEST_F(SessionContextTest, SingleSignOnLoginKeepsTheDomainCredentialsForItsHost)
{
    addSite();
    server.http().requireAuthentication(
        Fixtures::HttpCredentials { Fixtures::HttpCredentials::Scheme::Ntlm, "anna", "domain-secret" });
    // The user table accepts the domain password as well, so the single-sign-on login can obtain a
    // ticket.
    server.withModel([](Fixtures::CrmModel& model) { model.users.insert("anna", "domain-secret"); });
    // An open challenge before the login, which a reply with headers must clear.
    center->setUnresolvedSSOChallengeForSite(siteName());

    Error error;
    const QString fresh = center->loginWithSSOUsername("anna", "domain-secret", siteName(), &error);
    EXPECT_TRUE(server.model().validTickets.contains(fresh)) << error.toString().toStdString();
    EXPECT_FALSE(center->unresolvedSSOChallegeForSite(siteName())) << "a reply with headers resolves the challenge";
    ASSERT_TRUE(center->sslManagerForHost("127.0.0.1"));
    EXPECT_EQ(center->sslManagerHost(), QStringLiteral("127.0.0.1"));

    // Later bindings of the site answer the challenge with them once the login is confirmed.
    center->setHasAutenticatedSSO(true);
    // A binding made after the confirmation answers the challenge and gets a valid reply.
    const auto reply = center->getRuzeDerBindingForSite(siteName())->HelloUsingParameters(
        std::make_shared<tns1_Hello>(), "1", "1", fresh);
    EXPECT_TRUE(center->isValidResponseNum(reply));
}

TEST_F(SessionContextTest, DebugModeFollowsTheMarkerFile)
{
    // Debug mode is on exactly while a file named debug exists in the application support folder.
    const QString marker = center->applicationSupportPath() + QStringLiteral("/debug");
    // Removed first so a marker left behind by an earlier run cannot decide the result.
    QFile::remove(marker);
    EXPECT_FALSE(center->checkDebugMode());
    ASSERT_TRUE(TestSupport::writeFile(marker, QByteArray()));
    EXPECT_TRUE(center->checkDebugMode());
    QFile::remove(marker);
}

TEST_F(SessionContextTest, ChallengeBookkeepingIsKeyedByHost)
{
    // Bookkeeping uses the host alone, so path, scheme and port do not matter: the challenge set
    // with a path is found through an https URL on port 8443 and removed through an http URL.
    center->setUnresolvedSSOChallengeForSite("crm.example/some/path");
    EXPECT_TRUE(center->unresolvedSSOChallegeForSite("https://crm.example:8443/other"));
    EXPECT_EQ(center->unresolvedSSOChallenges().keys(), QStringList { "crm.example" });
    center->removeUnresolvedSSOChallengeForSite("http://crm.example/");
    EXPECT_FALSE(center->unresolvedSSOChallegeForSite("crm.example"));
    // An empty site string finds no challenge.
    EXPECT_FALSE(center->unresolvedSSOChallegeForSite(QString()));
}

TEST_F(SessionContextTest, SiteAndDomainLookups)
{
    // Before addSite no site matches the service URL.
    EXPECT_FALSE(center->siteForServiceURL(server.serviceUrl()));
    addSite();
    const auto site = center->siteForServiceURL(server.serviceUrl());
    ASSERT_TRUE(site);
    EXPECT_EQ(site->value("Sitename").toString(), siteName());
    // Without a Domain record there is no domain entry and no domain password.
    EXPECT_FALSE(center->domainDictWithName("127.0.0.1"));
    EXPECT_FALSE(center->domainPassword("nobody", "127.0.0.1"));
}

// ---- Secrets ----

TEST_F(TicketCheckTest, VerboseLogHoldsNoTicketOrPassword)
{
    // A distinctive password, so any leak shows up as an exact substring of a log line.
    const QString password = QStringLiteral("pw-Zebra-Quartz-42");
    // The stale ticket is a secret too and appears in the list checked below.
    addSite({ { "Ticket", "7T-stale-secret-ticket" }, { "Username", "anna" }, { "AutoLogin", true } });
    server.withModel([&](Fixtures::CrmModel& model) {
        model.users.insert("anna", password);
        // Document 7 with 3000 bytes, so the download and upload paths also write to the log.
        model.documents[7].fileName = "a.docx";
        model.documents[7].content = QByteArray(3000, 'x');
    });
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", password, siteName(), false));

    // Verbose logging is on so the capture sees as much output as the code writes.
    Log::setVerbose(true);
    QStringList lines;
    {
        LogCapture capture;
        // Covers Authenticate, the re-login from a stale ticket, Hello with the fresh ticket, a
        // download and an upload, so every path that handles secrets writes to the log.
        const QString direct = center->ticketForAuthenticateWithUsername("anna", password, siteName());
        EXPECT_FALSE(direct.isEmpty());
        EXPECT_TRUE(center->checkHello("7T-stale-secret-ticket", siteName(), true));
        const QString fresh = store->siteWithName(siteName()).value("Ticket").toString();
        EXPECT_TRUE(center->checkHello(fresh, siteName(), false));
        const auto binding = center->bindingForSitename(siteName());
        EXPECT_EQ(center->downloadFileWithDocumentID(7, "a.docx", fresh, binding, {}).size(), 3000);
        QTemporaryDir folder;
        const QString upload = folder.filePath("a.docx");
        ASSERT_TRUE(TestSupport::writeFile(upload, QByteArray(5000, 'y')));
        EXPECT_TRUE(center->uploadFile(upload, 7, fresh, binding, {}));
        drainMainQueue();
        // Lines are copied while the capture is still alive; it ends at the closing brace.
        lines = capture.allLines();
    }
    Log::setVerbose(false);
    ASSERT_FALSE(lines.isEmpty());
    // Every ticket the server issued during the test is added to the secrets.
    QStringList secrets { password, QStringLiteral("7T-stale-secret-ticket") };
    for (const QString& issued : server.model().validTickets)
        secrets << issued;
    // Every captured line is checked against every secret, and a hit prints the offending line.
    for (const QString& line : lines) {
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

} // namespace
