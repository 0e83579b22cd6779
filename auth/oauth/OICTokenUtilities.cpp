/*
 * Stateless helpers: random bytes as unpadded base64url, SHA-256 of UTF-8 text, form encoding, and
 * the redaction of secrets.
 */
#include "OICTokenUtilities.h"

#include "OICRandomSource.h"

#include <QCryptographicHash>

QString OICTokenUtilities::encodeBase64urlNoPadding(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString OICTokenUtilities::randomURLSafeStringWithSize(int size)
{
    // Zero-filled buffer of the asked size that the random source overwrites. For example, 32
    // bytes encode to 43 base64url characters, because the padding is left off.
    QByteArray bytes(size, '\0');
    if (!OICRandomSource::fill(bytes))
        return QString();
    return encodeBase64urlNoPadding(bytes);
}

QByteArray OICTokenUtilities::sha256(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

QString OICTokenUtilities::redact(const QString& text)
{
    // Null and empty are kept apart so a missing value still reads as missing. For example, a
    // 10-character token gives its first 6 characters plus "...[redacted]".
    if (text.isNull())
        return QString();
    if (text.isEmpty())
        return QStringLiteral("");
    if (text.size() <= 8)
        return QStringLiteral("[redacted]");
    return text.left(6) + QStringLiteral("...[redacted]");
}

QString OICTokenUtilities::formUrlEncode(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString out;
    // Works on UTF-8 bytes, so "é" becomes "%C3%A9"; toUpper makes the hex digits upper case.
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '*' || u == '-'
            || u == '.' || u == '_')
            out += QLatin1Char(c);
        else if (u == ' ')
            out += QLatin1Char('+');
        else
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}
