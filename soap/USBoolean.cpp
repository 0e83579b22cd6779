#include "USBoolean.h"

#include "SoapRuntime.h"

SOAP_RUNTIME_BEGIN_NAMESPACE

QString USBoolean::stringValue() const
{
    return m_boolValue ? QStringLiteral("true") : QStringLiteral("false");
}

xmlNodePtr USBoolean::xmlNodeForDoc(xmlDocPtr doc, const QString& elementName,
                                    const QString& elementNSPrefix) const
{
    return SoapRuntime::newElement(doc, elementName, elementNSPrefix, stringValue());
}

std::optional<USBoolean> USBoolean::deserializeNode(const xmlNode* node)
{
    // Compared as libxml2's bytes, without a string made for it: only the ASCII words count, so the
    // bytes match exactly when the decoded text would.
    const std::optional<QByteArray> bytes = SoapRuntime::elementUtf8(node);
    if (!bytes)
        return std::nullopt;
    if (*bytes == "true")
        return USBoolean(true);
    if (*bytes == "false")
        return USBoolean(false);
    return std::nullopt;
}

SOAP_RUNTIME_END_NAMESPACE
