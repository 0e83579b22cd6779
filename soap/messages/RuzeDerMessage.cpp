#include "RuzeDerMessage.h"

#include "SoapRuntime.h"

#include <cstring>

RuzeDerMessage::~RuzeDerMessage() = default;

xmlNodePtr RuzeDerMessage::xmlNodeForDoc(xmlDocPtr doc, const QString& elementName,
                                         const QString& elementNSPrefix) const
{
    const QString prefix = elementNSPrefix.isEmpty() ? nsPrefix() : elementNSPrefix;
    xmlNodePtr node = SoapRuntime::newElement(doc, elementName, prefix);
    if (!node)
        return nullptr;
    const QString type = xsiType();
    if (!type.isEmpty())
        SoapRuntime::setXsiType(doc, node, type);
    addAttributesToNode(node);
    addElementsToNode(node);
    return node;
}

void RuzeDerMessage::addAttributesToNode(xmlNodePtr) const {}

QVariantMap RuzeDerMessage::attributes() const
{
    return {};
}

void RuzeDerMessage::deserializeAttributesFromNode(const xmlNode*) {}

QString RuzeDerMessage::xsiType() const
{
    return QString();
}

std::shared_ptr<SOAPSigner> RuzeDerSignedMessage::soapSigner() const
{
    std::lock_guard<std::mutex> guard(m_soapSignerLock);
    return m_soapSigner;
}

void RuzeDerSignedMessage::setSoapSigner(std::shared_ptr<SOAPSigner> signer)
{
    std::lock_guard<std::mutex> guard(m_soapSignerLock);
    m_soapSigner.swap(signer);
}

const RuzeDerPrefixes& RuzeDerTns1Family::prefixes()
{
    static const RuzeDerPrefixes prefixes{QStringLiteral("tns1"), QStringLiteral("tns1")};
    return prefixes;
}

const RuzeDerPrefixes& RuzeDerTns2Family::prefixes()
{
    static const RuzeDerPrefixes prefixes{QStringLiteral("tns2"), QStringLiteral("tns2")};
    return prefixes;
}

const RuzeDerPrefixes& RuzeDerServerSvcFamily::prefixes()
{
    static const RuzeDerPrefixes prefixes{QStringLiteral("tns1"),
                                          QStringLiteral("RuzeDerServerSvc")};
    return prefixes;
}

const char* RuzeDerFieldWalk::localName(const xmlNode* element)
{
    const char* name = element->name ? reinterpret_cast<const char*>(element->name) : "";
    // A parsed element normally has its prefix split off; one whose prefix no declaration binds
    // keeps "prefix:name" as its name.
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}
