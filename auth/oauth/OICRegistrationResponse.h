/*
 * Declares the registration response as a parameter response tied to its registration request,
 * with typed accessors over the filled fields. Instances come only from create or fromCbor.
 */
#pragma once

#include "OICParameterResponse.h"
#include "OICRegistrationRequest.h"

#include <QCborValue>
#include <QDateTime>
#include <QUrl>
#include <QVariantMap>

#include <memory>

// The registration endpoint's answer (RFC 7591 section 3.2.1). Immutable.
class OICRegistrationResponse : public OICParameterResponse<OICRegistrationRequest> {
    // Only members of this class can make a Token, so the public constructor that make_shared
    // needs can't be called from outside.
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICRegistrationResponse>;

    OICRegistrationResponse(Token);

    // Null when a client secret comes without "client_secret_expires_at", or exactly one of
    // "registration_access_token" and "registration_client_uri" is present.
    static Ptr create(OICRegistrationRequest::Ptr request, const QVariantMap& parameters);

    // Each accessor reads its field by the wire parameter name and converts it on every call.
    QString clientID() const { return field("client_id").toString(); }
    QDateTime clientIDIssuedAt() const { return field("client_id_issued_at").toDateTime(); }
    QString clientSecret() const { return field("client_secret").toString(); }
    QDateTime clientSecretExpiresAt() const
    {
        return field("client_secret_expires_at").toDateTime();
    }
    QString registrationAccessToken() const { return field("registration_access_token").toString(); }
    QUrl registrationClientURI() const { return field("registration_client_uri").toUrl(); }
    QString tokenEndpointAuthenticationMethod() const
    {
        return field("token_endpoint_auth_method").toString();
    }

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);
};
