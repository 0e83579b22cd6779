#include "OICEndSessionResponse.h"

#include "OICArchive.h"
#include "OICFieldMapping.h"
#include "OICTokenUtilities.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString className = QStringLiteral("OICEndSessionResponse");

const OICFieldMapping::Map& fieldMap()
{
    static const OICFieldMapping::Map map = {
        {QStringLiteral("state"), {QStringLiteral("state"), OICFieldMapping::Type::String, {}}},
    };
    return map;
}

} // namespace

OICEndSessionResponse::OICEndSessionResponse(Token)
{
}

OICEndSessionResponse::Ptr OICEndSessionResponse::create(OICEndSessionRequest::Ptr request, const QVariantMap& parameters)
{
    if (!request)
        return nullptr;
    auto response = std::make_shared<OICEndSessionResponse>(Token());
    response->m_request = std::move(request);
    response->m_additionalParameters =
        OICFieldMapping::remainingParametersWithMap(fieldMap(), parameters, response->m_fields);
    return response;
}

QString OICEndSessionResponse::description() const
{
    return QStringLiteral("<OICEndSessionResponse: 0x%1, state: \"%2\", additionalParameters: %3, request: %4>")
        .arg(quintptr(this), 0, 16)
        .arg(OICTokenUtilities::redact(state()),
             QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(m_additionalParameters))
                                   .toJson(QJsonDocument::Compact)),
             m_request->description());
}

QCborValue OICEndSessionResponse::toCbor() const
{
    QCborMap map = OICArchive::begin(className);
    map.insert(QStringLiteral("request"), m_request->toCbor());
    OICFieldMapping::encode(fieldMap(), m_fields, map);
    OICArchive::writeJsonMap(map, QStringLiteral("additionalParameters"), m_additionalParameters);
    return map;
}

OICEndSessionResponse::Ptr OICEndSessionResponse::fromCbor(const QCborValue& archive)
{
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    const QCborMap map = archive.toMap();
    auto response = std::make_shared<OICEndSessionResponse>(Token());
    if (!OICArchive::readObject<OICEndSessionRequest>(map, QStringLiteral("request"), response->m_request)
        || !response->m_request || !OICFieldMapping::decode(fieldMap(), map, response->m_fields)
        || !OICArchive::readJsonMap(map, QStringLiteral("additionalParameters"), response->m_additionalParameters))
        return nullptr;
    return response;
}
