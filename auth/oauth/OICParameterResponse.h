#pragma once

#include "OICArchive.h"
#include "OICFieldMapping.h"

#include <QCborMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <memory>

// What the responses of the client share: the request they answer, the parameters their field map
// took, and the parameters no field took. `Request` is the request class.
template <typename Request>
class OICParameterResponse {
public:
    const std::shared_ptr<const Request>& request() const { return m_request; }
    const QVariantMap& additionalParameters() const { return m_additionalParameters; }

protected:
    QVariant field(const char* parameter) const { return m_fields.value(QLatin1String(parameter)); }

    // False without a request.
    bool fill(std::shared_ptr<const Request> request, const OICFieldMapping::Map& map, const QVariantMap& parameters)
    {
        if (!request)
            return false;
        m_request = std::move(request);
        m_additionalParameters = OICFieldMapping::remainingParametersWithMap(map, parameters, m_fields);
        return true;
    }

    QCborMap archive(const QString& className, const OICFieldMapping::Map& map) const
    {
        QCborMap archived = OICArchive::begin(className);
        archived.insert(QStringLiteral("request"), m_request->toCbor());
        OICFieldMapping::encode(map, m_fields, archived);
        OICArchive::writeJsonMap(archived, QStringLiteral("additionalParameters"), m_additionalParameters);
        return archived;
    }

    // False for another class, a missing request or a key of the wrong type.
    bool unarchive(const QCborValue& archived, const QString& className, const OICFieldMapping::Map& map)
    {
        if (!OICArchive::isClass(archived, className))
            return false;
        const QCborMap values = archived.toMap();
        return OICArchive::readObject<Request>(values, QStringLiteral("request"), m_request) && m_request
            && OICFieldMapping::decode(map, values, m_fields)
            && OICArchive::readJsonMap(values, QStringLiteral("additionalParameters"), m_additionalParameters);
    }

    QString additionalParametersText() const
    {
        return QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(m_additionalParameters)).toJson(QJsonDocument::Compact));
    }

private:
    std::shared_ptr<const Request> m_request;
    QVariantMap m_fields;
    QVariantMap m_additionalParameters;
};
