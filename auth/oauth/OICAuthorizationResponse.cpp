#include "OICAuthorizationResponse.h"

#include "OICArchive.h"
#include "OICDefines.h"
#include "OICFieldMapping.h"
#include "OICTokenUtilities.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString className = QStringLiteral("OICAuthorizationResponse");

const OICFieldMapping::Map& fieldMap()
{
    using Type = OICFieldMapping::Type;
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
    if (!request)
        return nullptr;
    auto response = std::make_shared<OICAuthorizationResponse>(Token());
    response->m_request = std::move(request);
    response->m_additionalParameters =
        OICFieldMapping::remainingParametersWithMap(fieldMap(), parameters, response->m_fields);
    return response;
}

OICTokenRequest::Ptr OICAuthorizationResponse::tokenExchangeRequest(
    const OICTokenRequest::Parameters& additionalParameters, const OICTokenRequest::Parameters& additionalHeaders) const
{
    if (authorizationCode().isEmpty()) {
        qCCritical(lcOAuth) << "Attempted to create a token exchange request from an authorization response with "
                               "no authorization code.";
        return nullptr;
    }
    return OICTokenRequest::create(m_request->configuration(), OICGrantTypeAuthorizationCode, authorizationCode(),
                                   m_request->redirectURL(), m_request->clientID(), m_request->clientSecret(),
                                   QString(), QString(), m_request->codeVerifier(), additionalParameters,
                                   additionalHeaders);
}

QString OICAuthorizationResponse::description() const
{
    return QStringLiteral("<OICAuthorizationResponse: 0x%1, authorizationCode: %2, state: \"%3\", accessToken: "
                          "\"%4\", accessTokenExpirationDate: %5, tokenType: %6, idToken: \"%7\", scope: \"%8\", "
                          "additionalParameters: %9, request: %10>")
        .arg(quintptr(this), 0, 16)
        .arg(OICTokenUtilities::redact(authorizationCode()), OICTokenUtilities::redact(state()),
             OICTokenUtilities::redact(accessToken()), accessTokenExpirationDate().toString(Qt::ISODate),
             tokenType(), OICTokenUtilities::redact(idToken()), scope(),
             QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(m_additionalParameters))
                                   .toJson(QJsonDocument::Compact)),
             m_request->description());
}

QCborValue OICAuthorizationResponse::toCbor() const
{
    QCborMap map = OICArchive::begin(className);
    map.insert(QStringLiteral("request"), m_request->toCbor());
    OICFieldMapping::encode(fieldMap(), m_fields, map);
    OICArchive::writeJsonMap(map, QStringLiteral("additionalParameters"), m_additionalParameters);
    return map;
}

OICAuthorizationResponse::Ptr OICAuthorizationResponse::fromCbor(const QCborValue& archive)
{
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    const QCborMap map = archive.toMap();
    auto response = std::make_shared<OICAuthorizationResponse>(Token());
    if (!OICArchive::readObject<OICAuthorizationRequest>(map, QStringLiteral("request"), response->m_request)
        || !response->m_request || !OICFieldMapping::decode(fieldMap(), map, response->m_fields)
        || !OICArchive::readJsonMap(map, QStringLiteral("additionalParameters"), response->m_additionalParameters))
        return nullptr;
    return response;
}
