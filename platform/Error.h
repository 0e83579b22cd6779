#pragma once

#include <QString>

// The error shape of the whole code base: a domain, an integer code and a readable message.
// A default-constructed Error means "no error".
struct Error {
    QString domain;
    int code = 0;
    QString message;

    Error() = default;
    Error(QString errorDomain, int errorCode, QString errorMessage);

    bool isSet() const { return !domain.isEmpty(); }
    explicit operator bool() const { return isSet(); }

    // "domain (code): message", for log lines.
    QString toString() const;

    bool operator==(const Error& other) const = default;
};

// Fills *out when the caller asked for the error (out may be null).
inline void setError(Error* out, const Error& error)
{
    if (out)
        *out = error;
}
