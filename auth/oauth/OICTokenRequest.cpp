/*
 * Builds token endpoint requests and turns them into a form-encoded POST. The string-scope create
 * holds the checks: a configuration is required, and so is a redirect URL for the
 * authorization-code grant. The list-scope create first joins and validates the scopes, then calls
 * it. URLRequest gathers the URL, headers and body from tokenRequestURL and bodyParameters, which
 * wraps tokenRequestBody, and description and the CBOR pair reuse the same fields. Every instance
 * holds a non-null configuration, which the URL and archive code dereference.
 */
#include "OICTokenRequest.h"

#include "OICArchive.h"
#include "OICDefines.h"
#include "OICScopeUtilities.h"
#include "OICTokenUtilities.h"

namespace {
const QString className = QStringLiteral("OICTokenRequest");
}

OICTokenRequest::OICTokenRequest(Token)
{
}

OICTokenRequest::Ptr OICTokenRequest::create(OICServiceConfiguration::Ptr configuration, const QString& grantType,
                                             const QString& authorizationCode, const QUrl& redirectURL,
                                             const QString& clientID, const QString& clientSecret,
                                             const QString& scope, const QString& refreshToken,
                                             const QString& codeVerifier, const Parameters& additionalParameters,
                                             const Parameters& additionalHeaders)
{
    if (!configuration) {
        qCCritical(lcOAuth) << "A token request needs a service configuration.";
        return nullptr;
    }
    // Only the authorization-code grant needs a redirect URL; other grants pass with an empty one.
    if (grantType == OICGrantTypeAuthorizationCode && redirectURL.isEmpty()) {
        qCCritical(lcOAuth).noquote() << OICOAuthExceptionInvalidTokenRequestNullRedirectURL;
        return nullptr;
    }
    // The object is made and filled only after both checks pass, so no partly built request is
    // returned.
    auto request = std::make_shared<OICTokenRequest>(Token());
    request->m_configuration = std::move(configuration);
    request->m_grantType = grantType;
    request->m_authorizationCode = authorizationCode;
    request->m_redirectURL = redirectURL;
    request->m_clientID = clientID;
    request->m_clientSecret = clientSecret;
    request->m_scope = scope;
    request->m_refreshToken = refreshToken;
    request->m_codeVerifier = codeVerifier;
    request->m_additionalParameters = additionalParameters;
    request->m_additionalHeaders = additionalHeaders;
    return request;
}

OICTokenRequest::Ptr OICTokenRequest::create(OICServiceConfiguration::Ptr configuration, const QString& grantType,
                                             const QString& authorizationCode, const QUrl& redirectURL,
                                             const QString& clientID, const QString& clientSecret,
                                             const QStringList& scopes, const QString& refreshToken,
                                             const QString& codeVerifier, const Parameters& additionalParameters,
                                             const Parameters& additionalHeaders)
{
    // An empty or badly formed scope makes the joined string null, which is the failure signal
    // here; scopesWithArray has already logged why.
    const QString scope = OICScopeUtilities::scopesWithArray(scopes);
    if (scope.isNull())
        return nullptr;
    return create(std::move(configuration), grantType, authorizationCode, redirectURL, clientID, clientSecret, scope,
                  refreshToken, codeVerifier, additionalParameters, additionalHeaders);
}

QUrl OICTokenRequest::tokenRequestURL() const
{
    // Dereferenced without a check because create and fromCbor both refuse a null configuration.
    return m_configuration->tokenEndpoint();
}

OICURLQueryComponent OICTokenRequest::tokenRequestBody() const
{
    OICURLQueryComponent query;
    // Each field is sent only when non-null. An empty but non-null string still goes out as an
    // empty parameter, while a default-constructed QString is left out.
    if (!m_grantType.isNull())
        query.addParameter(QStringLiteral("grant_type"), m_grantType);
    if (!m_scope.isNull())
        query.addParameter(QStringLiteral("scope"), m_scope);
    if (!m_redirectURL.isEmpty())
        query.addParameter(QStringLiteral("redirect_uri"), m_redirectURL.toString(QUrl::FullyEncoded));
    if (!m_refreshToken.isNull())
        query.addParameter(QStringLiteral("refresh_token"), m_refreshToken);
    if (!m_authorizationCode.isNull())
        query.addParameter(QStringLiteral("code"), m_authorizationCode);
    if (!m_codeVerifier.isNull())
        query.addParameter(QStringLiteral("code_verifier"), m_codeVerifier);
    // Caller parameters are added after the standard ones.
    query.addParameters(m_additionalParameters);
    return query;
}

OICURLQueryComponent OICTokenRequest::bodyParameters() const
{
    OICURLQueryComponent body = tokenRequestBody();
    // With a secret, the client authenticates through the Authorization header and its ID stays
    // out of the body. Without a secret, client_id is added even when the ID is null.
    if (m_clientSecret.isNull())
        body.addParameter(QStringLiteral("client_id"), m_clientID);
    return body;
}

OICHTTPRequest OICTokenRequest::URLRequest() const
{
    OICHTTPRequest request;
    request.url = tokenRequestURL();
    request.method = QByteArrayLiteral("POST");
    request.setHeader(QByteArrayLiteral("Content-Type"),
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=UTF-8"));
    if (!m_clientSecret.isNull()) {
        // Each part is form-URL-encoded before the two are joined with a colon. The pair is then
        // UTF-8 encoded and base64-encoded for HTTP Basic authentication.
        const QString credentials = OICTokenUtilities::formUrlEncode(m_clientID) + QLatin1Char(':')
            + OICTokenUtilities::formUrlEncode(m_clientSecret);
        request.setHeader(QByteArrayLiteral("Authorization"), "Basic " + credentials.toUtf8().toBase64());
    }
    // Extra headers are applied after Content-Type and Authorization.
    for (auto it = m_additionalHeaders.cbegin(); it != m_additionalHeaders.cend(); ++it)
        request.setHeader(it.key().toUtf8(), it.value().toUtf8());
    // The body comes from bodyParameters, so client_id appears in it only when there is no secret.
    request.body = bodyParameters().URLEncodedParameters().toUtf8();
    return request;
}

QString OICTokenRequest::description() const
{
    // Values of these keys are masked in the printed body; the Authorization header is not printed
    // at all.
    static const QStringList secrets = {QStringLiteral("code"), QStringLiteral("refresh_token"),
                                        QStringLiteral("code_verifier"), QStringLiteral("client_secret")};
    return QStringLiteral("<OICTokenRequest: 0x%1, request: <URL: %2, HTTPBody: %3>>")
        .arg(quintptr(this), 0, 16)
        .arg(tokenRequestURL().toString(), bodyParameters().description(secrets));
}

QCborValue OICTokenRequest::toCbor() const
{
    QCborMap map = OICArchive::begin(className);
    // The configuration is nested as its own archive, so restoring it re-runs its endpoint checks.
    map.insert(QStringLiteral("configuration"), m_configuration->toCbor());
    OICArchive::writeString(map, QStringLiteral("grant_type"), m_grantType);
    OICArchive::writeString(map, QStringLiteral("code"), m_authorizationCode);
    OICArchive::writeString(map, QStringLiteral("client_id"), m_clientID);
    OICArchive::writeString(map, QStringLiteral("client_secret"), m_clientSecret);
    OICArchive::writeUrl(map, QStringLiteral("redirect_uri"), m_redirectURL);
    OICArchive::writeString(map, QStringLiteral("scope"), m_scope);
    OICArchive::writeString(map, QStringLiteral("refresh_token"), m_refreshToken);
    OICArchive::writeString(map, QStringLiteral("code_verifier"), m_codeVerifier);
    OICArchive::writeStringMap(map, QStringLiteral("additionalParameters"), m_additionalParameters);
    OICArchive::writeStringMap(map, QStringLiteral("additionalHeaders"), m_additionalHeaders);
    return map;
}

OICTokenRequest::Ptr OICTokenRequest::fromCbor(const QCborValue& archive)
{
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    const QCborMap map = archive.toMap();
    auto request = std::make_shared<OICTokenRequest>(Token());
    // Reads run in order and stop at the first failure. The explicit null check refuses an archive
    // whose configuration entry read without error but produced no object, keeping the non-null
    // rule the other methods rely on.
    if (!OICArchive::readObject<OICServiceConfiguration>(map, QStringLiteral("configuration"), request->m_configuration)
        || !request->m_configuration
        || !OICArchive::readString(map, QStringLiteral("grant_type"), request->m_grantType)
        || !OICArchive::readString(map, QStringLiteral("code"), request->m_authorizationCode)
        || !OICArchive::readString(map, QStringLiteral("client_id"), request->m_clientID)
        || !OICArchive::readString(map, QStringLiteral("client_secret"), request->m_clientSecret)
        || !OICArchive::readUrl(map, QStringLiteral("redirect_uri"), request->m_redirectURL)
        || !OICArchive::readString(map, QStringLiteral("scope"), request->m_scope)
        || !OICArchive::readString(map, QStringLiteral("refresh_token"), request->m_refreshToken)
        || !OICArchive::readString(map, QStringLiteral("code_verifier"), request->m_codeVerifier)
        || !OICArchive::readStringMap(map, QStringLiteral("additionalParameters"), request->m_additionalParameters)
        || !OICArchive::readStringMap(map, QStringLiteral("additionalHeaders"), request->m_additionalHeaders))
        return nullptr;
    return request;
}
