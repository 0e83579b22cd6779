/*
 * Builds a fault record from a Fault element, choosing the child names by the element's envelope
 * namespace: SOAP 1.1 faultcode, faultstring, faultactor and detail, or SOAP 1.2 Code/Value,
 * Reason, Node and Detail, filling the same four fields. simpleFaultString() trims the stored
 * faultstring for display.
 */
#include "TASOAPFault.h"

#include "SoapRuntime.h"
#include "USAdditions.h"

#include <cstring>

SOAP_RUNTIME_BEGIN_NAMESPACE

namespace {

bool hasLocalName(const xmlNode* node, const char* name)
{
    // libxml2 keeps the prefix apart from name, so a prefixed child such as "soap:Code" matches
    // too.
    return node->name && strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

QString textOf(const xmlNode* node)
{
    // No text child gives a null QString, which the record reads as an unset field.
    return USString::deserializeNode(node).value_or(QString());
}

} // namespace

TASOAPFault TASOAPFault::deserializeNode(const xmlNode* node)
{
    TASOAPFault fault;
    // Without a namespace the SOAP version cannot be told, so the record stays empty.
    if (!node || !node->ns || !node->ns->href)
        return fault;
    const char* namespaceURI = reinterpret_cast<const char*>(node->ns->href);

    if (strcmp(namespaceURI, SoapNamespaces::soap11Envelope) == 0) {
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            if (hasLocalName(child, "faultcode"))
                fault.m_faultcode = textOf(child);
            else if (hasLocalName(child, "faultstring"))
                fault.m_faultstring = textOf(child);
            else if (hasLocalName(child, "faultactor"))
                fault.m_faultactor = textOf(child);
            else if (hasLocalName(child, "detail"))
                fault.m_detail = textOf(child);
        }
    } else if (strcmp(namespaceURI, SoapNamespaces::soap12Envelope) == 0) {
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            if (hasLocalName(child, "Code")) {
                for (const xmlNode* value = child->children; value; value = value->next) {
                    if (value->type == XML_ELEMENT_NODE && hasLocalName(value, "Value")) {
                        // Only the first Value directly under Code counts; a Subcode's Value sits
                        // one level deeper and is never reached.
                        fault.m_faultcode = textOf(value);
                        break;
                    }
                }
            } else if (hasLocalName(child, "Reason")) {
                // Reason holds its text in nested Text elements, so all nested text is joined;
                // several Text children are concatenated.
                fault.m_faultstring = SoapRuntime::allText(child).value_or(QString());
            } else if (hasLocalName(child, "Node")) {
                fault.m_faultactor = textOf(child);
            } else if (hasLocalName(child, "Detail")) {
                // Only direct text counts, so a Detail holding only elements leaves the field
                // null.
                fault.m_detail = textOf(child);
            }
        }
    }
    return fault;
}

QString TASOAPFault::simpleFaultString() const
{
    if (m_faultstring.isNull())
        return QString();
    QString simple = m_faultstring;
    simple.remove(QStringLiteral("System.Web.Services.Protocols.SoapException: "));
    // "Bad id\r\n   at X" finds "\n" at 7, steps back over "\r" to 6, and leaves "Bad id".
    qsizetype cut = simple.indexOf(QStringLiteral("\n   at "));
    if (cut >= 0) {
        // A server that escapes its CR keeps it before the LF; it belongs to the line break too.
        if (cut > 0 && simple.at(cut - 1) == QLatin1Char('\r'))
            --cut;
        simple.truncate(cut);
    }
    return simple;
}

SOAP_RUNTIME_END_NAMESPACE
