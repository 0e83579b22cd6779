// Discovery, token and registration requests against real HTTP servers on loopback (plain and
// TLS): outcomes in the order and with the texts the client promises, the endpoint rules, and the
// ID-token checks.
#include "OAuthTestSupport.h"

#include "LoopbackHttpServer.h"
#include "ManualClock.h"
#include "OICAuthorizationService.h"
#include "OICDefines.h"
#include "OICURLSessionProvider.h"
#include "QuietCutShort.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Fixtures::HttpRequest;
using Fixtures::HttpResponse;
using Fixtures::LoopbackHttpServer;
using OAuthTest::configurationAt;
using OAuthTest::idTokenWithClaims;
using OAuthTest::waitFor;

// Records what one service callback delivered. The done flag lets waitFor stop, calls counts the
// invocations so a test can require exactly one, and result and error keep the values from the
// last call.
template <typename Result>
struct Outcome {
    bool done = false;
    int calls = 0;
    Result result;
    OICError error;
};

// Starts discovery and blocks in waitFor until the callback fires, then returns a copy of what it
// recorded. The outcome lives in a shared_ptr held by the callback, so a callback that arrives
// after waitFor gives up still writes to live memory rather than to this returned frame.
Outcome<OICServiceConfiguration::Ptr> discover(const QUrl& url, bool asIssuer = false)
{
    auto outcome = std::make_shared<Outcome<OICServiceConfiguration::Ptr>>();
    auto callback = [outcome](OICServiceConfiguration::Ptr configuration, const OICError& error) {
        ++outcome->calls;
        outcome->done = true;
        outcome->result = configuration;
        outcome->error = error;
    };
    // The first test asks for /login but serves /login/.well-known/openid-configuration, so the
    // issuer form is how a bare issuer reaches its document; the other form fetches the given URL
    // as it stands.
    if (asIssuer)
        OICAuthorizationService::discoverServiceConfigurationForIssuer(url, callback);
    else
        OICAuthorizationService::discoverServiceConfigurationForDiscoveryURL(url, callback);
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; on a
    // time-out the failure is recorded and the outcome comes back with done false and no result.
    EXPECT_TRUE(waitFor([outcome] { return outcome->done; }));
    return *outcome;
}

// Same pattern for token requests. The original authorization response is passed through so that a
// code exchange's ID token can be checked against it (see IdTokenTest); refresh tests leave it
// null.
Outcome<OICTokenResponse::Ptr> performToken(OICTokenRequest::Ptr request, OICAuthorizationResponse::Ptr original = nullptr)
{
    auto outcome = std::make_shared<Outcome<OICTokenResponse::Ptr>>();
    OICAuthorizationService::performTokenRequest(request, original,
                                                 [outcome](OICTokenResponse::Ptr response, const OICError& error) {
        ++outcome->calls;
        outcome->done = true;
        outcome->result = response;
        outcome->error = error;
    });
    EXPECT_TRUE(waitFor([outcome] { return outcome->done; }));
    return *outcome;
}

QByteArray discoveryDocument(const QUrl& base)
{
    const QString root = base.toString();
    return QJsonDocument(QJsonObject{{"issuer", root},
                                     {"authorization_endpoint", root + "authorize"},
                                     {"token_endpoint", root + "token"},
                                     {"jwks_uri", root + "jwks"},
                                     {"response_types_supported", QJsonArray{"code"}},
                                     {"subject_types_supported", QJsonArray{"public"}},
                                     {"id_token_signing_alg_values_supported", QJsonArray{"RS256"}}})
        .toJson();
}

// Each test runs twice against a fresh loopback server: with parameter false over plain HTTP, with
// true over TLS.
class OAuthHttpTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // TLS has to be enabled before start. The trust member is declared before server, so it is
        // constructed before the server and destroyed after it.
        if (GetParam())
            server.enableTls(LoopbackHttpServer::testServerTlsConfiguration());
        ASSERT_TRUE(server.start());
    }

    // A refresh-token grant against a configuration whose issuer and endpoints are at the server
    // root. It carries the client secret, which is what the Basic header check at the end of
    // TokenEndpointOutcomes relies on.
    OICTokenRequest::Ptr refreshRequest(const QString& clientId = QStringLiteral("client"))
    {
        return OICTokenRequest::create(configurationAt(server.url("/"), server.url("/")), OICGrantTypeRefreshToken,
                                       {}, {}, clientId, QStringLiteral("secret"), QString(),
                                       QStringLiteral("refresh-token-1"), {});
    }

    // Makes /token return the same fixed response every time. The case loops call this once per
    // case and rely on the newest route for a path taking over.
    void answerToken(const HttpResponse& response)
    {
        server.route("/token", [response](const HttpRequest&) { return response; });
    }

    OAuthTest::TrustTestCa trust;
    LoopbackHttpServer server;
};

// Names the two instances Plain and Tls in test output.
INSTANTIATE_TEST_SUITE_P(Transport, OAuthHttpTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_P(OAuthHttpTest, DiscoveryFindsTheConfigurationAndWarnsOfAnotherIssuer)
{
    // The document's issuer is /login/ with a slash while discovery is asked for /login without
    // one; the lack of any warning below shows that this still counts as the same issuer.
    server.route("/login/.well-known/openid-configuration", [base = server.url("/login/")](const HttpRequest&) {
        return HttpResponse::withBody(200, "application/json", discoveryDocument(base));
    });
    OAuthTest::LogCapture log;
    const auto found = discover(server.url("/login"), true);
    ASSERT_TRUE(found.result) << found.error.toString().toStdString();
    EXPECT_EQ(found.calls, 1);
    EXPECT_EQ(found.result->tokenEndpoint(), server.url("/login/token"));
    EXPECT_EQ(found.result->issuer(), server.url("/login/"));
    // No logged line may contain "not " when the issuer matches.
    EXPECT_FALSE(log.lineContaining("not "));

    // The served issuer /other/ differs from the requested root. Discovery still succeeds and
    // keeps the document's issuer, but logs that ID tokens will be checked against that issuer.
    server.route("/.well-known/openid-configuration", [base = server.url("/other/")](const HttpRequest&) {
        return HttpResponse::withBody(200, "application/json", discoveryDocument(base));
    });
    const auto other = discover(server.url("/"), true);
    ASSERT_TRUE(other.result);
    EXPECT_EQ(other.result->issuer(), server.url("/other/"));
    EXPECT_TRUE(log.lineContaining("ID tokens are checked against the document's"));
}

TEST_P(OAuthHttpTest, DiscoveryFailures)
{
    // A 404 with a body yields code -5, with an HTTP-domain underlying error whose code is the
    // status and whose description is the body text.
    server.route("/missing", [](const HttpRequest&) { return HttpResponse::withBody(404, "text/plain", "gone"); });
    const auto missing = discover(server.url("/missing"));
    EXPECT_FALSE(missing.result);
    EXPECT_EQ(missing.error.code, -5);
    EXPECT_EQ(missing.error.description,
              QStringLiteral("Non-200 HTTP response (404) fetching discovery document '%1'.")
                  .arg(server.url("/missing").toString()));
    ASSERT_TRUE(missing.error.underlyingError);
    EXPECT_EQ(missing.error.underlyingError->domain, OICHTTPErrorDomain);
    EXPECT_EQ(missing.error.underlyingError->code, 404);
    EXPECT_EQ(missing.error.underlyingError->description, QStringLiteral("gone"));

    // A JSON array is valid JSON but not an object. The outer code is the same -5 as for the 404,
    // and the underlying -2 carries the reason.
    server.route("/array", [](const HttpRequest&) { return HttpResponse::withBody(200, "application/json", "[]"); });
    const auto array = discover(server.url("/array"));
    EXPECT_EQ(array.error.code, -5);
    ASSERT_TRUE(array.error.underlyingError);
    EXPECT_EQ(array.error.underlyingError->code, -2);
    EXPECT_EQ(array.error.underlyingError->description, QStringLiteral("Discovery document isn't a dictionary"));
    EXPECT_TRUE(array.error.description.startsWith("JSON error parsing document at '"));

    // A document that would send tokens to a plain-http host.
    server.route("/insecure", [base = server.url("/")](const HttpRequest&) {
        // Takes the normal document and swaps only token_endpoint for a plain-http, non-loopback
        // URL. The endpoint rule rejects the fetched document with -16.
        QJsonObject document = QJsonDocument::fromJson(discoveryDocument(base)).object();
        document.insert("token_endpoint", "http://login.example.test/token");
        return HttpResponse::withBody(200, "application/json", QJsonDocument(document).toJson());
    });
    const auto insecure = discover(server.url("/insecure"));
    EXPECT_EQ(insecure.error.code, -16);
    EXPECT_EQ(insecure.error.description, QStringLiteral("Refusing insecure endpoint http://login.example.test/token."));
}

TEST(EndpointRuleTest, InsecureEndpointsAreRefusedBeforeAnythingIsSent)
{
    OAuthTest::TrustTestCa trust;
    LoopbackHttpServer tls;
    tls.enableTls(LoopbackHttpServer::testServerTlsConfiguration());
    ASSERT_TRUE(tls.start());
    LoopbackHttpServer plain;
    ASSERT_TRUE(plain.start());
    plain.route("/d", [base = plain.url("/")](const HttpRequest&) {
        return HttpResponse::withBody(200, "application/json", discoveryDocument(base));
    });
    tls.route("/to-http", [](const HttpRequest&) {
        HttpResponse response = HttpResponse::withBody(302, "text/plain", "");
        response.setHeader("Location", "http://login.example.test/d");
        return response;
    });
    tls.route("/to-loopback", [target = plain.url("/d")](const HttpRequest&) {
        HttpResponse response = HttpResponse::withBody(302, "text/plain", "");
        response.setHeader("Location", target.toEncoded());
        return response;
    });

    struct Case {
        const char* name;
        QUrl url;
        bool refused;
    };
    // These reuse the plain server's port under other loopback names. The check below looks only
    // at whether the code is -16, so these cases pass even if the connection itself fails; what
    // they fix is that the rule lets them through.
    QUrl localhost = plain.url("/d");
    localhost.setHost("localhost");
    QUrl otherLoopback = plain.url("/d");
    otherLoopback.setHost("127.0.0.2");
    const Case cases[] = {
        {"http host", QUrl("http://login.example.test/d"), true},
        {"ftp", QUrl("ftp://127.0.0.1/d"), true},
        {"http 127.0.0.2", otherLoopback, false},
        {"http localhost", localhost, false},
        {"https", tls.url("/to-loopback"), false},
        {"https redirecting to http", tls.url("/to-http"), true},
    };
    for (const Case& c : cases) {
        const auto outcome = discover(c.url);
        // A case counts as refused exactly when the error code is -16.
        EXPECT_EQ(outcome.error.code == -16, c.refused) << c.name << ": " << outcome.error.toString().toStdString();
    }
    // Following the https redirect to the plain loopback URL yields the plain server's document,
    // so the token endpoint is on the plain server.
    EXPECT_EQ(discover(tls.url("/to-loopback")).result->tokenEndpoint(), plain.url("/token"));
    // Nothing went to the refused plain-http host, and the token endpoint rule holds too.
    auto request = OICTokenRequest::create(configurationAt(QUrl("http://login.example.test/")), OICGrantTypeRefreshToken,
                                           {}, {}, "client", {}, QString(), "rt", {});
    EXPECT_EQ(performToken(request).error.code, -16);
}

TEST_P(OAuthHttpTest, TokenEndpointOutcomes)
{
    struct Case {
        const char* name;
        HttpResponse answer;
        QString domain;
        int code;
        QString description;
        int underlyingCode;
    };
    // Kept as text because the expected descriptions quote the token URL.
    const QString url = server.url("/token").toString();
    // The token request does not follow this 302; it reports the redirect as a non-200 answer.
    HttpResponse redirect = HttpResponse::withBody(302, "text/plain", "");
    redirect.setHeader("Location", server.url("/elsewhere").toEncoded());
    // Only a 400 whose body has an error field becomes an OAuth token error (-10, described as
    // error: error_description). A 400 without one, and a 500 even with one, give general -6. A
    // 200 array gives -8 and unparsable JSON gives -7. An empty description skips the text check,
    // and underlyingCode 0 skips the underlying check.
    const Case cases[] = {
        {"invalid_grant",
         HttpResponse::withBody(400, "application/json", R"({"error":"invalid_grant","error_description":"expired"})"),
         OICOAuthTokenErrorDomain, -10, "invalid_grant: expired", 400},
        {"400 without error", HttpResponse::withBody(400, "application/json", R"({"message":"no"})"),
         OICGeneralErrorDomain, -6, QStringLiteral("Non-200 HTTP response (400) making token request to '%1'.").arg(url),
         400},
        {"500 with error", HttpResponse::withBody(500, "application/json", R"({"error":"server_error"})"),
         OICGeneralErrorDomain, -6, QStringLiteral("Non-200 HTTP response (500) making token request to '%1'.").arg(url),
         500},
        {"redirect not followed", redirect, OICGeneralErrorDomain, -6,
         QStringLiteral("Non-200 HTTP response (302) making token request to '%1'.").arg(url), 302},
        {"array", HttpResponse::withBody(200, "application/json", "[]"), OICGeneralErrorDomain, -8,
         "Token response invalid.", 0},
        {"not json", HttpResponse::withBody(200, "application/json", "{"), OICGeneralErrorDomain, -7, "", 0},
    };
    for (const Case& c : cases) {
        answerToken(c.answer);
        const auto outcome = performToken(refreshRequest());
        EXPECT_FALSE(outcome.result) << c.name;
        EXPECT_EQ(outcome.calls, 1) << c.name;
        EXPECT_EQ(outcome.error.domain, c.domain) << c.name;
        EXPECT_EQ(outcome.error.code, c.code) << c.name;
        if (!c.description.isEmpty()) {
            EXPECT_EQ(outcome.error.description, c.description) << c.name;
        }
        if (c.underlyingCode) {
            ASSERT_TRUE(outcome.error.underlyingError) << c.name;
            EXPECT_EQ(outcome.error.underlyingError->domain, OICHTTPErrorDomain) << c.name;
            EXPECT_EQ(outcome.error.underlyingError->code, c.underlyingCode) << c.name;
        }
    }
    // The last request sent the client credentials as HTTP Basic, that is base64 of
    // "client:secret".
    EXPECT_EQ(server.requests().last().header("Authorization"), "Basic " + QByteArray("client:secret").toBase64());
}

TEST_P(OAuthHttpTest, StalledAndOversizedAnswersFailAsNetworkErrors)
{
    // The transfer time-out is a static setting shared by all requests. It is restored right after
    // the stalled request, before any assertion, so the later requests run with the usual limit.
    const auto previousTimeout = OICURLSessionProvider::transferTimeout();
    OICURLSessionProvider::setTransferTimeout(std::chrono::milliseconds(300));
    answerToken(HttpResponse::stall());
    const auto stalled = performToken(refreshRequest());
    OICURLSessionProvider::setTransferTimeout(previousTimeout);
    // A stall surfaces as general -5 with underlying -1001, the same code the trickled case below
    // expects for a time-out.
    EXPECT_EQ(stalled.error.code, -5);
    ASSERT_TRUE(stalled.error.underlyingError);
    EXPECT_EQ(stalled.error.underlyingError->code, -1001);
    EXPECT_TRUE(stalled.error.description.startsWith("Connection error making token request to '"));

    // One MiB of 'a' plus the 17-byte prefix and the 2-byte suffix makes 1048595 bytes. That is
    // over the limit, so the answer fails as -5 rather than being parsed.
    QByteArray large = R"({"access_token":")" + QByteArray(1024 * 1024, 'a') + R"("})";
    answerToken(HttpResponse::withBody(200, "application/json", large));
    const auto oversized = performToken(refreshRequest());
    EXPECT_EQ(oversized.error.code, -5);

    // Exactly 1 MiB is still taken.
    QByteArray fits = R"({"access_token":")";
    // The prefix {"access_token":" is 17 bytes and the suffix "} is 2, so the filler is 1048576 -
    // 17 - 2 = 1048557 bytes and the whole body is exactly 1048576.
    fits += QByteArray(1024 * 1024 - fits.size() - 2, 'a') + R"("})";
    ASSERT_EQ(fits.size(), 1024 * 1024);
    answerToken(HttpResponse::withBody(200, "application/json", fits));
    const auto taken = performToken(refreshRequest());
    ASSERT_TRUE(taken.result) << taken.error.toString().toStdString();
    // The access token is just the filler: 1024 * 1024 - 19 = 1048557 characters.
    EXPECT_EQ(taken.result->accessToken().size(), 1024 * 1024 - 19);
}

// Answers whose bytes end early, or come one a second: none may count as an answer. An answer cut short
// is a closed connection whether Qt reported the close or (in one order of its events, made to happen
// here by a reply that stands in for Qt's) took it for the body's end; only the trickled one waits for
// the time-out, so no case races a clock.
TEST_P(OAuthHttpTest, AnswersCutShortOrTrickledAreTransportErrors)
{
    const QByteArray token = R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600})";
    const QByteArray document = discoveryDocument(server.url("/"));
    // CutShort and CutShortQuietly build their answer with body.size() + 100, and WholeQuietly
    // with exactly body.size(). The two quiet kinds go through QuietCutShortNetwork, and Trickled
    // delivers the body slowly.
    enum Answer { CutShort, CutShortQuietly, Trickled, WholeQuietly };
    struct Case {
        const char* name;
        Answer answer;
        int underlyingCode; // UrlLoadingErrorTable: -1005 the connection closed, -1001 the time-out; 0 taken
    };
    const Case cases[] = {
        {"cut short", CutShort, -1005},
        {"cut short, closed quietly", CutShortQuietly, -1005},
        {"trickled", Trickled, -1001},
        {"whole, closed quietly", WholeQuietly, 0},
    };
    // Both the time-out and the session are saved here and restored after every case, before any
    // assertion runs, so a failing case cannot leave the quiet session or the short time-out in
    // place for the next one.
    const auto previousTimeout = OICURLSessionProvider::transferTimeout();
    QNetworkAccessManager* const previousSession = OICURLSessionProvider::session();
    Fixtures::QuietCutShortNetwork quiet;
    // Every answer kind is tried on the token endpoint first, then on discovery, with the route
    // path chosen to match.
    for (const bool discovery : {false, true}) {
        const QByteArray body = discovery ? document : token;
        for (const Case& c : cases) {
            const std::string name = std::string(discovery ? "discovery " : "token ") + c.name;
            const HttpResponse answer = c.answer == Trickled ? HttpResponse::trickle("application/json", body, 1000)
                : HttpResponse::cutShort("application/json", body, body.size() + (c.answer == WholeQuietly ? 0 : 100));
            server.route(discovery ? "/.well-known/openid-configuration" : "/token",
                         [answer](const HttpRequest&) { return answer; });
            // Only the trickled case lowers the time-out, to 500 ms; the others finish without
            // waiting on any clock.
            if (c.answer == Trickled)
                OICURLSessionProvider::setTransferTimeout(std::chrono::milliseconds(500));
            if (c.answer == CutShortQuietly || c.answer == WholeQuietly)
                OICURLSessionProvider::setSession(&quiet);
            // Only one of the two requests runs per iteration; the other outcome stays
            // default-constructed and is not looked at.
            const auto discovered = discovery ? discover(server.url("/.well-known/openid-configuration"))
                                              : Outcome<OICServiceConfiguration::Ptr>();
            const auto tokens = discovery ? Outcome<OICTokenResponse::Ptr>() : performToken(refreshRequest());
            OICURLSessionProvider::setSession(previousSession);
            OICURLSessionProvider::setTransferTimeout(previousTimeout);
            const OICError error = discovery ? discovered.error : tokens.error;
            // underlyingCode 0 marks the whole, quietly closed answer, which has to be accepted.
            if (!c.underlyingCode) {
                EXPECT_TRUE(discovery ? bool(discovered.result) : bool(tokens.result)) << name << ": "
                                                                                      << error.toString().toStdString();
                continue;
            }
            EXPECT_FALSE(discovery ? bool(discovered.result) : bool(tokens.result)) << name;
            // Every rejected case fails the same way: general domain, code -5. The underlying code
            // tells a closed connection (-1005) from a time-out (-1001), and the description
            // prefix says which request failed.
            EXPECT_EQ(error.domain, OICGeneralErrorDomain) << name;
            EXPECT_EQ(error.code, -5) << name;
            ASSERT_TRUE(error.underlyingError) << name;
            EXPECT_EQ(error.underlyingError->code, c.underlyingCode) << name;
            EXPECT_TRUE(error.description.startsWith(discovery ? "Connection error fetching discovery document '"
                                                               : "Connection error making token request to '"))
                << name;
        }
    }
}

// ---- ID-token checks ----------------------------------------------------------------------------

struct IdTokenCase {
    const char* name;
    // Each case builds its token from the valid claims, usually through with; codeGrant picks a
    // code exchange rather than a refresh.
    std::function<QString(const QJsonObject& valid)> token; // builds the id_token from valid claims
    bool codeGrant;
    QString failure; // empty: accepted
    // -15 is used for claim mismatches; the parse failures override it with -14.
    int code = -15;
};

// Returns a copy of the claims with key set to value, or with key removed when value is undefined.
// Nested calls chain several edits.
QJsonObject with(QJsonObject claims, const QString& key, const QJsonValue& value)
{
    if (value.isUndefined())
        claims.remove(key);
    else
        claims.insert(key, value);
    return claims;
}

class IdTokenTest : public testing::TestWithParam<IdTokenCase> {};

TEST_P(IdTokenTest, IsCheckedAfterTheTokenAnswer)
{
    // The claims are timed from clock.now(), so the one-second expiry case and the 599 and 601
    // second cases rely on the check seeing this same instant.
    ManualClock clock;
    ManualClock::Scope scope(clock);
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    const QUrl issuer = server.url("/");
    const qint64 now = clock.now().toSecsSinceEpoch();
    // The valid claims name this server as issuer and "client" as audience, expire 300 s after
    // now, are issued now, and carry nonce n-1, the nonce of the authorization request below.
    const QJsonObject valid{{"iss", issuer.toString()}, {"sub", "s"}, {"aud", "client"},
                            {"exp", now + 300},         {"iat", now}, {"nonce", "n-1"}};
    const QString idToken = GetParam().token(valid);
    server.route("/token", [idToken](const HttpRequest&) {
        return HttpResponse::withBody(200, "application/json",
                                      QJsonDocument(QJsonObject{{"access_token", "at"}, {"id_token", idToken}}).toJson());
    });

    auto configuration = configurationAt(issuer, issuer);
    // The authorization request uses nonce n-1 and state st, and the response echoes state st. A
    // code grant is derived from that response; a refresh is built on its own. Both are sent with
    // the original response.
    auto authorization = OICAuthorizationRequest::create(configuration, "client", {}, "openid",
                                                         QUrl("http://127.0.0.1:1/desktop-callback"), "code", "st",
                                                         "n-1", "verifier", "challenge", "S256", {});
    auto original = OICAuthorizationResponse::create(authorization, {{"code", "c"}, {"state", "st"}});
    auto request = GetParam().codeGrant
        ? original->tokenExchangeRequest()
        : OICTokenRequest::create(configuration, OICGrantTypeRefreshToken, {}, {}, "client", {}, QString(), "rt", {});
    const auto outcome = performToken(request, original);
    if (GetParam().failure.isEmpty()) {
        EXPECT_TRUE(outcome.result) << outcome.error.toString().toStdString();
        return;
    }
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error.domain, OICGeneralErrorDomain);
    EXPECT_EQ(outcome.error.code, GetParam().code);
    EXPECT_EQ(outcome.error.description, GetParam().failure);
}

const QString kIat = QStringLiteral("Issued at time is more than 600 seconds before or after the current time");

// Per these cases: an azp of "client" does not make up for an aud that lacks it, and an azp naming
// another client fails even when aud lists "client". The iat tolerance lets 599 s pass and rejects
// 601 s. A missing nonce fails a code exchange but not a refresh. A token with a missing sub, or
// with a header section alone, bad base64 or an array payload, fails parsing with -14.
INSTANTIATE_TEST_SUITE_P(
    Claims, IdTokenTest,
    testing::Values(
        IdTokenCase{"AudString", [](auto v) { return idTokenWithClaims(v); }, true, ""},
        IdTokenCase{"AudList", [](auto v) { return idTokenWithClaims(with(v, "aud", QJsonArray{"x", "client"})); }, true, ""},
        IdTokenCase{"AzpOnly",
                    [](auto v) { return idTokenWithClaims(with(with(v, "aud", "other"), "azp", "client")); }, true,
                    "Audience mismatch"},
        IdTokenCase{"AzpOfAnotherClient",
                    [](auto v) { return idTokenWithClaims(with(with(v, "aud", QJsonArray{"client", "other"}), "azp", "other")); },
                    true, "Authorized party mismatch"},
        IdTokenCase{"OtherIssuer", [](auto v) { return idTokenWithClaims(with(v, "iss", "https://evil.test/")); }, true,
                    "Issuer mismatch"},
        IdTokenCase{"ExpiredOneSecondAgo",
                    [](auto v) { return idTokenWithClaims(with(v, "exp", v.value("iat").toInteger() - 1)); }, true,
                    "ID Token expired"},
        IdTokenCase{"Issued599Ahead",
                    [](auto v) { return idTokenWithClaims(with(v, "iat", v.value("iat").toInteger() + 599)); }, true, ""},
        IdTokenCase{"Issued601Ago",
                    [](auto v) { return idTokenWithClaims(with(v, "iat", v.value("iat").toInteger() - 601)); }, true, kIat},
        IdTokenCase{"NonceMissing", [](auto v) { return idTokenWithClaims(with(v, "nonce", QJsonValue::Undefined)); },
                    true, "Nonce mismatch"},
        IdTokenCase{"NonceOther", [](auto v) { return idTokenWithClaims(with(v, "nonce", "n-2")); }, true,
                    "Nonce mismatch"},
        IdTokenCase{"NonceMissingOnRefresh",
                    [](auto v) { return idTokenWithClaims(with(v, "nonce", QJsonValue::Undefined)); }, false, ""},
        IdTokenCase{"TwoSections", [](auto v) { return idTokenWithClaims(v).chopped(1); }, true, ""},
        IdTokenCase{"OneSection", [](auto v) { return idTokenWithClaims(v).section('.', 0, 0); }, true,
                    "ID Token parsing failed", -14},
        IdTokenCase{"BadBase64", [](auto v) { return idTokenWithClaims(v).section('.', 0, 0) + ".%%%."; }, true,
                    "ID Token parsing failed", -14},
        IdTokenCase{"ArrayPayload",
                    [](auto v) {
                        return idTokenWithClaims(v).section('.', 0, 0) + "."
                            + QString::fromLatin1(QByteArray("[1]").toBase64(QByteArray::Base64UrlEncoding)) + ".";
                    },
                    true, "ID Token parsing failed", -14},
        IdTokenCase{"NoSubject", [](auto v) { return idTokenWithClaims(with(v, "sub", QJsonValue::Undefined)); }, true,
                    "ID Token parsing failed", -14}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- registration -------------------------------------------------------------------------------

TEST_P(OAuthHttpTest, RegistrationOutcomes)
{
    // code 0 means success with an empty error domain.
    struct Case {
        const char* name;
        HttpResponse answer;
        QString domain;
        int code; // 0: success
    };
    // A 201 passes only with client_secret_expires_at alongside the secret; without it the result
    // is -12. A 400 with an error field falls in the registration error domain, while a 401 with
    // one stays general -6, and a 201 that is not JSON gives -7.
    const Case cases[] = {
        {"201", HttpResponse::withBody(201, "application/json", R"({"client_id":"c","client_secret":"s","client_secret_expires_at":0})"),
         {}, 0},
        {"201 secret without expiry", HttpResponse::withBody(201, "application/json", R"({"client_id":"c","client_secret":"s"})"),
         OICGeneralErrorDomain, -12},
        {"400 with error", HttpResponse::withBody(400, "application/json", R"({"error":"invalid_redirect_uri"})"),
         OICOAuthRegistrationErrorDomain, -61440},
        {"401 with error", HttpResponse::withBody(401, "application/json", R"({"error":"invalid_token"})"),
         OICGeneralErrorDomain, -6},
        {"not json", HttpResponse::withBody(201, "application/json", "<html>"), OICGeneralErrorDomain, -7},
    };
    // One request, with a loopback redirect URI, is reused for every case; only the /register
    // answer changes.
    auto request = OICRegistrationRequest::create(configurationAt(server.url("/")),
                                                  {QUrl("http://127.0.0.1:1/desktop-callback")}, {"code"}, {}, {}, {});
    for (const Case& c : cases) {
        server.route("/register", [answer = c.answer](const HttpRequest&) { return answer; });
        // A fresh outcome for each case, so the calls count and the error never carry over from
        // the previous case.
        auto outcome = std::make_shared<Outcome<OICRegistrationResponse::Ptr>>();
        OICAuthorizationService::performRegistrationRequest(
            request, [outcome](OICRegistrationResponse::Ptr response, const OICError& error) {
                ++outcome->calls;
                outcome->done = true;
                outcome->result = response;
                outcome->error = error;
            });
        // ASSERT stops the test at the first time-out rather than checking an outcome that never
        // arrived.
        ASSERT_TRUE(waitFor([outcome] { return outcome->done; })) << c.name;
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_EQ(bool(outcome->result), c.code == 0) << c.name;
        EXPECT_EQ(outcome->error.domain, c.domain) << c.name;
        EXPECT_EQ(outcome->error.code, c.code) << c.name;
    }
}

} // namespace
