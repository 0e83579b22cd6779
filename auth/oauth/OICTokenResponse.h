#pragma once

#include "OICParameterResponse.h"
#include "OICTokenRequest.h"

#include <QCborValue>
#include <QDateTime>
#include <QVariantMap>

#include <memory>

// The token endpoint's answer to a token request. Immutable.
class OICTokenResponse : public OICParameterResponse<OICTokenRequest> {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICTokenResponse>;

    OICTokenResponse(Token);

    static Ptr create(OICTokenRequest::Ptr request, const QVariantMap& parameters);

    QString accessToken() const { return field("access_token").toString(); }
    QDateTime accessTokenExpirationDate() const { return field("expires_in").toDateTime(); }
    QString tokenType() const { return field("token_type").toString(); }
    QString idToken() const { return field("id_token").toString(); }
    QString refreshToken() const { return field("refresh_token").toString(); }
    QString scope() const { return field("scope").toString(); }

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);
};

Q_DECLARE_METATYPE(OICTokenResponse::Ptr)

// User-info key of a token error whose answer failed only its ID-token check: the answer
// (OICTokenResponse::Ptr), so that its refresh token can still be kept.
inline const QString OICTokenResponseErrorKey = QStringLiteral("OICTokenResponseErrorKey");
