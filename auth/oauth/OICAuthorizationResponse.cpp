/*
 * Builds authorization responses from the parameters of the redirect, turns them into the token
 * request of the code exchange, and archives them to and from CBOR. One field table drives
 * filling, archiving and unarchiving alike, so create, toCbor and fromCbor all use the same keys
 * under the same names. The originating request is kept with the response; the exchange request
 * and the description both read from it.
 */
#include "OICAuthorizationResponse.h"

#include "OICArchive.h"
#include "OICDefines.h"
#include "OICFieldMapping.h"
#include "OICTokenUtilities.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString className = QStringLiteral("OICAuthorizationResponse");

// Keys are the parameter names as they arrive, which the header's accessors also pass to field();
// each maps to an archive name, a type and an optional conversion. "expires_in" is stored as a
// date through its conversion, which is why accessTokenExpirationDate reads it with toDateTime.
const OICFieldMapping::Map& fieldMap()
{
    using Type = OICFieldMapping::Type;
    // A function-local static, so the table is built once, on first use, and shared by every
    // response.
    static const OICFieldMapping::Map map = {
        {QStringLiteral("state"), {QStringLiteral("state"), Type::String, {}}},
        {QStringLiteral("code"), {QStringLiteral("authorizationCode"), Type::String, {}}},
        {QStringLiteral("access_token"), {QStringLiteral("accessToken"), Type::String, {}}},
        {QStringLiteral("expires_in"),
         {QStringLiteral("accessTokenExpirationDate"), Type::Date, OICFieldMapping::dateSinceNowConversion()}},
        {QStringLiteral("token_type"), {QStringLiteral("tokenType"), Type::String, {}}},
        {QStringLiteral("id_token"), {QStringLiteral("idToken"), Type::String, {}}},
        {QStringLiteral("scope"), {QStringLiteral("scope"), Type::String, {}}},
    };
    return map;
}

} // namespace

OICAuthorizationResponse::OICAuthorizationResponse(Token)
{
}

OICAuthorizationResponse::Ptr OICAuthorizationResponse::create(OICAuthorizationRequest::Ptr request,
                                                               const QVariantMap& parameters)
{
    auto response = std::make_shared<OICAuthorizationResponse>(Token());
    if (!response->fill(std::move(request), fieldMap(), parameters))
        return nullptr;
    return response;
}

OICTokenRequest::Ptr OICAuthorizationResponse::tokenExchangeRequest(
    const OICTokenRequest::Parameters& additionalParameters, const OICTokenRequest::Parameters& additionalHeaders) const
{
    // A response that carries only tokens and no code cannot be exchanged; the caller gets null
    // rather than a request the server would reject.
    if (authorizationCode().isEmpty()) {
        qCCritical(lcOAuth) << "Attempted to create a token exchange request from an authorization response with "
                               "no authorization code.";
        return nullptr;
    }
    // Everything but the code comes from the originating request, so the redirect URL, client
    // credentials and PKCE verifier sent here match those of the authorization request.
    return OICTokenRequest::create(request()->configuration(), OICGrantTypeAuthorizationCode, authorizationCode(),
                                   request()->redirectURL(), request()->clientID(), request()->clientSecret(),
                                   QString(), QString(), request()->codeVerifier(), additionalParameters,
                                   additionalHeaders);
}

QString OICAuthorizationResponse::description() const
{
    // The code, state, access token and ID token are redacted; the expiration date, token type and
    // scope are shown in clear, and %1 is the object's address in hex.
    return QStringLiteral("<OICAuthorizationResponse: 0x%1, authorizationCode: %2, state: \"%3\", accessToken: "
                          "\"%4\", accessTokenExpirationDate: %5, tokenType: %6, idToken: \"%7\", scope: \"%8\", "
                          "additionalParameters: %9, request: %10>")
        .arg(quintptr(this), 0, 16)
        .arg(OICTokenUtilities::redact(authorizationCode()), OICTokenUtilities::redact(state()),
             OICTokenUtilities::redact(accessToken()), accessTokenExpirationDate().toString(Qt::ISODate),
             tokenType(), OICTokenUtilities::redact(idToken()), scope(),
             additionalParametersText(),
             request()->description());
}

QCborValue OICAuthorizationResponse::toCbor() const
{
    return archive(className, fieldMap());
}

OICAuthorizationResponse::Ptr OICAuthorizationResponse::fromCbor(const QCborValue& archive)
{
    auto response = std::make_shared<OICAuthorizationResponse>(Token());
    // Mirrors toCbor with the same class name and field table; a failed unarchive yields null
    // rather than a partly filled response.
    if (!response->unarchive(archive, className, fieldMap()))
        return nullptr;
    return response;
}
