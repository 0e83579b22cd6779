#include "RuzeDerMessage.h"

#include "SoapRuntime.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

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

namespace {

// The signers that are set, by object.
struct SoapSignerTable {
    std::mutex lock;
    std::unordered_map<const RuzeDerSignedMessage*, std::shared_ptr<SOAPSigner>> signers;
};

SoapSignerTable& soapSignerTable()
{
    static SoapSignerTable table;
    return table;
}

} // namespace

RuzeDerSignedMessage::~RuzeDerSignedMessage()
{
    if (m_hasSoapSigner.load(std::memory_order_acquire))
        setSoapSigner(nullptr);
}

std::shared_ptr<SOAPSigner> RuzeDerSignedMessage::soapSigner() const
{
    if (!m_hasSoapSigner.load(std::memory_order_acquire))
        return nullptr;
    SoapSignerTable& table = soapSignerTable();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.signers.find(this);
    return found == table.signers.end() ? nullptr : found->second;
}

void RuzeDerSignedMessage::setSoapSigner(std::shared_ptr<SOAPSigner> signer)
{
    SoapSignerTable& table = soapSignerTable();
    std::shared_ptr<SOAPSigner> previous; // released outside the lock
    std::lock_guard<std::mutex> guard(table.lock);
    if (signer) {
        previous = std::exchange(table.signers[this], std::move(signer));
        m_hasSoapSigner.store(true, std::memory_order_release);
    } else if (const auto found = table.signers.find(this); found != table.signers.end()) {
        previous = std::move(found->second);
        table.signers.erase(found);
        m_hasSoapSigner.store(false, std::memory_order_release);
    }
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
