#pragma once

#include "OICTokenRequest.h"

#include <QCborValue>
#include <QDateTime>
#include <QVariantMap>

#include <memory>

// The token endpoint's answer to a token request. Immutable.
class OICTokenResponse {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICTokenResponse>;

    OICTokenResponse(Token);

    static Ptr create(OICTokenRequest::Ptr request, const QVariantMap& parameters);

    const OICTokenRequest::Ptr& request() const { return m_request; }
    QString accessToken() const { return m_fields.value(QStringLiteral("access_token")).toString(); }
    QDateTime accessTokenExpirationDate() const { return m_fields.value(QStringLiteral("expires_in")).toDateTime(); }
    QString tokenType() const { return m_fields.value(QStringLiteral("token_type")).toString(); }
    QString idToken() const { return m_fields.value(QStringLiteral("id_token")).toString(); }
    QString refreshToken() const { return m_fields.value(QStringLiteral("refresh_token")).toString(); }
    QString scope() const { return m_fields.value(QStringLiteral("scope")).toString(); }
    const QVariantMap& additionalParameters() const { return m_additionalParameters; }

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    OICTokenRequest::Ptr m_request;
    QVariantMap m_fields;
    QVariantMap m_additionalParameters;
};

Q_DECLARE_METATYPE(OICTokenResponse::Ptr)

// User-info key of a token error whose answer failed only its ID-token check: the answer
// (OICTokenResponse::Ptr), so that its refresh token can still be kept.
inline const QString OICTokenResponseErrorKey = QStringLiteral("OICTokenResponseErrorKey");
