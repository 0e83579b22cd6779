#pragma once

#include "OICParameterResponse.h"
#include "OICAuthorizationRequest.h"
#include "OICTokenRequest.h"

#include <QCborValue>
#include <QDateTime>
#include <QVariantMap>

#include <memory>

// The parameters of the redirect that ends an authorization request. Immutable.
class OICAuthorizationResponse : public OICParameterResponse<OICAuthorizationRequest> {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICAuthorizationResponse>;

    OICAuthorizationResponse(Token);

    // Never fails for a request; parameters no field takes go to additionalParameters.
    static Ptr create(OICAuthorizationRequest::Ptr request, const QVariantMap& parameters);

    QString authorizationCode() const { return field("code").toString(); }
    QString state() const { return field("state").toString(); }
    QString accessToken() const { return field("access_token").toString(); }
    QDateTime accessTokenExpirationDate() const { return field("expires_in").toDateTime(); }
    QString tokenType() const { return field("token_type").toString(); }
    QString idToken() const { return field("id_token").toString(); }
    QString scope() const { return field("scope").toString(); }

    // The code exchange (grant "authorization_code"). Null (and a critical log line) without a code.
    OICTokenRequest::Ptr tokenExchangeRequest(const OICTokenRequest::Parameters& additionalParameters = {},
                                              const OICTokenRequest::Parameters& additionalHeaders = {}) const;

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);
};
