#pragma once

#include "Error.h"

#include <QString>
#include <QVariantMap>

#include <memory>

// An error of the OpenID Connect client: a domain, a code, a readable description, the error that
// caused it (shared, optional) and further details (the server's OAuth error response lies under
// "OICOAuthErrorResponseErrorKey"). Value type; a default-constructed one means "no error".
struct OICError {
    QString domain;
    int code = 0;
    QString description;
    std::shared_ptr<const OICError> underlyingError;
    QVariantMap userInfo;

    bool isSet() const { return !domain.isEmpty(); }
    explicit operator bool() const { return isSet(); }

    // The platform error at the subsystem border (domain, code and description).
    Error toError() const;
    // "domain (code): description", for log lines.
    QString toString() const;
};
