/*
 * A logout redirect's parameters bound to their request, with the state read from the parameter
 * fields.
 */
#pragma once

#include "OICParameterResponse.h"
#include "OICEndSessionRequest.h"

#include <QCborValue>
#include <QVariantMap>

#include <memory>

// The redirect that ends an end-session request. Immutable.
class OICEndSessionResponse : public OICParameterResponse<OICEndSessionRequest> {
    // Private tag, so only create and fromCbor can construct one.
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICEndSessionResponse>;

    OICEndSessionResponse(Token);

    static Ptr create(OICEndSessionRequest::Ptr request, const QVariantMap& parameters);

    QString state() const { return field("state").toString(); }

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);
};
