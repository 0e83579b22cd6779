#include "OICTokenResponse.h"

#include "OICArchive.h"
#include "OICFieldMapping.h"
#include "OICTokenUtilities.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString className = QStringLiteral("OICTokenResponse");

const OICFieldMapping::Map& fieldMap()
{
    using Type = OICFieldMapping::Type;
    static const OICFieldMapping::Map map = {
        {QStringLiteral("access_token"), {QStringLiteral("accessToken"), Type::String, {}}},
        {QStringLiteral("expires_in"),
         {QStringLiteral("accessTokenExpirationDate"), Type::Date, OICFieldMapping::dateSinceNowConversion()}},
        {QStringLiteral("token_type"), {QStringLiteral("tokenType"), Type::String, {}}},
        {QStringLiteral("id_token"), {QStringLiteral("idToken"), Type::String, {}}},
        {QStringLiteral("refresh_token"), {QStringLiteral("refreshToken"), Type::String, {}}},
        {QStringLiteral("scope"), {QStringLiteral("scope"), Type::String, {}}},
    };
    return map;
}

} // namespace

OICTokenResponse::OICTokenResponse(Token)
{
}

OICTokenResponse::Ptr OICTokenResponse::create(OICTokenRequest::Ptr request, const QVariantMap& parameters)
{
    if (!request)
        return nullptr;
    auto response = std::make_shared<OICTokenResponse>(Token());
    response->m_request = std::move(request);
    response->m_additionalParameters =
        OICFieldMapping::remainingParametersWithMap(fieldMap(), parameters, response->m_fields);
    return response;
}

QString OICTokenResponse::description() const
{
    return QStringLiteral("<OICTokenResponse: 0x%1, accessToken: \"%2\", accessTokenExpirationDate: %3, tokenType: "
                          "%4, idToken: \"%5\", refreshToken: \"%6\", scope: \"%7\", additionalParameters: %8, "
                          "request: %9>")
        .arg(quintptr(this), 0, 16)
        .arg(OICTokenUtilities::redact(accessToken()), accessTokenExpirationDate().toString(Qt::ISODate),
             tokenType(), OICTokenUtilities::redact(idToken()), OICTokenUtilities::redact(refreshToken()), scope(),
             QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(m_additionalParameters))
                                   .toJson(QJsonDocument::Compact)),
             m_request->description());
}

QCborValue OICTokenResponse::toCbor() const
{
    QCborMap map = OICArchive::begin(className);
    map.insert(QStringLiteral("request"), m_request->toCbor());
    OICFieldMapping::encode(fieldMap(), m_fields, map);
    OICArchive::writeJsonMap(map, QStringLiteral("additionalParameters"), m_additionalParameters);
    return map;
}

OICTokenResponse::Ptr OICTokenResponse::fromCbor(const QCborValue& archive)
{
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    const QCborMap map = archive.toMap();
    auto response = std::make_shared<OICTokenResponse>(Token());
    if (!OICArchive::readObject<OICTokenRequest>(map, QStringLiteral("request"), response->m_request)
        || !response->m_request || !OICFieldMapping::decode(fieldMap(), map, response->m_fields)
        || !OICArchive::readJsonMap(map, QStringLiteral("additionalParameters"), response->m_additionalParameters))
        return nullptr;
    return response;
}
