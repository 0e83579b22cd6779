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
    const std::optional<QString> text = SoapRuntime::elementText(node);
    if (!text)
        return std::nullopt;
    if (*text == QLatin1String("true"))
        return USBoolean(true);
    if (*text == QLatin1String("false"))
        return USBoolean(false);
    return std::nullopt;
}

SOAP_RUNTIME_END_NAMESPACE
