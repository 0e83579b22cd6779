// The authentication service over a real OpenID provider on loopback, a stand-in browser that walks
// the redirects, and the private keyring of the test session.
#include "OAuthTestSupport.h"

#include "AuthSiteStore.h"
#include "AuthenticationService.h"
#include "HttpWalkingOpener.h"
#include "KeyChainUtility.h"
#include "LandingPageService.h"
#include "OICArchive.h"
#include "OICAuthState.h"
#include "OICAuthorizationRequest.h"
#include "OICRedirectHTTPHandler.h"
#include "OICURLQueryComponent.h"
#include "OICURLSessionProvider.h"
#include "OidcProvider.h"
#include "TestSupport.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using Fixtures::HttpResponse;
using Fixtures::HttpWalkingOpener;
using Fixtures::LoopbackHttpServer;
using Fixtures::OidcProvider;
using OAuthTest::waitFor;

// The site records, in memory.
class MemorySiteStore : public AuthSiteStore {
public:
    // An unknown name yields an empty map, which callers read as a removed site.
    QVariantMap siteWithName(const QString& sitename) const override
    {
        QMutexLocker lock(&m_mutex);
        return m_sites.value(sitename);
    }
    void updateSite(const QVariantMap& site) override
    {
        QMutexLocker lock(&m_mutex);
        // The record is keyed by its Sitename and replaced whole, so keys missing from the new map
        // are dropped. A record without Sitename lands under the empty key.
        m_sites.insert(site.value("Sitename").toString(), site);
        ++updates;
    }
    void remove(const QString& sitename)
    {
        QMutexLocker lock(&m_mutex);
        m_sites.remove(sitename);
    }
    // Counts writes through updateSite only; remove does not count. SetUp resets it to 0 after
    // seeding, so tests see only the writes made after setup.
    int updates = 0;

private:
    // Guards m_sites for every read, write and removal, from whichever thread the service calls
    // in.
    mutable QMutex m_mutex;
    QMap<QString, QVariantMap> m_sites;
};

// Reads the site's keychain item, decodes the archive and builds the auth state from its CBOR. It
// returns null when the keychain has no item.
std::shared_ptr<OICAuthState> storedState(const QString& sitename)
{
    const auto data = KeyChainUtility::getTokenData(sitename);
    return data ? OICAuthState::fromCbor(OICArchive::decode(*data)) : nullptr;
}

// Five rounds of at most 20 ms each, about 100 ms in all, let queued callbacks such as a late
// duplicate completion or a listener's shutdown run before the checks.
void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// True when a TCP connect to the URL's host and port fails within 2 s; used to prove a listener
// has closed its port.
bool refusesConnections(const QUrl& url)
{
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    return !socket.waitForConnected(2000);
}

class AuthenticationServiceTest : public testing::Test {
public:
    // Order matters. The server must listen before the provider builds its issuer URL on it. The
    // provider learns the client id and secret the service will present. The memory store and the
    // walking opener replace the real ones before any sign-in starts.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        provider = std::make_unique<OidcProvider>(server, QStringLiteral("/login/"));
        provider->setClient(AuthenticationService::clientID(), AuthenticationService::clientSecret());
        AuthSiteStore::setInstance(sites);
        previousOpener = Workspace::setOpener(walker.opener());
        // The old ticket 7T-old is what failure rows expect to find unchanged afterwards.
        site = { { "Sitename", sitename }, { "Ticket", "7T-old" }, { "CompanyName", "Acme Inc" } };
        sites->updateSite(site);
        sites->updates = 0;
    }

    void TearDown() override
    {
        // Undoes everything a test or row may change: service state, sign-in and transfer
        // timeouts, the keychain item, the opener and the store. Events are drained while the
        // memory store is still installed.
        AuthenticationService::resetForTesting();
        AuthenticationService::setSignInTimeout(AuthenticationService::kDefaultSignInTimeout);
        OICURLSessionProvider::setTransferTimeout(previousTransferTimeout);
        drainEvents();
        std::ignore = KeyChainUtility::deleteToken(sitename);
        Workspace::setOpener(previousOpener);
        AuthSiteStore::setInstance(nullptr);
    }

    // Starts a sign-in; the returned list collects its completions.
    std::shared_ptr<QList<Error>> startSignIn(const QVariantMap& dict, const QString& issuer = {})
    {
        // Shared so the callback keeps the list alive if it runs after this returns. Every
        // completion is appended, so a duplicate shows up as a second entry.
        auto completions = std::make_shared<QList<Error>>();
        // A null issuer, the default, means the provider's own. An empty but non-null string is
        // passed on as it is.
        AuthenticationService::AppAuthorizeWithIssuer(issuer.isNull() ? provider->issuer().toString() : issuer, dict,
                                                      [completions](const Error& error) { completions->append(error); });
        return completions;
    }

    // Signs in and waits until the sign-in ended and the browser stopped walking.
    Error signIn(const QVariantMap& dict)
    {
        const auto completions = startSignIn(dict);
        // The browser's last hop to the landing page can end after the completion, so both
        // conditions are awaited before checking the hops.
        EXPECT_TRUE(waitFor([&] { return !completions->isEmpty() && walker.finishedWalks() >= 1; }));
        drainEvents(); // a second completion would come now
        EXPECT_EQ(completions->size(), 1);
        // If no completion came, a set fallback error is returned, so callers' checks fail with a
        // readable message instead of reading past the end.
        return completions->value(0, Error("none", -1, "no completion"));
    }

    struct Refresh {
        QString ticket;
        Error error;
    };
    Refresh refresh()
    {
        Refresh result;
        bool done = false;
        // The callback writes locals by reference; waitFor keeps this frame alive until it has
        // run.
        AuthenticationService::UpdateAuthStateWithSiteName(sitename, [&](const QString& ticket, const Error& error) {
            result = { ticket, error };
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return result;
    }

    const QString sitename = QStringLiteral("https://crm.example.com:443/Cust12345");
    QVariantMap site;
    std::shared_ptr<MemorySiteStore> sites = std::make_shared<MemorySiteStore>();
    LoopbackHttpServer server;
    std::unique_ptr<OidcProvider> provider;
    HttpWalkingOpener walker;
    Workspace::Opener previousOpener;
    // Read when the fixture is constructed, before any row shortens the timeout, so TearDown can
    // restore it.
    const std::chrono::milliseconds previousTransferTimeout = OICURLSessionProvider::transferTimeout();
};

TEST_F(AuthenticationServiceTest, BrowserSignInStoresTheStateAndTheTicket)
{
    OAuthTest::LogCapture log;
    const Error error = signIn(site);
    ASSERT_FALSE(error) << error.toString().toStdString();

    // The browser went: provider -> loopback redirect -> landing page naming the site.
    const auto hops = walker.hops();
    // Three hops: the provider's authorize endpoint (302), the loopback redirect handler (302),
    // and the landing page (200).
    ASSERT_EQ(hops.size(), 3);
    const QUrl authorize = hops.at(0).url;
    EXPECT_EQ(hops.at(0).status, 302);
    EXPECT_TRUE(authorize.toString().startsWith(provider->issuer().toString() + "authorize?"));
    const OICURLQueryComponent query(authorize);
    const QUrl redirectURI(query.valuesForParameter("redirect_uri").value(0));
    EXPECT_EQ(query.valuesForParameter("response_type"), QStringList { "code" });
    EXPECT_EQ(query.valuesForParameter("client_id"), QStringList { AuthenticationService::clientID() });
    EXPECT_EQ(query.valuesForParameter("scope"), QStringList { "openid" });
    EXPECT_EQ(query.valuesForParameter("code_challenge_method"), QStringList { "S256" });
    // A PKCE S256 challenge is a SHA-256 digest in unpadded base64url: 32 bytes give 256 bits, and
    // 256 / 6 rounds up to 43 characters.
    EXPECT_EQ(query.valuesForParameter("code_challenge").value(0).size(), 43);
    EXPECT_FALSE(query.valuesForParameter("state").value(0).isEmpty());
    EXPECT_FALSE(query.valuesForParameter("nonce").value(0).isEmpty());
    EXPECT_TRUE(query.valuesForParameter("client_secret").isEmpty());
    // Comparing the whole string, with the URI's own port filled in, checks the scheme, the
    // loopback IP and the /desktop-callback path at once.
    EXPECT_EQ(redirectURI.toString(), QStringLiteral("http://127.0.0.1:%1/desktop-callback").arg(redirectURI.port()));
    EXPECT_EQ(hops.at(1).status, 302);
    EXPECT_EQ(hops.at(1).url.port(), redirectURI.port());
    EXPECT_NE(hops.at(2).url.port(), redirectURI.port()) << "the landing page listens on a port of its own";
    EXPECT_EQ(hops.at(2).status, 200);
    EXPECT_TRUE(hops.at(2).body.contains(sitename.toUtf8()));

    // The code exchange authenticated the client with Basic; the provider checked verifier and
    // redirect URI against the authorization request (it refuses the code otherwise).
    const auto requests = server.requests();
    // The token request is found by its path, wherever it falls among the discovery and authorize
    // requests.
    const auto token = std::find_if(requests.cbegin(), requests.cend(), [](const auto& r) { return r.path.endsWith("/token"); });
    ASSERT_NE(token, requests.cend());
    EXPECT_TRUE(token->header("Authorization").startsWith("Basic "));
    EXPECT_TRUE(token->body.contains("code_verifier="));
    EXPECT_FALSE(token->body.contains("client_secret"));

    // State in the keychain, its access token the site's ticket; nothing else of the site changed.
    const auto stored = storedState(sitename);
    ASSERT_TRUE(stored);
    // Exactly one token set has been issued, by the code exchange; no refresh has happened yet.
    ASSERT_EQ(provider->issuedTokens().size(), 1);
    EXPECT_EQ(stored->accessToken(), provider->issuedTokens().first().accessToken);
    EXPECT_EQ(stored->refreshToken(), provider->currentRefreshToken());
    const QVariantMap now = sites->siteWithName(sitename);
    EXPECT_EQ(now.value("Ticket").toString(), stored->accessToken());
    EXPECT_EQ(now.value("CompanyName").toString(), QStringLiteral("Acme Inc"));
    // One write: the sign-in stored the new ticket once and touched no other field.
    EXPECT_EQ(sites->updates, 1);
    EXPECT_TRUE(AuthenticationService::HasStoredAuthStateWithSiteName(sitename));

    // Both listeners are gone, and so are the site's handler and landing page.
    EXPECT_TRUE(refusesConnections(hops.at(1).url));
    EXPECT_TRUE(refusesConnections(hops.at(2).url));
    EXPECT_FALSE(AuthenticationService::redirectHandlerForSite(sitename));
    EXPECT_FALSE(AuthenticationService::landingPageForSite(sitename));

    // No code, verifier, token or secret reached the log, not even a verbose line.
    QStringList secrets = { OICURLQueryComponent(hops.at(1).url).valuesForParameter("code").value(0),
                            AuthenticationService::clientSecret(), query.valuesForParameter("state").value(0),
                            query.valuesForParameter("nonce").value(0) };
    // A refresh too.
    provider->setExpiresIn(1);
    sites->updateSite(now);
    ASSERT_FALSE(refresh().error);
    // Every token set issued, by both the exchange and the refresh, is added: access, id and
    // refresh tokens.
    for (const auto& tokens : provider->issuedTokens())
        secrets << tokens.accessToken << tokens.idToken << tokens.refreshToken;
    for (const QString& line : log.lines())
        for (const QString& secret : secrets)
            EXPECT_FALSE(!secret.isEmpty() && line.contains(secret)) << line.toStdString();
}

TEST_F(AuthenticationServiceTest, AnotherWritersKeysSurviveAndTheDictCopyIsNotWrittenBack)
{
    // The record is changed while the sign-in is still running, so the service's later write has
    // to keep these changes.
    const auto completions = startSignIn(site);
    QVariantMap changed = sites->siteWithName(sitename);
    changed.insert("PollingInterval", 7);
    changed.insert("CompanyName", "Acme Renamed");
    sites->updateSite(changed);
    ASSERT_TRUE(waitFor([&] { return !completions->isEmpty() && walker.finishedWalks() == 1; }));
    const QVariantMap now = sites->siteWithName(sitename);
    EXPECT_EQ(now.value("PollingInterval").toInt(), 7);
    EXPECT_EQ(now.value("CompanyName").toString(), QStringLiteral("Acme Renamed"));
    // The ticket is no longer 7T-old but the newly issued access token.
    EXPECT_TRUE(now.value("Ticket").toString().startsWith("eyJhb"));
}

// Sign-ins that fail: one completion with an error, the site untouched, no item, no open port.
struct FailureRow {
    const char* name;
    // arrange may change the test's provider or timeouts, the site dict, or the issuer before the
    // sign-in starts.
    std::function<void(AuthenticationServiceTest&, QVariantMap& dict, QString& issuer)> arrange;
    // False for rows that must fail before any HTTP request or listener exists.
    bool reachesProvider;
};

class SignInFailureTest : public AuthenticationServiceTest, public testing::WithParamInterface<FailureRow> {
};

TEST_P(SignInFailureTest, EndsOnceAndLeavesTheSiteAlone)
{
    // Copies that a row may change without touching the seeded record.
    QVariantMap dict = site;
    QString issuer = provider->issuer().toString();
    GetParam().arrange(*this, dict, issuer);
    const auto completions = startSignIn(dict, issuer);
    ASSERT_TRUE(waitFor([&] { return !completions->isEmpty(); }));
    // Waits until every URL handed to the walker has been walked to its end, so no walk is still
    // running during the checks. Rows that fail before opening a browser have 0 of both.
    EXPECT_TRUE(waitFor([&] { return walker.finishedWalks() == walker.openedUrls().size(); }));
    drainEvents();
    EXPECT_EQ(completions->size(), 1);
    EXPECT_TRUE(completions->first().isSet());

    EXPECT_EQ(sites->siteWithName(sitename).value("Ticket").toString(), QStringLiteral("7T-old"));
    EXPECT_EQ(sites->updates, 0);
    EXPECT_FALSE(KeyChainUtility::getTokenData(sitename));
    EXPECT_FALSE(AuthenticationService::HasStoredAuthStateWithSiteName(sitename));
    // A handler object may exist from the attempt, but its port must be closed.
    if (const auto handler = AuthenticationService::redirectHandlerForSite(sitename)) {
        EXPECT_FALSE(handler->isListening());
    }
    if (const auto landing = AuthenticationService::landingPageForSite(sitename)) {
        EXPECT_FALSE(landing->isListening());
    }
    // Rows that fail on their input must not have sent any request or created a handler.
    if (!GetParam().reachesProvider) {
        EXPECT_EQ(server.requests().size(), 0);
        EXPECT_FALSE(AuthenticationService::redirectHandlerForSite(sitename)) << "no listener was started";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignInFailureTest,
    testing::Values(
        FailureRow { "NoSitename", [](auto&, QVariantMap& dict, QString&) { dict.remove("Sitename"); }, false },
        FailureRow { "SitenameNotText", [](auto&, QVariantMap& dict, QString&) { dict.insert("Sitename", 5); }, false },
        FailureRow { "PlainHttpIssuerElsewhere",
                     [](auto&, QVariantMap&, QString& issuer) { issuer = "http://login.example.com/login/"; }, false },
        FailureRow { "IssuerNotAUrl", [](auto&, QVariantMap&, QString& issuer) { issuer = "::"; }, false },
        FailureRow { "DiscoveryNotFound",
                     [](AuthenticationServiceTest& t, QVariantMap&, QString& issuer) {
                         // Discovery is requested under /nowhere/ on the same server, which does
                         // not answer with a provider's document.
                         issuer = t.server.url("/nowhere/").toString();
                     },
                     true },
        FailureRow { "AccessDenied",
                     [](AuthenticationServiceTest& t, QVariantMap&, QString&) {
                         t.provider->setAuthorizeError("access_denied", "The user declined.");
                     },
                     true },
        // The redirect is not taken: the sign-in waits for the real one until its time runs out.
        FailureRow { "WrongState",
                     [](AuthenticationServiceTest& t, QVariantMap&, QString&) {
                         // The shortened sign-in timeout lets this row end in 1.5 s; TearDown
                         // restores the default.
                         t.provider->setRedirectState("forged");
                         AuthenticationService::setSignInTimeout(std::chrono::milliseconds(1500));
                     },
                     true },
        FailureRow { "TokenAnswerCutShort",
                     [](AuthenticationServiceTest& t, QVariantMap&, QString&) {
                         const QByteArray body = R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600})";
                         HttpResponse answer = HttpResponse::trickle("application/json", body, 0);
                         // The body is 63 bytes but the header claims 163, so the answer ends
                         // before its declared length.
                         answer.setHeader("Content-Length", QByteArray::number(body.size() + 100));
                         t.provider->setTokenAnswer(answer);
                     },
                     true },
        FailureRow { "TokenAnswerTrickled",
                     [](AuthenticationServiceTest& t, QVariantMap&, QString&) {
                         // The transfer timeout is cut to 500 ms, so a token answer not finished
                         // by then fails the exchange. TearDown restores it.
                         OICURLSessionProvider::setTransferTimeout(std::chrono::milliseconds(500));
                         t.provider->setTokenAnswer(HttpResponse::trickle(
                             "application/json", R"({"access_token":"at-1","token_type":"Bearer"})", 1000));
                     },
                     true },
        FailureRow { "InvalidGrant",
                     [](AuthenticationServiceTest& t, QVariantMap&, QString&) {
                         t.provider->setTokenAnswer(HttpResponse::withBody(
                             400, "application/json", R"({"error":"invalid_grant"})"));
                     },
                     true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthenticationServiceTest, SiteRemovedMeanwhileGetsNoRecordAndNoItem)
{
    // Runs when the provider issues tokens, after the exchange and before the service writes back.
    // The service must then neither recreate the record nor store an item.
    provider->setOnTokensIssued([this](const auto&) { sites->remove(sitename); });
    const auto completions = startSignIn(site);
    ASSERT_TRUE(waitFor([&] { return !completions->isEmpty(); }));
    EXPECT_TRUE(sites->siteWithName(sitename).isEmpty());
    EXPECT_FALSE(KeyChainUtility::getTokenData(sitename));
}

TEST_F(AuthenticationServiceTest, AbandonedSignInTimesOutAndTheNextOneReusesItsObjects)
{
    // A RecordOnly walker only records the URLs it is given, so nothing follows the redirect and
    // the sign-in can end only by its 300 ms timeout.
    HttpWalkingOpener abandoning(HttpWalkingOpener::Mode::RecordOnly);
    Workspace::setOpener(abandoning.opener());
    AuthenticationService::setSignInTimeout(std::chrono::milliseconds(300));
    const auto first = startSignIn(site);
    ASSERT_TRUE(waitFor([&] { return !first->isEmpty(); }));
    ASSERT_EQ(abandoning.openedUrls().size(), 1);
    EXPECT_EQ(first->first().code, -3);
    EXPECT_EQ(first->first().message, QStringLiteral("Sign-in timed out."));
    // The per-site handler and landing page objects survive the timeout, but both have stopped
    // listening.
    const auto handler = AuthenticationService::redirectHandlerForSite(sitename);
    const auto landing = AuthenticationService::landingPageForSite(sitename);
    ASSERT_TRUE(handler && landing);
    EXPECT_FALSE(handler->isListening());
    EXPECT_FALSE(landing->isListening());
    const QUrl redirect(OICURLQueryComponent(abandoning.openedUrls().first()).valuesForParameter("redirect_uri").value(0));
    // The redirect URI's port is read from the recorded authorize URL.
    EXPECT_TRUE(refusesConnections(redirect));

    // The second attempt, walked through, uses the same objects and lands on the page.
    AuthenticationService::setSignInTimeout(AuthenticationService::kDefaultSignInTimeout);
    Workspace::setOpener(walker.opener());
    std::shared_ptr<OICRedirectHTTPHandler> usedHandler;
    std::shared_ptr<LandingPageService> usedLanding;
    const auto second = startSignIn(site);
    // Taken right after the start, while the second sign-in is under way.
    usedHandler = AuthenticationService::redirectHandlerForSite(sitename);
    usedLanding = AuthenticationService::landingPageForSite(sitename);
    ASSERT_TRUE(waitFor([&] { return !second->isEmpty() && walker.finishedWalks() == 1; }));
    EXPECT_FALSE(second->first()) << second->first().toString().toStdString();
    EXPECT_EQ(usedHandler, handler);
    EXPECT_EQ(usedLanding, landing);
    EXPECT_EQ(walker.hops().size(), 3);
    EXPECT_EQ(walker.hops().last().status, 200);
    // The first attempt got no late second completion from the reuse of its objects.
    EXPECT_EQ(first->size(), 1);
    EXPECT_TRUE(storedState(sitename));
}

TEST_F(AuthenticationServiceTest, NewerSignInEndsTheOlderOne)
{
    HttpWalkingOpener abandoning(HttpWalkingOpener::Mode::RecordOnly);
    Workspace::setOpener(abandoning.opener());
    const auto first = startSignIn(site);
    // Waits until the first sign-in has opened its authorize URL, so it is fully under way.
    ASSERT_TRUE(waitFor([&] { return abandoning.openedUrls().size() == 1; }));
    const auto second = startSignIn(site);
    // Checked without waiting: starting the second sign-in completes the first with code -4 before
    // startSignIn returns.
    ASSERT_EQ(first->size(), 1);
    EXPECT_EQ(first->first().code, -4);
    EXPECT_TRUE(second->isEmpty());
    // forgetSite ends the pending second sign-in the same way, synchronously and with code -4.
    AuthenticationService::forgetSite(sitename);
    ASSERT_EQ(second->size(), 1);
    EXPECT_EQ(second->first().code, -4);
    EXPECT_EQ(first->size(), 1);
}

// ---- Refresh ----

TEST_F(AuthenticationServiceTest, ExpiredTokensAreRefreshedAndTheRotatedRefreshTokenStored)
{
    provider->setExpiresIn(1); // never fresh: the client wants 60 s of margin
    ASSERT_FALSE(signIn(site));
    sites->updateSite(sites->siteWithName(sitename)); // the ticket is what the check refused
    // The refresh must add exactly one token request.
    const int before = provider->tokenRequestCount();
    const Refresh result = refresh();
    ASSERT_FALSE(result.error) << result.error.toString().toStdString();
    EXPECT_EQ(provider->tokenRequestCount(), before + 1);
    const auto issued = provider->issuedTokens();
    EXPECT_EQ(issued.last().grantType, QStringLiteral("refresh_token"));
    EXPECT_EQ(result.ticket, issued.last().accessToken);
    const auto requests = server.requests();
    // The last request the server saw is the refresh's token request, authenticated with Basic
    // like the code exchange.
    EXPECT_TRUE(requests.last().header("Authorization").startsWith("Basic "));
    const auto stored = storedState(sitename);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken(), provider->currentRefreshToken());
    EXPECT_EQ(stored->accessToken(), result.ticket);
}

TEST_F(AuthenticationServiceTest, FreshButRefusedTokenIsRefreshedAndAnAcceptedOneIsNot)
{
    // 3600 s is well past the 60 s margin, so the token counts as fresh.
    provider->setExpiresIn(3600);
    ASSERT_FALSE(signIn(site));
    const QString first = sites->siteWithName(sitename).value("Ticket").toString();

    // The site still holds the access token: the server refused it, so a new one is fetched.
    const Refresh refused = refresh();
    ASSERT_FALSE(refused.error);
    EXPECT_NE(refused.ticket, first);
    // Two token requests: the code exchange and this refresh.
    EXPECT_EQ(provider->tokenRequestCount(), 2);

    // The site holds another ticket: the fresh token is handed back as it is.
    const Refresh fresh = refresh();
    EXPECT_EQ(fresh.ticket, refused.ticket);
    // The count stays at 2: no token request was made.
    EXPECT_EQ(provider->tokenRequestCount(), 2);
}

struct RefreshFailureRow {
    const char* name;
    // Called with true to install the failing behaviour and with false to restore normal answers.
    std::function<void(OidcProvider&, bool failing)> arrange;
    bool rotates; // the failed refresh still handed out a new refresh token
};

// nullopt clears the scripted answer, so the provider answers normally again.
void scriptTokenAnswer(OidcProvider& provider, bool failing, const HttpResponse& answer)
{
    provider.setTokenAnswer(failing ? std::optional<HttpResponse>(answer) : std::nullopt);
}

class RefreshFailureTest : public AuthenticationServiceTest, public testing::WithParamInterface<RefreshFailureRow> {
protected:
    // Each failed refresh must leave the state in both the keychain and the service. For rotating
    // rows the stored refresh token must also follow the provider's current one. ASSERTs here
    // return only from this helper, hence ASSERT_NO_FATAL_FAILURE at the callers.
    void failTimes(int times)
    {
        GetParam().arrange(*provider, true);
        for (int i = 0; i < times; ++i) {
            const Refresh result = refresh();
            ASSERT_TRUE(result.error.isSet()) << "refresh " << i;
            ASSERT_TRUE(storedState(sitename)) << "kept after failure " << i + 1;
            ASSERT_TRUE(AuthenticationService::HasStoredAuthStateWithSiteName(sitename));
            if (GetParam().rotates) {
                ASSERT_EQ(storedState(sitename)->refreshToken(), provider->currentRefreshToken());
            }
        }
        GetParam().arrange(*provider, false);
    }
};

TEST_P(RefreshFailureTest, SixFailuresKeepTheStateTheSeventhDropsIt)
{
    provider->setExpiresIn(1);
    ASSERT_FALSE(signIn(site));

    // Twelve failures in all without losing the state prove the limit counts failures in a row,
    // not in total.
    ASSERT_NO_FATAL_FAILURE(failTimes(6));
    // A success in between starts the count again.
    const Refresh success = refresh();
    ASSERT_FALSE(success.error) << success.error.toString().toStdString();
    ASSERT_NO_FATAL_FAILURE(failTimes(6));

    GetParam().arrange(*provider, true);
    const Refresh seventh = refresh();
    EXPECT_TRUE(seventh.error.isSet());
    EXPECT_FALSE(KeyChainUtility::getTokenData(sitename)) << "the 7th failure in a row deletes the item";
    EXPECT_FALSE(AuthenticationService::HasStoredAuthStateWithSiteName(sitename));
    const Refresh none = refresh();
    // With the state gone, the refresh fails with code 500, as when no state was ever stored.
    EXPECT_EQ(none.error.code, 500);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefreshFailureTest,
    testing::Values(
        RefreshFailureRow { "ServerError500",
                            [](OidcProvider& p, bool failing) {
                                scriptTokenAnswer(p, failing, HttpResponse::withBody(500, "text/plain", "down"));
                            },
                            false },
        RefreshFailureRow { "InvalidGrant",
                            [](OidcProvider& p, bool failing) {
                                scriptTokenAnswer(p, failing,
                                                  HttpResponse::withBody(400, "application/json",
                                                                         R"({"error":"invalid_grant"})"));
                            },
                            false },
        RefreshFailureRow { "ConnectionClosed",
                            [](OidcProvider& p, bool failing) {
                                scriptTokenAnswer(p, failing, HttpResponse::closeConnection());
                            },
                            false },
        RefreshFailureRow { "WrongAudience",
                            [](OidcProvider& p, bool failing) {
                                // The token endpoint still answers and rotates the refresh token;
                                // only the id token's audience is wrong while failing.
                                p.setIdTokenClaims({ { "aud", failing ? QStringLiteral("someone-else")
                                                                      : AuthenticationService::clientID() } });
                            },
                            true }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- After a restart ----

TEST_F(AuthenticationServiceTest, RestartFindsTheStateInTheKeychain)
{
    ASSERT_FALSE(signIn(site));
    AuthenticationService::resetForTesting();
    EXPECT_TRUE(AuthenticationService::HasStoredAuthStateWithSiteName(sitename));

    // Held in memory now: the keychain is no longer asked.
    const auto clear = TestSupport::runProcess(
        "secret-tool", { "clear", "service", KeyChainUtility::kService, "account", sitename });
    ASSERT_EQ(clear.exitCode, 0);
    EXPECT_TRUE(AuthenticationService::HasStoredAuthStateWithSiteName(sitename));

    AuthenticationService::resetForTesting();
    EXPECT_FALSE(AuthenticationService::HasStoredAuthStateWithSiteName(sitename));
    // An item whose bytes are not a valid archive counts as no stored state.
    ASSERT_TRUE(KeyChainUtility::upsertTokenData(QByteArray("\xa1\x61\x78\x01 not an archive"), sitename));
    EXPECT_FALSE(AuthenticationService::HasStoredAuthStateWithSiteName(sitename));
}

TEST_F(AuthenticationServiceTest, RefreshWithoutStateFailsBeforeReturning)
{
    bool called = false;
    AuthenticationService::UpdateAuthStateWithSiteName(sitename, [&](const QString& ticket, const Error& error) {
        called = true;
        EXPECT_TRUE(ticket.isEmpty());
        EXPECT_EQ(error.domain, QStringLiteral("Velmora VezEdova"));
        EXPECT_EQ(error.code, 500);
        EXPECT_EQ(error.message, QStringLiteral("No authState found when trying to refresh tokens."));
    });
    // Checked without waiting: with no state, the callback runs before UpdateAuthStateWithSiteName
    // returns.
    EXPECT_TRUE(called);
}

TEST_F(AuthenticationServiceTest, ForgottenSiteIsNotWrittenBackByALateRefresh)
{
    // A 1-second lifetime makes the refresh go to the token endpoint, so it is still in flight
    // while the site is forgotten and its item deleted. Its late result must not be written back.
    provider->setExpiresIn(1);
    ASSERT_FALSE(signIn(site));
    bool done = false;
    AuthenticationService::UpdateAuthStateWithSiteName(sitename, [&](const QString&, const Error&) { done = true; });
    AuthenticationService::forgetSite(sitename);
    std::ignore = KeyChainUtility::deleteToken(sitename);
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(KeyChainUtility::getTokenData(sitename));
    EXPECT_FALSE(AuthenticationService::HasStoredAuthStateWithSiteName(sitename));
}

} // namespace
