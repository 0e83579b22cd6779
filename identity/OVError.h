#pragma once

#include <QString>

namespace orvane {

// An error of the identity library: a domain, an integer code and a readable message. A
// default-constructed OVError means "no error". (The library carries its own small type because it
// is shipped on its own and links nothing of the program.)
struct OVError {
    QString domain;
    int code = 0;
    QString message;

    bool isSet() const { return !domain.isEmpty(); }
    explicit operator bool() const { return isSet(); }

    // "domain (code): message", or "(null)" when no error is set.
    QString toString() const
    {
        if (!isSet())
            return QStringLiteral("(null)");
        return QStringLiteral("%1 (%2): %3").arg(domain).arg(code).arg(message);
    }

    bool operator==(const OVError&) const = default;
};

} // namespace orvane
