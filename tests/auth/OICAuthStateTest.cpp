// The authorization state: freshness on an injected clock, one refresh for many waiting callers,
// refused and failed refreshes, and the archive.
#include "OAuthTestSupport.h"

#include "LoopbackHttpServer.h"
#include "ManualClock.h"
#include "OICArchive.h"
#include "OICAuthState.h"
#include "OICDefines.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Fixtures::HttpRequest;
using Fixtures::HttpResponse;
using Fixtures::LoopbackHttpServer;
using OAuthTest::waitFor;

// Builds a state as if sign-in had finished. The request carries state "st" and the authorization
// response echoes "st". The token response holds access token at-1, refresh token rt-1 and scope
// openid. expiresIn defaults to 3600 seconds; passing std::nullopt leaves expires_in out, so the
// token response carries no expiry at all.
OICAuthState::Ptr signedInState(const QUrl& base, std::optional<qint64> expiresIn = 3600)
{
    auto configuration = OAuthTest::configurationAt(base);
    auto request = OICAuthorizationRequest::create(configuration, "client", "secret", "openid",
                                                   QUrl("http://127.0.0.1:1/desktop-callback"), "code", "st", "n-1",
                                                   "verifier", "challenge", "S256", {});
    // The response's state must equal the request's "st" for the authorization response to pair
    // with this request.
    auto authorization = OICAuthorizationResponse::create(request, {{"code", "c"}, {"state", "st"}});
    QVariantMap parameters{{"access_token", "at-1"}, {"refresh_token", "rt-1"}, {"scope", "openid"},
                           {"token_type", "Bearer"}};
    if (expiresIn)
        parameters.insert("expires_in", *expiresIn);
    // The token response is built against the code exchange derived from the authorization
    // response, so the state treats it as the answer to that exchange.
    return OICAuthState::create(authorization, OICTokenResponse::create(authorization->tokenExchangeRequest(), parameters));
}

// One call of the fresh-token action. Tests keep these in a list to check how many calls ran, in
// what order, and with which tokens or error.
struct ActionResult {
    QString accessToken;
    QString idToken;
    OICError error;
};

// Listens to a state as both delegates. It counts change notifications and keeps authorization and
// transient errors apart, so a test can tell which kind a failure was reported as. Tests detach it
// with nullptr before it leaves scope.
struct Recorder : OICAuthStateChangeDelegate, OICAuthStateErrorDelegate {
    int changes = 0;
    QList<OICError> authorizationErrors;
    QList<OICError> transientErrors;
    void didChangeState(OICAuthState&) override { ++changes; }
    void authStateDidEncounterAuthorizationError(OICAuthState&, const OICError& error) override
    {
        authorizationErrors.append(error);
    }
    void authStateDidEncounterTransientError(OICAuthState&, const OICError& error) override
    {
        transientErrors.append(error);
    }
};

HttpResponse tokenAnswer(const QJsonObject& answer)
{
    // Every answer built here is a 200 with a JSON body; refusals are built directly with their
    // own status.
    return HttpResponse::withBody(200, "application/json", QJsonDocument(answer).toJson());
}

class AuthStateTest : public testing::Test {
protected:
    // Each fixture test needs the loopback server listening, so a failed start stops the test
    // before any request is made.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Asks for fresh tokens and records what the action received, in order.
    void ask(const OICAuthState::Ptr& state)
    {
        // Results are appended in the order the actions run, which lets a test check that waiting
        // callers are served in the order they asked.
        state->performActionWithFreshTokens([this](const QString& access, const QString& id, const OICError& error) {
            results.append({access, id, error});
        });
    }

    LoopbackHttpServer server;
    QList<ActionResult> results;
};

TEST(AuthStateFreshnessTest, SixtyOneSecondsIsFreshSixtyIsNot)
{
    ManualClock clock;
    // While scope lives, advancing clock moves the time the state measures freshness against.
    ManualClock::Scope scope(clock);
    // With 61 seconds left the token counts as fresh. One second later 60 remain and it is stale,
    // so fresh means more than 60 seconds to go.
    auto state = signedInState(QUrl("https://h.test/"), 61);
    EXPECT_TRUE(state->isTokenFresh());
    clock.advance(1);
    EXPECT_FALSE(state->isTokenFresh());

    // Without expires_in there is no expiry date, so even 100000 seconds later the token is fresh.
    // Only setNeedsTokenRefresh marks it stale, and that leaves the state authorized.
    auto noExpiry = signedInState(QUrl("https://h.test/"), std::nullopt);
    clock.advance(100000);
    EXPECT_TRUE(noExpiry->isTokenFresh());
    noExpiry->setNeedsTokenRefresh();
    EXPECT_FALSE(noExpiry->isTokenFresh());
    EXPECT_TRUE(noExpiry->isAuthorized());
}

TEST_F(AuthStateTest, TwoCallersShareOneRefreshAndRunInOrder)
{
    server.route("/token", [](const HttpRequest&) {
        // The answer omits refresh_token, so the state has to keep the rt-1 it already had.
        return tokenAnswer({{"access_token", "at-2"}, {"expires_in", 3600}}); // no refresh token
    });
    auto state = signedInState(server.url("/"));
    state->setNeedsTokenRefresh();
    Recorder recorder;
    state->setStateChangeDelegate(&recorder);
    // Both asks are made before the event loop runs, so the second finds the first refresh still
    // pending and waits on it instead of sending its own.
    ask(state);
    ask(state);
    ASSERT_TRUE(waitFor([this] { return results.size() == 2; }));
    // One request for two callers, and both get at-2.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(results.at(0).accessToken, QStringLiteral("at-2"));
    EXPECT_EQ(results.at(1).accessToken, QStringLiteral("at-2"));
    EXPECT_FALSE(results.at(0).error);
    EXPECT_EQ(state->refreshToken(), QStringLiteral("rt-1")); // kept: the answer had none
    EXPECT_FALSE(state->needsTokenRefresh());
    // A single change notification covers the shared refresh.
    EXPECT_EQ(recorder.changes, 1);
    // The form body carries the refresh grant with the stored refresh token.
    const QByteArray body = server.requests().first().body;
    EXPECT_TRUE(body.contains("grant_type=refresh_token"));
    EXPECT_TRUE(body.contains("refresh_token=rt-1"));

    // Fresh now: no further request.
    ask(state);
    ASSERT_TRUE(waitFor([this] { return results.size() == 3; }));
    // The third ask finds the token fresh and runs without a new request.
    EXPECT_EQ(server.requestCount(), 1);
    // Detaching before recorder is destroyed keeps the state from calling into a dead delegate.
    state->setStateChangeDelegate(nullptr);
}

TEST_F(AuthStateTest, RefusedRefreshUnauthorizesButKeepsTheRefreshToken)
{
    // A 400 with invalid_grant is a refusal of the grant, not a network failure.
    server.route("/token", [](const HttpRequest&) {
        return HttpResponse::withBody(400, "application/json", R"({"error":"invalid_grant"})");
    });
    auto state = signedInState(server.url("/"));
    state->setNeedsTokenRefresh();
    Recorder recorder;
    state->setErrorDelegate(&recorder);
    ask(state);
    ASSERT_TRUE(waitFor([this] { return results.size() == 1; }));
    EXPECT_EQ(results.at(0).error.domain, OICOAuthTokenErrorDomain);
    EXPECT_EQ(results.at(0).error.code, -10);
    EXPECT_TRUE(results.at(0).accessToken.isEmpty());
    // A refused refresh drops authorization and the access token but keeps rt-1, so a later
    // refresh can still be tried.
    EXPECT_FALSE(state->isAuthorized());
    EXPECT_TRUE(state->accessToken().isEmpty());
    EXPECT_EQ(state->refreshToken(), QStringLiteral("rt-1"));
    EXPECT_EQ(recorder.authorizationErrors.size(), 1);

    // A later request tries the refresh again.
    ask(state);
    ASSERT_TRUE(waitFor([this] { return results.size() == 2; }));
    // The second ask reached the server, so a refusal does not stop later refreshes.
    EXPECT_EQ(server.requestCount(), 2);
    state->setErrorDelegate(nullptr);
}

TEST_F(AuthStateTest, NetworkFailureLeavesTheStateAsItWas)
{
    auto state = signedInState(server.url("/"));
    // Stopping the server before asking makes the token request fail to connect.
    server.stop();
    state->setNeedsTokenRefresh();
    Recorder recorder;
    state->setErrorDelegate(&recorder);
    ask(state);
    ASSERT_TRUE(waitFor([this] { return results.size() == 1; }));
    // A network failure leaves everything as it was. The action still receives the old at-1, the
    // error goes to the transient list, and needsTokenRefresh stays set so the next call retries.
    EXPECT_EQ(results.at(0).error.code, -5);
    EXPECT_EQ(results.at(0).accessToken, QStringLiteral("at-1"));
    EXPECT_TRUE(state->isAuthorized());
    EXPECT_TRUE(state->needsTokenRefresh());
    EXPECT_EQ(state->refreshToken(), QStringLiteral("rt-1"));
    EXPECT_EQ(recorder.transientErrors.size(), 1);
    state->setErrorDelegate(nullptr);
}

TEST_F(AuthStateTest, RefusedIdTokenOnRefreshKeepsTheRotatedRefreshToken)
{
    // The claims carry aud "other-client" while the request's client is "client", so this ID token
    // is refused.
    const QString foreign = OAuthTest::idTokenWithClaims(
        {{"iss", "https://h/"}, {"sub", "s"}, {"aud", "other-client"}, {"exp", qint64(4102444800)}, {"iat", 0}});
    server.route("/token", [foreign](const HttpRequest&) {
        // The server rotates the refresh token to rt-2 in the same answer whose ID token gets
        // refused.
        return tokenAnswer({{"access_token", "at-2"}, {"refresh_token", "rt-2"}, {"id_token", foreign}});
    });
    auto state = signedInState(server.url("/"));
    state->setNeedsTokenRefresh();
    Recorder recorder;
    state->setStateChangeDelegate(&recorder);
    ask(state);
    ASSERT_TRUE(waitFor([this] { return results.size() == 1; }));
    EXPECT_EQ(results.at(0).error.code, -15);
    // The rotated rt-2 is kept even though the answer was refused, because the server may already
    // have invalidated rt-1. The access token stays at-1, and one change notification reports the
    // kept token.
    EXPECT_EQ(state->refreshToken(), QStringLiteral("rt-2"));
    EXPECT_EQ(state->accessToken(), QStringLiteral("at-1"));
    EXPECT_EQ(recorder.changes, 1);
    state->setStateChangeDelegate(nullptr);
}

TEST_F(AuthStateTest, ExpiredWithoutRefreshTokenFails)
{
    auto configuration = OAuthTest::configurationAt(server.url("/"));
    // This request has no client secret, and the state below is built from the authorization
    // response alone, with no token response.
    auto request = OICAuthorizationRequest::create(configuration, "client", {}, "openid",
                                                   QUrl("http://127.0.0.1:1/desktop-callback"), "code", "st", "n",
                                                   "v", "c", "S256", {});
    auto state = OICAuthState::create(OICAuthorizationResponse::create(request, {{"code", "c"}, {"state", "st"}}));
    ask(state);
    ASSERT_TRUE(waitFor([this] { return results.size() == 1; }));
    // With neither a fresh token nor a refresh token the action fails at once, and no request
    // reaches the server.
    EXPECT_EQ(results.at(0).error.code, -11);
    EXPECT_EQ(results.at(0).error.description, QStringLiteral("Unable to refresh expired token without a refresh token."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(AuthStateArchiveTest, RoundTripAndRefusals)
{
    // The state to archive has a pending refresh and a stored authorization error, so both must
    // survive the round trip.
    auto state = signedInState(QUrl("https://h.test/"));
    state->setNeedsTokenRefresh();
    OICError refused;
    refused.domain = OICOAuthTokenErrorDomain;
    refused.code = -10;
    refused.description = "invalid_grant: gone";
    refused.userInfo.insert("x", 1);
    // userInfo and description are set so the test can show that the archive drops them.
    state->updateWithAuthorizationError(refused);

    const QByteArray bytes = OICArchive::encode(state->toCbor());
    auto back = OICAuthState::fromCbor(OICArchive::decode(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->refreshToken(), state->refreshToken());
    EXPECT_EQ(back->scope(), QStringLiteral("openid"));
    EXPECT_TRUE(back->needsTokenRefresh());
    // Only the error's domain and code come back; description and userInfo are empty after
    // decoding.
    EXPECT_EQ(back->authorizationError().domain, OICOAuthTokenErrorDomain);
    EXPECT_EQ(back->authorizationError().code, -10);
    EXPECT_TRUE(back->authorizationError().description.isEmpty());
    EXPECT_TRUE(back->authorizationError().userInfo.isEmpty());
    EXPECT_EQ(back->lastTokenResponse()->accessToken(), QStringLiteral("at-1"));
    // Expiry dates are compared in whole seconds.
    EXPECT_EQ(back->lastTokenResponse()->accessTokenExpirationDate().toSecsSinceEpoch(),
              state->lastTokenResponse()->accessTokenExpirationDate().toSecsSinceEpoch());

    // A state with no error and no pending refresh comes back authorized with its access token.
    auto clean = signedInState(QUrl("https://h.test/"));
    auto cleanBack = OICAuthState::fromCbor(OICArchive::decode(OICArchive::encode(clean->toCbor())));
    ASSERT_TRUE(cleanBack);
    EXPECT_EQ(cleanBack->accessToken(), QStringLiteral("at-1"));
    EXPECT_TRUE(cleanBack->isAuthorized());

    QCborMap otherClass = state->toCbor().toMap();
    // A map whose $class names another type is refused.
    otherClass.insert(QStringLiteral("$class"), QStringLiteral("OICTokenResponse"));
    EXPECT_FALSE(OICAuthState::fromCbor(otherClass));
    QCborMap wrongType = state->toCbor().toMap();
    // A field of the wrong type, here a string where needsTokenRefresh is read, makes the whole
    // map refused.
    wrongType.insert(QStringLiteral("needsTokenRefresh"), QStringLiteral("yes"));
    EXPECT_FALSE(OICAuthState::fromCbor(wrongType));
    // Cutting the last three bytes off the archive leaves input that fromCbor refuses.
    EXPECT_FALSE(OICAuthState::fromCbor(OICArchive::decode(bytes.left(bytes.size() - 3))));
    QCborMap oversized = state->toCbor().toMap();
    // A 300 KiB padding string makes the archive large enough that fromCbor refuses it.
    oversized.insert(QStringLiteral("padding"), QString(300 * 1024, QLatin1Char('x')));
    EXPECT_FALSE(OICAuthState::fromCbor(OICArchive::decode(OICArchive::encode(oversized))));
}

} // namespace
