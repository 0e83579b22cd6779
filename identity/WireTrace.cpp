/*
 * Produces log-safe copies of SOAP traffic. XML bodies go through the runtime's redactedDocument
 * with a callback that swaps the text of secret elements for a length marker, and header lists
 * become lines with their cookie and authorization values masked.
 */
#include "WireTrace.h"

#include "OrvaneRuntime.h"

namespace orvane::WireTrace {

namespace {

// Compares SoapRuntime::localName results, so a Value is secret only directly inside a Claim
// element; a Value whose parent is not an element node stays visible.
bool isSecretElement(const xmlNode* element)
{
    const QString name = SoapRuntime::localName(element);
    if (name == u"Password")
        return true;
    // A claim's value may carry a token.
    return name == u"Value" && element->parent && element->parent->type == XML_ELEMENT_NODE
        && SoapRuntime::localName(element->parent) == u"Claim";
}

} // namespace

QString redact(const QString& secret)
{
    return QStringLiteral("<redacted, %1 chars>").arg(secret.size());
}

QString redactedXml(const QByteArray& xml)
{
    return HttpTransportRules::redactedDocument(
        xml, [](const xmlNode* element, const QString& text) -> std::optional<QString> {
            if (isSecretElement(element))
                return redact(text);
            return std::nullopt;
        });
}

QString redactedHeaders(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    QStringList lines;
    for (const auto& [name, value] : headers) {
        // Names match case-insensitively, so "set-cookie" is masked just as "Set-Cookie" is.
        const bool secret = name.compare("Cookie", Qt::CaseInsensitive) == 0
            || name.compare("Set-Cookie", Qt::CaseInsensitive) == 0
            || name.compare("Authorization", Qt::CaseInsensitive) == 0;
        lines << QString::fromLatin1(name) + QStringLiteral(": ")
                + (secret ? redact(QString::fromLatin1(value)) : QString::fromLatin1(value));
    }
    return lines.join(u'\n');
}

} // namespace orvane::WireTrace
