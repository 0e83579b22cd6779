/*
 * Defines the binding's logging category and the two trace redactors. One rewrites element text in
 * a parsed document, chosen by the element's local name; the other prints headers one per line.
 */
#include "SoapTrace.h"

#include "Log.h"

#include "HttpTransportRules.h"
#include "SoapRuntime.h"

Q_LOGGING_CATEGORY(lcSoapBinding, "velmora.soap.binding")

namespace SoapTrace {

QString redactedXml(const QByteArray& xml)
{
    // The callback returns a replacement for an element's text, or std::nullopt to keep it as it
    // is; matching by local name ignores any namespace prefix.
    return HttpTransportRules::redactedDocument(xml, [](const xmlNode* element, const QString& text) -> std::optional<QString> {
        const QString name = SoapRuntime::localName(element);
        if (name == QLatin1String("Password"))
            return Log::redact(text, Log::Secret::Password);
        if (name == QLatin1String("Ticket"))
            return Log::redact(text);
        return std::nullopt;
    });
}

QString redactedHeaders(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    QString text;
    for (const auto& [name, value] : headers) {
        // Header names are compared lower-cased, so "Cookie" and "COOKIE" are both redacted.
        const QByteArray lower = name.toLower();
        const bool secret = lower == "authorization" || lower == "proxy-authorization" || lower == "cookie"
            || lower == "set-cookie";
        text += QString::fromLatin1(name) + QStringLiteral(": ")
            + (secret ? Log::redact(QString::fromLatin1(value)) : QString::fromLatin1(value)) + QLatin1Char('\n');
    }
    return text;
}

} // namespace SoapTrace
