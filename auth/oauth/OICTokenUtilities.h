#pragma once

#include <QByteArray>
#include <QString>

// Random strings, base64url, SHA-256, form encoding and the redaction of secrets for log lines.
class OICTokenUtilities {
public:
    static QString encodeBase64urlNoPadding(const QByteArray& data);
    // `size` random bytes as unpadded base64url; a null string when the random source fails.
    static QString randomURLSafeStringWithSize(int size);
    static QByteArray sha256(const QString& text);
    // Null -> null; "" -> ""; 1-8 characters -> "[redacted]"; longer -> the first 6 + "...[redacted]".
    static QString redact(const QString& text);
    // application/x-www-form-urlencoded: everything but letters, digits, "*-._" percent-encoded
    // (UTF-8), a space as "+".
    static QString formUrlEncode(const QString& text);

    OICTokenUtilities() = delete;
};
