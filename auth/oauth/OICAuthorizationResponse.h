#pragma once

#include "OICAuthorizationRequest.h"
#include "OICTokenRequest.h"

#include <QCborValue>
#include <QDateTime>
#include <QVariantMap>

#include <memory>

// The parameters of the redirect that ends an authorization request. Immutable.
class OICAuthorizationResponse {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICAuthorizationResponse>;

    OICAuthorizationResponse(Token);

    // Never fails for a request; parameters no field takes go to additionalParameters.
    static Ptr create(OICAuthorizationRequest::Ptr request, const QVariantMap& parameters);

    const OICAuthorizationRequest::Ptr& request() const { return m_request; }
    QString authorizationCode() const { return m_fields.value(QStringLiteral("code")).toString(); }
    QString state() const { return m_fields.value(QStringLiteral("state")).toString(); }
    QString accessToken() const { return m_fields.value(QStringLiteral("access_token")).toString(); }
    QDateTime accessTokenExpirationDate() const { return m_fields.value(QStringLiteral("expires_in")).toDateTime(); }
    QString tokenType() const { return m_fields.value(QStringLiteral("token_type")).toString(); }
    QString idToken() const { return m_fields.value(QStringLiteral("id_token")).toString(); }
    QString scope() const { return m_fields.value(QStringLiteral("scope")).toString(); }
    const QVariantMap& additionalParameters() const { return m_additionalParameters; }

    // The code exchange (grant "authorization_code"). Null (and a critical log line) without a code.
    OICTokenRequest::Ptr tokenExchangeRequest(const OICTokenRequest::Parameters& additionalParameters = {},
                                              const OICTokenRequest::Parameters& additionalHeaders = {}) const;

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    OICAuthorizationRequest::Ptr m_request;
    QVariantMap m_fields;
    QVariantMap m_additionalParameters;
};
