#include "WireTrace.h"

#include "OrvaneRuntime.h"

namespace orvane::WireTrace {

namespace {

bool isSecretElement(const xmlNode* element)
{
    const QString name = SoapRuntime::localName(element);
    if (name == u"Password")
        return true;
    // A claim's value may carry a token.
    return name == u"Value" && element->parent && element->parent->type == XML_ELEMENT_NODE
        && SoapRuntime::localName(element->parent) == u"Claim";
}

void redactTree(xmlNode* node)
{
    for (xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (isSecretElement(child)) {
            const QString text = SoapRuntime::allText(child).value_or(QString());
            const QByteArray replacement = redact(text).toUtf8();
            xmlNodeSetContent(child, nullptr);
            xmlNodeAddContentLen(child, reinterpret_cast<const xmlChar*>(replacement.constData()), replacement.size());
        } else {
            redactTree(child);
        }
    }
}

} // namespace

QString redact(const QString& secret)
{
    return QStringLiteral("<redacted, %1 chars>").arg(secret.size());
}

QString redactedXml(const QByteArray& xml, bool rawWhenNotXml)
{
    SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(xml);
    if (!doc) {
        return rawWhenNotXml ? QString::fromUtf8(xml)
                             : QStringLiteral("<%1 bytes that are not XML>").arg(xml.size());
    }
    redactTree(reinterpret_cast<xmlNode*>(doc.get()));
    return SoapRuntime::formattedDocumentText(doc.get());
}

QString redactedHeaders(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    QStringList lines;
    for (const auto& [name, value] : headers) {
        const bool secret = name.compare("Cookie", Qt::CaseInsensitive) == 0
            || name.compare("Set-Cookie", Qt::CaseInsensitive) == 0
            || name.compare("Authorization", Qt::CaseInsensitive) == 0;
        lines << QString::fromLatin1(name) + QStringLiteral(": ")
                + (secret ? redact(QString::fromLatin1(value)) : QString::fromLatin1(value));
    }
    return lines.join(u'\n');
}

} // namespace orvane::WireTrace
