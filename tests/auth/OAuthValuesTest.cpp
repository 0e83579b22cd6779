// The value classes and utilities of the OpenID Connect client: encoding rules, PKCE, error
// mapping, discovery documents, response mapping, token-request wire form and archives.
#include "OAuthTestSupport.h"

#include "ManualClock.h"
#include "OICArchive.h"
#include "OICAuthorizationRequest.h"
#include "OICAuthorizationResponse.h"
#include "OICAuthorizationService.h"
#include "OICDefines.h"
#include "OICErrorUtilities.h"
#include "OICRandomSource.h"
#include "OICRegistrationResponse.h"
#include "OICScopeUtilities.h"
#include "OICServiceDiscovery.h"
#include "OICTokenRequest.h"
#include "OICTokenUtilities.h"
#include "OICURLQueryComponent.h"

#include <QCborArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using OAuthTest::configurationAt;

const QUrl kBase("https://login.example.test/");

// Builds a new configuration on each call, with the issuer equal to the base URL.
OICServiceConfiguration::Ptr configuration()
{
    return configurationAt(kBase, QUrl("https://login.example.test/"));
}

// ---- redact and formUrlEncode -------------------------------------------------------------------

struct TextCase {
    // The naming lambda turns this into the gtest case name, so it must be a plain identifier and
    // unique within its suite.
    const char* name;
    QString input;
    QString expected;
};

class RedactTest : public testing::TestWithParam<TextCase> {};

TEST_P(RedactTest, ShowsAtMostSixCharacters)
{
    // The cases fix the threshold: eight characters or fewer show nothing, and nine or more keep
    // the first six, e.g. abcdefghi gives abcdef...[redacted].
    EXPECT_EQ(OICTokenUtilities::redact(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, RedactTest,
                         testing::Values(TextCase{"Empty", QStringLiteral(""), QStringLiteral("")},
                                         TextCase{"Eight", QStringLiteral("abcdefgh"), QStringLiteral("[redacted]")},
                                         TextCase{"Nine", QStringLiteral("abcdefghi"),
                                                  QStringLiteral("abcdef...[redacted]")}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Empty case only covers an empty string; a null input must also come back null, not empty.
TEST(RedactTest, NullStaysNull)
{
    EXPECT_TRUE(OICTokenUtilities::redact(QString()).isNull());
}

class FormUrlEncodeTest : public testing::TestWithParam<TextCase> {};

TEST_P(FormUrlEncodeTest, EncodesLikeAnHtmlForm)
{
    // Alphanumerics and * - . _ are kept, a space becomes +, and every other character is
    // percent-encoded from its UTF-8 bytes, including ~ and +; é therefore gives %C3%A9.
    EXPECT_EQ(OICTokenUtilities::formUrlEncode(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FormUrlEncodeTest,
    testing::Values(TextCase{"SpaceIsPlus", QStringLiteral("a b"), QStringLiteral("a+b")},
                    TextCase{"Ampersand", QStringLiteral("a&b"), QStringLiteral("a%26b")},
                    TextCase{"Unreserved", QStringLiteral("Az09*-._"), QStringLiteral("Az09*-._")},
                    TextCase{"ColonPlusTilde", QStringLiteral(":+~"), QStringLiteral("%3A%2B%7E")},
                    TextCase{"Utf8", QStringLiteral("é"), QStringLiteral("%C3%A9")},
                    TextCase{"Empty", QStringLiteral(""), QStringLiteral("")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- query component ----------------------------------------------------------------------------

TEST(QueryComponentTest, EncodesPlusAndKeepsTheQuerySafeCharacters)
{
    // This encoding differs from formUrlEncode: a space becomes %20, a plus becomes %2B, and ! $ '
    // ( ) * , ; : @ / ? ~ stay as they are. Only & and = are escaped among the delimiters, because
    // either would split the name=value pair.
    OICURLQueryComponent query;
    query.addParameter(QStringLiteral("v"), QStringLiteral("a+b c!$'()*,;:@/?&=é~"));
    EXPECT_EQ(query.URLEncodedParameters(), QStringLiteral("v=a%2Bb%20c!$'()*,;:@/?%26%3D%C3%A9~"));

    // The old query is replaced, not merged: old=1 is missing from the expected URL.
    const QUrl url = query.URLByReplacingQueryInURL(QUrl("https://h.test/p?old=1"));
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), QStringLiteral("https://h.test/p?v=a%2Bb%20c!$'()*,;:@/?%26%3D%C3%A9~"));
    // And back: the parser gives the same text.
    EXPECT_EQ(OICURLQueryComponent(url).valuesForParameter(QStringLiteral("v")),
              QStringList{QStringLiteral("a+b c!$'()*,;:@/?&=é~")});
}

TEST(QueryComponentTest, ParsesPlusAsSpaceRepeatsAsListsAndBareNamesAsNull)
{
    // In this query a plus in "code" decodes to a space, "x" occurs twice and so becomes a list,
    // "flag" has no '=' and maps to a null string, and %26 decodes to a literal ampersand.
    const OICURLQueryComponent query(QUrl("http://127.0.0.1:5/cb?code=a+b&x=1&x=2&flag&e=%26"));
    const QVariantMap dictionary = query.dictionaryValue();
    EXPECT_EQ(dictionary.value("code").toString(), QStringLiteral("a b"));
    EXPECT_EQ(dictionary.value("x").toStringList(), (QStringList{"1", "2"}));
    EXPECT_TRUE(dictionary.contains("flag"));
    EXPECT_TRUE(query.valuesForParameter("flag").first().isNull());
    EXPECT_EQ(dictionary.value("e").toString(), QStringLiteral("&"));
}

// ---- PKCE, state and the authorization request -------------------------------------------------

TEST(PkceTest, ChallengeOfRfc7636AppendixB)
{
    // The S256 challenge is the unpadded base64url form of the SHA-256 of the verifier; 32 digest
    // bytes give the 43 characters expected here.
    EXPECT_EQ(OICAuthorizationRequest::codeChallengeS256ForVerifier(
                  QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(AuthorizationRequestTest, GeneratedValuesAreFreshUrlSafeAndNeverSecretInTheUrl)
{
    // first carries a client secret and an extra parameter whose plus must be escaped in the URL.
    // second exists only so that its random values can be compared with first's.
    auto first = OICAuthorizationRequest::generate(configuration(), "client", "secret-value", {OICScopeOpenID},
                                                   QUrl("http://127.0.0.1:4000/desktop-callback"), OICResponseTypeCode,
                                                   {{"extra", "a+b"}});
    auto second = OICAuthorizationRequest::generate(configuration(), "client", "secret-value", {OICScopeOpenID},
                                                    QUrl("http://127.0.0.1:4000/desktop-callback"), OICResponseTypeCode);
    ASSERT_TRUE(first && second);

    // Forty-three unpadded base64url characters encode 32 bytes (43 × 6 = 258 bits). The same
    // length is required of each random value and of the challenge.
    const QRegularExpression base64url(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    for (const QString& value : {first->state(), first->nonce(), first->codeVerifier(), first->codeChallenge()})
        EXPECT_TRUE(base64url.match(value).hasMatch()) << value.toStdString();
    // Each generate call must draw a new state, nonce and verifier, and state and nonce must be
    // drawn separately rather than shared.
    EXPECT_NE(first->state(), second->state());
    EXPECT_NE(first->nonce(), second->nonce());
    EXPECT_NE(first->codeVerifier(), second->codeVerifier());
    EXPECT_NE(first->state(), first->nonce());
    EXPECT_EQ(first->codeChallenge(), OICAuthorizationRequest::codeChallengeS256ForVerifier(first->codeVerifier()));

    const QUrl url = first->authorizationRequestURL();
    const QString encoded = url.toString(QUrl::FullyEncoded);
    EXPECT_TRUE(encoded.startsWith("https://login.example.test/authorize?"));
    // The plus in the extra value "a+b" must appear as %2B in the URL, so the server does not read
    // it as a space.
    EXPECT_TRUE(encoded.contains("extra=a%2Bb"));
    const QVariantMap query = OICURLQueryComponent(url).dictionaryValue();
    EXPECT_EQ(query.value("scope").toString(), QStringLiteral("openid"));
    EXPECT_EQ(query.value("response_type").toString(), QStringLiteral("code"));
    EXPECT_EQ(query.value("code_challenge_method").toString(), QStringLiteral("S256"));
    EXPECT_EQ(query.value("redirect_uri").toString(), QStringLiteral("http://127.0.0.1:4000/desktop-callback"));
    EXPECT_EQ(query.value("state").toString(), first->state());
    EXPECT_EQ(query.value("nonce").toString(), first->nonce());
    EXPECT_EQ(query.value("code_challenge").toString(), first->codeChallenge());
    // The client secret and the code verifier belong only in the later token request, so the URL
    // must not carry them under their own names or anywhere in the encoded text.
    EXPECT_FALSE(query.contains("client_secret"));
    EXPECT_FALSE(query.contains("code_verifier"));
    EXPECT_FALSE(encoded.contains("secret-value"));
    EXPECT_FALSE(encoded.contains(first->codeVerifier()));
}

TEST(AuthorizationRequestTest, FailingRandomSourceGivesNoRequest)
{
    // setSource returns the source it replaces. It is put back right after generate, so only this
    // one call sees a source that always fails.
    const auto previous = OICRandomSource::setSource([](QByteArray&) { return false; });
    OICError error;
    auto request = OICAuthorizationRequest::generate(configuration(), "client", "secret", {OICScopeOpenID},
                                                     QUrl("http://127.0.0.1:1/desktop-callback"), OICResponseTypeCode,
                                                     {}, &error);
    OICRandomSource::setSource(previous);
    EXPECT_FALSE(request);
    EXPECT_EQ(error.domain, OICGeneralErrorDomain);
    // The test pins this code and message for the case where the random source fails.
    EXPECT_EQ(error.code, -17);
    EXPECT_EQ(error.description, QStringLiteral("The system random source failed."));
}

struct RefusedRequestCase {
    const char* name;
    QStringList scopes;
    QString responseType;
};

class RefusedRequestTest : public testing::TestWithParam<RefusedRequestCase> {};

TEST_P(RefusedRequestTest, GivesNoRequest)
{
    // Each case must make generate return null. The cases are: an empty scope among valid ones, a
    // scope containing a quote, a scope containing a space, and a response type other than code.
    EXPECT_FALSE(OICAuthorizationRequest::generate(configuration(), "client", "secret", GetParam().scopes,
                                                   QUrl("http://127.0.0.1:1/desktop-callback"),
                                                   GetParam().responseType));
}

INSTANTIATE_TEST_SUITE_P(Requests, RefusedRequestTest,
                         testing::Values(RefusedRequestCase{"EmptyScope", {"openid", ""}, "code"},
                                         RefusedRequestCase{"QuoteInScope", {"open\"id"}, "code"},
                                         RefusedRequestCase{"SpaceInScope", {"open id"}, "code"},
                                         RefusedRequestCase{"TokenResponseType", {"openid"}, "token"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScopeUtilitiesTest, JoinsAndSplitsAtSingleSpaces)
{
    // Scopes are joined with single spaces. Characters such as ! # [ ] ~ are accepted inside a
    // scope, unlike the quote and space that are refused above.
    EXPECT_EQ(OICScopeUtilities::scopesWithArray({"openid", "profile", "a!#[]~"}), QStringLiteral("openid profile a!#[]~"));
    EXPECT_EQ(OICScopeUtilities::scopesArrayWithString("openid email"), (QStringList{"openid", "email"}));
}

// ---- authorization and token responses ----------------------------------------------------------

TEST(ResponseMappingTest, ExpiresInNumberBecomesADateAndAStringStaysAdditional)
{
    // While scope lives, the expected expiry is exactly clock.now() plus 3600 s. The equality
    // below holds only if the code under test reads this manual clock.
    ManualClock clock;
    ManualClock::Scope scope(clock);
    auto request = OICAuthorizationRequest::generate(configuration(), "client", {}, {OICScopeOpenID},
                                                     QUrl("http://127.0.0.1:1/desktop-callback"), OICResponseTypeCode);
    // A numeric expires_in becomes an absolute expiry date, and code goes to authorizationCode.
    // Neither shows up in additionalParameters; only the unknown key "other" lands there.
    auto numeric = OICAuthorizationResponse::create(request, {{"code", "c"}, {"expires_in", 3600}, {"other", "x"}});
    EXPECT_EQ(numeric->accessTokenExpirationDate(), clock.now().addSecs(3600));
    EXPECT_EQ(numeric->authorizationCode(), QStringLiteral("c"));
    EXPECT_EQ(numeric->additionalParameters(), (QVariantMap{{"other", "x"}}));

    // A string expires_in is not converted: there is no date, and the raw text is kept as an
    // additional parameter.
    auto text = OICAuthorizationResponse::create(request, {{"expires_in", "3600"}});
    EXPECT_FALSE(text->accessTokenExpirationDate().isValid());
    EXPECT_EQ(text->additionalParameters().value("expires_in").toString(), QStringLiteral("3600"));
    // Without a code there is nothing to exchange.
    EXPECT_FALSE(text->tokenExchangeRequest());
}

// ---- error utilities ----------------------------------------------------------------------------

struct OAuthErrorCase {
    const char* name;
    QJsonObject response;
    int code;
    QString description;
};

class OAuthErrorTest : public testing::TestWithParam<OAuthErrorCase> {};

TEST_P(OAuthErrorTest, MapsCodeAndDescription)
{
    // The domain passed in is kept, and userInfo must carry the whole error response back as a
    // map, whatever fields it had.
    const OICError error = OICErrorUtilities::OAuthErrorWithDomain(OICOAuthTokenErrorDomain, GetParam().response);
    EXPECT_EQ(error.domain, OICOAuthTokenErrorDomain);
    EXPECT_EQ(error.code, GetParam().code);
    EXPECT_EQ(error.description, GetParam().description);
    EXPECT_EQ(error.userInfo.value(OICOAuthErrorResponseErrorKey).toMap(), GetParam().response.toVariantMap());
}

// The description's format depends on which fields are present: "error: error_description", "error
// - error_uri", or the bare error when neither is there. An empty error falls back to a fixed
// sentence, and a numeric description is shown as text, e.g. 7 gives "server_error: 7". Error
// strings not in the table get code -61440.
INSTANTIATE_TEST_SUITE_P(
    Responses, OAuthErrorTest,
    testing::Values(
        OAuthErrorCase{"InvalidGrant", {{"error", "invalid_grant"}, {"error_description", "expired"}}, -10,
                       "invalid_grant: expired"},
        OAuthErrorCase{"WithUri", {{"error", "access_denied"}, {"error_uri", "https://h/e"}}, -4,
                       "access_denied - https://h/e"},
        OAuthErrorCase{"Unknown", {{"error", "slow_down"}}, -61440, "slow_down"},
        OAuthErrorCase{"EmptyText", {{"error", ""}}, -61440, "OAuth error:  - see RFC 6749 section 5.2"},
        OAuthErrorCase{"NumericDescription", {{"error", "server_error"}, {"error_description", 7}}, -7,
                       "server_error: 7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OAuthErrorTest, CodeTableAndTheNonOAuthCase)
{
    // Each OAuth error string listed here maps to its own code, from -2 to -11 in table order.
    const std::pair<const char*, int> table[] = {
        {"invalid_request", -2}, {"unauthorized_client", -3}, {"access_denied", -4},
        {"unsupported_response_type", -5}, {"invalid_scope", -6}, {"server_error", -7},
        {"temporarily_unavailable", -8}, {"invalid_client", -9}, {"invalid_grant", -10},
        {"unsupported_grant_type", -11}};
    for (const auto& [text, code] : table)
        EXPECT_EQ(OICErrorUtilities::OAuthErrorCodeFromString(QString::fromLatin1(text)), code) << text;

    // An empty response together with an underlying error is not treated as an OAuth error. The
    // result moves to the general domain with code -5, takes its description from the underlying
    // error, and keeps that error attached.
    OICError underlying;
    underlying.domain = "x";
    underlying.code = 1;
    underlying.description = "transport";
    const OICError general = OICErrorUtilities::OAuthErrorWithDomain(OICOAuthTokenErrorDomain, {}, underlying);
    EXPECT_EQ(general.domain, OICGeneralErrorDomain);
    EXPECT_EQ(general.code, -5);
    EXPECT_EQ(general.description, QStringLiteral("transport"));
    ASSERT_TRUE(general.underlyingError);
    EXPECT_EQ(general.underlyingError->description, QStringLiteral("transport"));
    // Converting with toError must keep the same code.
    EXPECT_EQ(general.toError().code, -5);
}

// ---- discovery documents ------------------------------------------------------------------------

QJsonObject completeDocument()
{
    // Holds every field the parser is expected to require. Each refusal case below removes or
    // spoils exactly one of them.
    return QJsonObject{{"issuer", "https://login.example.test/"},
                       {"authorization_endpoint", "https://login.example.test/authorize"},
                       {"token_endpoint", "https://login.example.test/token"},
                       {"jwks_uri", "https://login.example.test/jwks"},
                       {"response_types_supported", QJsonArray{"code"}},
                       {"subject_types_supported", QJsonArray{"public"}},
                       {"id_token_signing_alg_values_supported", QJsonArray{"RS256"}}};
}

struct DocumentCase {
    const char* name;
    QByteArray json;
    int code;
    QString description;
};

class DiscoveryDocumentTest : public testing::TestWithParam<DocumentCase> {};

TEST_P(DiscoveryDocumentTest, IsRefused)
{
    OICError error;
    // fromJSONData must return null and fill in error. The domain is the general one in every
    // case, malformed JSON included.
    EXPECT_FALSE(OICServiceDiscovery::fromJSONData(GetParam().json, &error));
    EXPECT_EQ(error.domain, OICGeneralErrorDomain);
    EXPECT_EQ(error.code, GetParam().code);
    // An empty expected description means only the code is checked, as for NotJson, whose message
    // text is not pinned.
    if (!GetParam().description.isEmpty()) {
        EXPECT_EQ(error.description, GetParam().description);
    }
}

QByteArray documentWith(const char* key, const QJsonValue& value)
{
    QJsonObject document = completeDocument();
    // QJsonValue::Undefined marks that the key is to be removed rather than set.
    if (value.isUndefined())
        document.remove(QLatin1String(key));
    else
        document.insert(QLatin1String(key), value);
    return QJsonDocument(document).toJson();
}

// A non-object top level, or a required field that is missing or not a URL, gives -2 with a
// message naming the field. Text that fails to parse as JSON gives -7.
INSTANTIATE_TEST_SUITE_P(
    Documents, DiscoveryDocumentTest,
    testing::Values(DocumentCase{"Array", "[]", -2, "Discovery document isn't a dictionary"},
                    DocumentCase{"NotJson", "{", -7, ""},
                    DocumentCase{"NoJwksUri", documentWith("jwks_uri", QJsonValue::Undefined), -2,
                                 "Missing field: jwks_uri"},
                    DocumentCase{"NoIssuer", documentWith("issuer", QJsonValue::Undefined), -2, "Missing field: issuer"},
                    DocumentCase{"TokenEndpointNotUrl", documentWith("token_endpoint", "not a url"), -2,
                                 "Invalid URL: token_endpoint"},
                    DocumentCase{"AuthorizationEndpointNotUrl", documentWith("authorization_endpoint", "not a url"),
                                 -2, "Invalid URL: authorization_endpoint"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryDocumentTest, BooleanDefaultsAndEndpoints)
{
    // Flags absent from the document take defaults: request_uri_parameter_supported is true, and
    // the claims and request parameters are false.
    auto discovery = OICServiceDiscovery::fromDictionary(completeDocument());
    ASSERT_TRUE(discovery);
    EXPECT_TRUE(discovery->requestURIParameterSupported());
    EXPECT_FALSE(discovery->claimsParameterSupported());
    EXPECT_FALSE(discovery->requestParameterSupported());
    EXPECT_EQ(discovery->responseTypesSupported(), QJsonArray{"code"});

    QJsonObject explicitFlags = completeDocument();
    // Values written explicitly in the document override both defaults.
    explicitFlags.insert("request_uri_parameter_supported", false);
    explicitFlags.insert("claims_parameter_supported", true);
    auto flagged = OICServiceDiscovery::fromDictionary(explicitFlags);
    EXPECT_FALSE(flagged->requestURIParameterSupported());
    EXPECT_TRUE(flagged->claimsParameterSupported());

    auto configuration = OICServiceConfiguration::fromDiscoveryDocument(discovery);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->tokenEndpoint(), QUrl("https://login.example.test/token"));
    // A document with no registration_endpoint yields an empty URL, not a failed configuration.
    EXPECT_TRUE(configuration->registrationEndpoint().isEmpty());
}

struct DiscoveryUrlCase {
    const char* name;
    QUrl issuer;
    QUrl expected;
};

class DiscoveryUrlTest : public testing::TestWithParam<DiscoveryUrlCase> {};

TEST_P(DiscoveryUrlTest, PutsOneSlashBetween)
{
    // The well-known path must follow exactly one slash, whether the issuer path ends in a slash,
    // lacks one, or is empty.
    EXPECT_EQ(OICAuthorizationService::discoveryURLForIssuer(GetParam().issuer), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Issuers, DiscoveryUrlTest,
    testing::Values(
        DiscoveryUrlCase{"LoginWithSlash", QUrl("https://h.test/login/"),
                         QUrl("https://h.test/login/.well-known/openid-configuration")},
        DiscoveryUrlCase{"LoginWithoutSlash", QUrl("https://h.test/login"),
                         QUrl("https://h.test/login/.well-known/openid-configuration")},
        DiscoveryUrlCase{"Root", QUrl("https://h.test"), QUrl("https://h.test/.well-known/openid-configuration")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- registration response rules ----------------------------------------------------------------

struct RegistrationCase {
    const char* name;
    QVariantMap parameters;
    bool accepted;
};

class RegistrationResponseTest : public testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationResponseTest, FollowsRfc7591)
{
    // Every case uses the same request; only the response parameters vary.
    auto request = OICRegistrationRequest::create(configuration(), {QUrl("http://127.0.0.1:1/desktop-callback")}, {},
                                                  {}, {}, {});
    // The cases require that a client_secret comes with client_secret_expires_at (0 is accepted).
    // registration_access_token and registration_client_uri must appear together or not at all. A
    // bare client_id is accepted.
    EXPECT_EQ(OICRegistrationResponse::create(request, GetParam().parameters) != nullptr, GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RegistrationResponseTest,
    testing::Values(
        RegistrationCase{"SecretWithoutExpiry", {{"client_id", "c"}, {"client_secret", "s"}}, false},
        RegistrationCase{"SecretWithExpiry", {{"client_id", "c"}, {"client_secret", "s"}, {"client_secret_expires_at", 0}},
                         true},
        RegistrationCase{"TokenWithoutUri", {{"client_id", "c"}, {"registration_access_token", "t"}}, false},
        RegistrationCase{"UriWithoutToken", {{"client_id", "c"}, {"registration_client_uri", "https://h/c"}}, false},
        RegistrationCase{"TokenAndUri",
                         {{"client_id", "c"}, {"registration_access_token", "t"}, {"registration_client_uri", "https://h/c"}},
                         true},
        RegistrationCase{"Neither", {{"client_id", "c"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistrationRequestTest, OwnGrantTypesReplaceAnAdditionalOne)
{
    // The explicit grant types ["authorization_code"] must win over grant_types in the additional
    // parameters. Other additional keys, such as application_type, pass through into the JSON
    // body.
    auto request = OICRegistrationRequest::create(configuration(), {QUrl("http://127.0.0.1:1/desktop-callback")},
                                                  {"code"}, {"authorization_code"}, {}, "none", "initial-token",
                                                  {{"grant_types", QStringList{"implicit"}}, {"application_type", "web"}});
    const auto http = request->URLRequest();
    ASSERT_TRUE(http);
    const QJsonObject body = QJsonDocument::fromJson(http->body).object();
    EXPECT_EQ(body.value("grant_types").toArray(), QJsonArray{"authorization_code"});
    EXPECT_EQ(body.value("application_type").toString(), QStringLiteral("web"));
    EXPECT_EQ(body.value("redirect_uris").toArray(), QJsonArray{"http://127.0.0.1:1/desktop-callback"});
    // The initial access token is sent as a bearer header and must not appear in description().
    EXPECT_EQ(http->header("Authorization"), QByteArray("Bearer initial-token"));
    EXPECT_EQ(http->header("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(request->description().contains("initial-token"));
}

// ---- token requests on the wire -----------------------------------------------------------------

struct GoldenTokenRequest {
    const char* name;
    QString clientSecret;
    OICTokenRequest::Parameters headers;
    QByteArray authorization; // expected; empty: none
    QByteArray body;
};

class TokenRequestWireTest : public testing::TestWithParam<GoldenTokenRequest> {};

TEST_P(TokenRequestWireTest, MatchesTheGoldenForm)
{
    const GoldenTokenRequest& golden = GetParam();
    // The code contains + and / so the golden body shows how each is treated: + becomes %2B and /
    // stays as it is.
    auto request = OICTokenRequest::create(configuration(), OICGrantTypeAuthorizationCode, "co+de/1",
                                           QUrl("http://127.0.0.1:4000/desktop-callback"),
                                           "2b2d4a11-e9c9-42b1-5a14-1e3c1a7c4c29", golden.clientSecret, QString(),
                                           QString(), "verifier", {}, golden.headers);
    ASSERT_TRUE(request);
    const OICHTTPRequest http = request->URLRequest();
    EXPECT_EQ(http.method, QByteArray("POST"));
    EXPECT_EQ(http.url, QUrl("https://login.example.test/token"));
    // Every case expects the form content type with its UTF-8 charset.
    EXPECT_EQ(http.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=UTF-8"));
    // For PublicClient the expected value is empty, since no secret means no Basic credentials.
    EXPECT_EQ(http.header("Authorization"), golden.authorization);
    EXPECT_EQ(http.body, golden.body);
    // The description shows neither the code nor the verifier, nor any Authorization.
    const QString description = request->description();
    // description() must hide the code and the verifier pair, and must show no Basic credentials.
    EXPECT_FALSE(description.contains("co+de/1"));
    EXPECT_FALSE(description.contains("code_verifier=verifier"));
    EXPECT_FALSE(description.contains("Basic"));
}

// Keys appear in alphabetical order, which is why client_id comes first in the public-client body.
// redirect_uri keeps its : and / unescaped.
const QByteArray kExchangeBody = "code=co%2Bde/1&code_verifier=verifier&grant_type=authorization_code"
                                 "&redirect_uri=http://127.0.0.1:4000/desktop-callback";

// Basic credentials are client_id:secret, each form-encoded before base64, so s:e&c becomes
// s%3Ae%26c. An Authorization entry in the extra headers replaces Basic entirely. Without a
// secret, client_id moves into the body instead.
INSTANTIATE_TEST_SUITE_P(
    Requests, TokenRequestWireTest,
    testing::Values(
        GoldenTokenRequest{"ApplicationClient", "5B0E7A21-93C4-4F6D-A8B2-1C7E9D3F6A40", {},
                           "Basic " + QByteArray("2b2d4a11-e9c9-42b1-5a14-1e3c1a7c4c29:5B0E7A21-93C4-4F6D-A8B2-1C7E9D3F6A40")
                                          .toBase64(),
                           kExchangeBody},
        GoldenTokenRequest{"SecretWithColonAndAmpersand", "s:e&c", {},
                           "Basic " + QByteArray("2b2d4a11-e9c9-42b1-5a14-1e3c1a7c4c29:s%3Ae%26c").toBase64(),
                           kExchangeBody},
        GoldenTokenRequest{"OverridingAuthorization", "secret", {{"Authorization", "Bearer other"}}, "Bearer other",
                           kExchangeBody},
        GoldenTokenRequest{"PublicClient", QString(), {}, QByteArray(),
                           "client_id=2b2d4a11-e9c9-42b1-5a14-1e3c1a7c4c29&" + kExchangeBody}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenRequestTest, CodeGrantWithoutRedirectIsRefused)
{
    // An authorization_code grant with an empty redirect URL must produce no request.
    EXPECT_FALSE(OICTokenRequest::create(configuration(), OICGrantTypeAuthorizationCode, "code", QUrl(), "client",
                                         QString(), QString(), QString(), QString()));
}

// ---- archives -----------------------------------------------------------------------------------

TEST(ArchiveTest, ValuesComeBackAndStrangersAreRefused)
{
    // prompt=login checks that the request's additional parameters survive the round trip.
    auto request = OICAuthorizationRequest::generate(configuration(), "client", "secret", {OICScopeOpenID},
                                                     QUrl("http://127.0.0.1:1/desktop-callback"), OICResponseTypeCode,
                                                     {{"prompt", "login"}});
    // A list of mixed types checks that nested values survive CBOR encoding unchanged.
    auto response = OICAuthorizationResponse::create(request, {{"code", "the-code"}, {"state", request->state()},
                                                               {"extra", QVariantList{1, "two"}}});
    // encode turns the CBOR value into bytes and decode turns them back. The rebuilt response must
    // also rebuild its request, including the verifier, and that request's configuration.
    const QByteArray bytes = OICArchive::encode(response->toCbor());
    auto back = OICAuthorizationResponse::fromCbor(OICArchive::decode(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->authorizationCode(), QStringLiteral("the-code"));
    EXPECT_EQ(back->request()->codeVerifier(), request->codeVerifier());
    EXPECT_EQ(back->request()->additionalParameters(), request->additionalParameters());
    EXPECT_EQ(back->request()->configuration()->tokenEndpoint(), configuration()->tokenEndpoint());
    EXPECT_EQ(back->additionalParameters(), response->additionalParameters());

    // Another class, a wrong type, a configuration without a token endpoint.
    EXPECT_FALSE(OICAuthorizationRequest::fromCbor(response->toCbor()));
    QCborMap wrongType = response->toCbor().toMap();
    // code must be a string, so an integer in its place makes the whole response refused.
    wrongType.insert(QStringLiteral("code"), 42);
    EXPECT_FALSE(OICAuthorizationResponse::fromCbor(wrongType));
    QCborMap noToken = configuration()->toCbor().toMap();
    noToken.remove(QStringLiteral("tokenEndpoint"));
    // tokenEndpoint is required in an archived configuration; without it, fromCbor gives null.
    EXPECT_FALSE(OICServiceConfiguration::fromCbor(noToken));

    // Truncated, oversized and deeply nested bytes decode to nothing.
    EXPECT_FALSE(OICAuthorizationResponse::fromCbor(OICArchive::decode(bytes.left(bytes.size() / 2))));
    // One byte over 256 × 1024 = 262144 bytes must decode to undefined.
    EXPECT_TRUE(OICArchive::decode(QByteArray(256 * 1024 + 1, '\x40')).isUndefined());
    // The empty array wrapped 20 times gives 21 levels of nesting, and that depth must decode to
    // undefined.
    QCborValue nested = QCborArray{};
    for (int i = 0; i < 20; ++i)
        nested = QCborArray{nested};
    EXPECT_TRUE(OICArchive::decode(nested.toCbor()).isUndefined());
}

} // namespace
