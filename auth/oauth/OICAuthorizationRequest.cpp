/*
 * Builds and validates OAuth authorization requests and turns them into the authorization endpoint
 * URL. create is where the response type, configuration and code challenge method are checked;
 * generate and generateWithNonce first fill in random state, nonce and a PKCE verifier with its
 * S256 challenge, then go through it. authorizationRequestURL assembles the query, which
 * description reuses with state, nonce and code_challenge handed to the query's description.
 * toCbor and fromCbor round-trip every field through OICArchive, and fromCbor goes back through
 * create, so archived requests pass the same checks as new ones.
 */
#include "OICAuthorizationRequest.h"

#include "OICArchive.h"
#include "OICDefines.h"
#include "OICErrorUtilities.h"
#include "OICScopeUtilities.h"
#include "OICTokenUtilities.h"
#include "OICURLQueryComponent.h"

namespace {

// Class tag shared by toCbor and fromCbor.
const QString className = QStringLiteral("OICAuthorizationRequest");

// Reported through the out-parameter when a random value comes back null.
OICError randomSourceError()
{
    return OICErrorUtilities::errorWithCode(OICErrorCodeRandomSourceFailed, {},
                                            QStringLiteral("The system random source failed."));
}

} // namespace

OICAuthorizationRequest::OICAuthorizationRequest(Token)
{
}

OICAuthorizationRequest::Ptr OICAuthorizationRequest::create(
    OICServiceConfiguration::Ptr configuration, const QString& clientId, const QString& clientSecret,
    const QString& scope, const QUrl& redirectURL, const QString& responseType, const QString& state,
    const QString& nonce, const QString& codeVerifier, const QString& codeChallenge,
    const QString& codeChallengeMethod, const Parameters& additionalParameters)
{
    // Each rejection logs a critical line and returns null without producing an OICError, so
    // callers only see the null.
    if (!isSupportedResponseType(responseType)) {
        qCCritical(lcOAuth).noquote()
            << QStringLiteral("The response_type \"%1\" isn't supported. This client only supports the \"code\" "
                              "or \"code id_token\" response_type.")
                   .arg(responseType);
        return nullptr;
    }
    if (!configuration) {
        qCCritical(lcOAuth) << "An authorization request needs a service configuration.";
        return nullptr;
    }
    // A null method means no PKCE and is allowed; any other value, including an empty non-null
    // string, must be S256.
    if (!codeChallengeMethod.isNull() && codeChallengeMethod != OICOAuthorizationRequestCodeChallengeMethodS256) {
        qCCritical(lcOAuth) << "Only the S256 code challenge method is supported.";
        return nullptr;
    }
    auto request = std::make_shared<OICAuthorizationRequest>(Token());
    request->m_configuration = std::move(configuration);
    request->m_responseType = responseType;
    request->m_clientID = clientId;
    request->m_clientSecret = clientSecret;
    request->m_scope = scope;
    request->m_redirectURL = redirectURL;
    request->m_state = state;
    request->m_nonce = nonce;
    request->m_codeVerifier = codeVerifier;
    request->m_codeChallenge = codeChallenge;
    request->m_codeChallengeMethod = codeChallengeMethod;
    request->m_additionalParameters = additionalParameters;
    return request;
}

OICAuthorizationRequest::Ptr OICAuthorizationRequest::generate(OICServiceConfiguration::Ptr configuration,
                                                               const QString& clientId, const QString& clientSecret,
                                                               const QStringList& scopes, const QUrl& redirectURL,
                                                               const QString& responseType,
                                                               const Parameters& additionalParameters, OICError* error)
{
    // The nonce is made here and passed down; generateWithNonce adds scope, state, verifier and
    // challenge.
    const QString nonce = generateState();
    if (nonce.isNull()) {
        if (error)
            *error = randomSourceError();
        return nullptr;
    }
    // generateWithNonce passes an empty client secret, so its result is rebuilt through create
    // with the real secret, copying every generated value across.
    auto request = generateWithNonce(std::move(configuration), clientId, scopes, redirectURL, responseType, nonce,
                                     additionalParameters, error);
    if (!request)
        return nullptr;
    return create(request->m_configuration, clientId, clientSecret, request->m_scope, redirectURL, responseType,
                  request->m_state, request->m_nonce, request->m_codeVerifier, request->m_codeChallenge,
                  request->m_codeChallengeMethod, additionalParameters);
}

OICAuthorizationRequest::Ptr OICAuthorizationRequest::generateWithNonce(
    OICServiceConfiguration::Ptr configuration, const QString& clientId, const QStringList& scopes,
    const QUrl& redirectURL, const QString& responseType, const QString& nonce,
    const Parameters& additionalParameters, OICError* error)
{
    // A null scope from scopesWithArray returns null without setting the error.
    const QString scope = OICScopeUtilities::scopesWithArray(scopes);
    if (scope.isNull())
        return nullptr;
    // A request never leaves without its anti-forgery values: no random, no request.
    const QString verifier = generateCodeVerifier();
    const QString state = generateState();
    // isEmpty rejects an empty nonce as well as a null one, so a caller's empty nonce is treated
    // like a random-source failure.
    if (verifier.isNull() || state.isNull() || nonce.isEmpty()) {
        if (error)
            *error = randomSourceError();
        return nullptr;
    }
    // The challenge is derived from the verifier just made, so the pair matches; the verifier
    // stays in the request for the later code exchange.
    return create(std::move(configuration), clientId, QString(), scope, redirectURL, responseType, state, nonce,
                  verifier, codeChallengeS256ForVerifier(verifier), OICOAuthorizationRequestCodeChallengeMethodS256,
                  additionalParameters);
}

bool OICAuthorizationRequest::isSupportedResponseType(const QString& responseType)
{
    // Both word orders of "code id_token" are accepted; plain "id_token" and "token" are not.
    return responseType == QLatin1String("code") || responseType == QLatin1String("code id_token")
        || responseType == QLatin1String("id_token code");
}

QString OICAuthorizationRequest::generateCodeVerifier()
{
    // Callers treat a null result as a failure of the system random source.
    return OICTokenUtilities::randomURLSafeStringWithSize(32);
}

QString OICAuthorizationRequest::generateState()
{
    return OICTokenUtilities::randomURLSafeStringWithSize(32);
}

QString OICAuthorizationRequest::codeChallengeS256ForVerifier(const QString& codeVerifier)
{
    // A null verifier yields a null challenge; otherwise the verifier is hashed with SHA-256 and
    // encoded as base64url without padding.
    if (codeVerifier.isNull())
        return QString();
    return OICTokenUtilities::encodeBase64urlNoPadding(OICTokenUtilities::sha256(codeVerifier));
}

QUrl OICAuthorizationRequest::authorizationRequestURL() const
{
    OICURLQueryComponent query;
    // response_type and client_id are always sent, then the additional parameters, then the
    // optional ones.
    query.addParameter(QStringLiteral("response_type"), m_responseType);
    query.addParameter(QStringLiteral("client_id"), m_clientID);
    query.addParameters(m_additionalParameters);
    // The redirect is left out when empty; the other optional fields are left out only when null,
    // so an empty string still goes out as an empty parameter.
    if (!m_redirectURL.isEmpty())
        query.addParameter(QStringLiteral("redirect_uri"), m_redirectURL.toString(QUrl::FullyEncoded));
    if (!m_scope.isNull())
        query.addParameter(QStringLiteral("scope"), m_scope);
    if (!m_state.isNull())
        query.addParameter(QStringLiteral("state"), m_state);
    if (!m_nonce.isNull())
        query.addParameter(QStringLiteral("nonce"), m_nonce);
    if (!m_codeChallenge.isNull())
        query.addParameter(QStringLiteral("code_challenge"), m_codeChallenge);
    if (!m_codeChallengeMethod.isNull())
        query.addParameter(QStringLiteral("code_challenge_method"), m_codeChallengeMethod);
    return query.URLByReplacingQueryInURL(m_configuration->authorizationEndpoint());
}

QString OICAuthorizationRequest::description() const
{
    // The URL is parsed back into a query so its description can be built; the endpoint is shown
    // without its query string.
    OICURLQueryComponent query(authorizationRequestURL());
    const QString shown = query.description({QStringLiteral("state"), QStringLiteral("nonce"),
                                             QStringLiteral("code_challenge")});
    return QStringLiteral("<OICAuthorizationRequest: 0x%1, request: %2?%3>")
        .arg(quintptr(this), 0, 16)
        .arg(m_configuration->authorizationEndpoint().toString(QUrl::RemoveQuery), shown);
}

QCborValue OICAuthorizationRequest::toCbor() const
{
    QCborMap map = OICArchive::begin(className);
    // m_configuration is always present, since create refuses a null configuration.
    map.insert(QStringLiteral("configuration"), m_configuration->toCbor());
    OICArchive::writeString(map, QStringLiteral("response_type"), m_responseType);
    OICArchive::writeString(map, QStringLiteral("client_id"), m_clientID);
    OICArchive::writeString(map, QStringLiteral("client_secret"), m_clientSecret);
    OICArchive::writeString(map, QStringLiteral("scope"), m_scope);
    OICArchive::writeUrl(map, QStringLiteral("redirect_uri"), m_redirectURL);
    OICArchive::writeString(map, QStringLiteral("state"), m_state);
    OICArchive::writeString(map, QStringLiteral("nonce"), m_nonce);
    OICArchive::writeString(map, QStringLiteral("code_verifier"), m_codeVerifier);
    OICArchive::writeString(map, QStringLiteral("code_challenge"), m_codeChallenge);
    OICArchive::writeString(map, QStringLiteral("code_challenge_method"), m_codeChallengeMethod);
    OICArchive::writeStringMap(map, QStringLiteral("additionalParameters"), m_additionalParameters);
    return map;
}

OICAuthorizationRequest::Ptr OICAuthorizationRequest::fromCbor(const QCborValue& archive)
{
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    const QCborMap map = archive.toMap();
    OICServiceConfiguration::Ptr configuration;
    QString responseType, clientId, clientSecret, scope, state, nonce, verifier, challenge, method;
    QUrl redirect;
    Parameters additional;
    // A missing or null configuration, or any failed read, returns null. create then re-checks the
    // response type and challenge method, so an archive holding an unsupported value also yields
    // null.
    if (!OICArchive::readObject<OICServiceConfiguration>(map, QStringLiteral("configuration"), configuration)
        || !configuration || !OICArchive::readString(map, QStringLiteral("response_type"), responseType)
        || !OICArchive::readString(map, QStringLiteral("client_id"), clientId)
        || !OICArchive::readString(map, QStringLiteral("client_secret"), clientSecret)
        || !OICArchive::readString(map, QStringLiteral("scope"), scope)
        || !OICArchive::readUrl(map, QStringLiteral("redirect_uri"), redirect)
        || !OICArchive::readString(map, QStringLiteral("state"), state)
        || !OICArchive::readString(map, QStringLiteral("nonce"), nonce)
        || !OICArchive::readString(map, QStringLiteral("code_verifier"), verifier)
        || !OICArchive::readString(map, QStringLiteral("code_challenge"), challenge)
        || !OICArchive::readString(map, QStringLiteral("code_challenge_method"), method)
        || !OICArchive::readStringMap(map, QStringLiteral("additionalParameters"), additional))
        return nullptr;
    return create(configuration, clientId, clientSecret, scope, redirect, responseType, state, nonce, verifier,
                  challenge, method, additional);
}
