#pragma once

#include "OICEndSessionRequest.h"

#include <QCborValue>
#include <QVariantMap>

#include <memory>

// The redirect that ends an end-session request. Immutable.
class OICEndSessionResponse {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICEndSessionResponse>;

    OICEndSessionResponse(Token);

    static Ptr create(OICEndSessionRequest::Ptr request, const QVariantMap& parameters);

    const OICEndSessionRequest::Ptr& request() const { return m_request; }
    QString state() const { return m_fields.value(QStringLiteral("state")).toString(); }
    const QVariantMap& additionalParameters() const { return m_additionalParameters; }

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    OICEndSessionRequest::Ptr m_request;
    QVariantMap m_fields;
    QVariantMap m_additionalParameters;
};
