#pragma once

#include "OICRegistrationRequest.h"

#include <QCborValue>
#include <QDateTime>
#include <QUrl>
#include <QVariantMap>

#include <memory>

// The registration endpoint's answer (RFC 7591 section 3.2.1). Immutable.
class OICRegistrationResponse {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICRegistrationResponse>;

    OICRegistrationResponse(Token);

    // Null when a client secret comes without "client_secret_expires_at", or exactly one of
    // "registration_access_token" and "registration_client_uri" is present.
    static Ptr create(OICRegistrationRequest::Ptr request, const QVariantMap& parameters);

    const OICRegistrationRequest::Ptr& request() const { return m_request; }
    QString clientID() const { return m_fields.value(QStringLiteral("client_id")).toString(); }
    QDateTime clientIDIssuedAt() const { return m_fields.value(QStringLiteral("client_id_issued_at")).toDateTime(); }
    QString clientSecret() const { return m_fields.value(QStringLiteral("client_secret")).toString(); }
    QDateTime clientSecretExpiresAt() const
    {
        return m_fields.value(QStringLiteral("client_secret_expires_at")).toDateTime();
    }
    QString registrationAccessToken() const { return m_fields.value(QStringLiteral("registration_access_token")).toString(); }
    QUrl registrationClientURI() const { return m_fields.value(QStringLiteral("registration_client_uri")).toUrl(); }
    QString tokenEndpointAuthenticationMethod() const
    {
        return m_fields.value(QStringLiteral("token_endpoint_auth_method")).toString();
    }
    const QVariantMap& additionalParameters() const { return m_additionalParameters; }

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    OICRegistrationRequest::Ptr m_request;
    QVariantMap m_fields;
    QVariantMap m_additionalParameters;
};
