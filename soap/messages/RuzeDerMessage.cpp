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
    size_t length = 0;
    return localName(element, &length);
}

const char* RuzeDerFieldWalk::localName(const xmlNode* element, size_t* length)
{
    const char* name = element->name ? reinterpret_cast<const char*>(element->name) : "";
    // A parsed element normally has its prefix split off; one whose prefix no declaration binds
    // keeps "prefix:name" as its name.
    const char* local = name;
    const char* end = name;
    for (; *end; ++end) {
        if (*end == ':')
            local = end + 1;
    }
    *length = size_t(end - local);
    return local;
}

namespace {

// Mixes the length with the first two and last two bytes: the names of one class differ there.
size_t mixName(const char* name, size_t length)
{
    size_t h = length * 0x9E3779B1u;
    if (length > 0) {
        const auto first = static_cast<unsigned char>(name[0]);
        const auto last = static_cast<unsigned char>(name[length - 1]);
        const auto second = length > 1 ? static_cast<unsigned char>(name[1]) : 0u;
        const auto beforeLast = length > 1 ? static_cast<unsigned char>(name[length - 2]) : 0u;
        h ^= (size_t(first) << 24) ^ (size_t(second) << 16) ^ (size_t(beforeLast) << 8) ^ last;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
    }
    return h;
}

} // namespace

RuzeDerNameTable::RuzeDerNameTable(std::vector<const char*> names)
{
    size_t size = 8;
    while (size < names.size() * 4)
        size *= 2;
    m_slots.assign(size, Slot {});
    m_mask = size - 1;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t length = std::strlen(names[i]);
        m_lengthBits |= lengthBit(length);
        if (findSlot(names[i], length) != npos)
            continue; // an equal name before it wins
        size_t slot = mixName(names[i], length) & m_mask;
        while (m_slots[slot].name)
            slot = (slot + 1) & m_mask;
        m_slots[slot] = Slot { names[i], uint32_t(length), uint32_t(i) };
    }
}

size_t RuzeDerNameTable::findSlot(const char* name, size_t length) const
{
    for (size_t slot = mixName(name, length) & m_mask;; slot = (slot + 1) & m_mask) {
        const Slot& entry = m_slots[slot];
        if (!entry.name)
            return npos;
        if (entry.length == length && std::memcmp(entry.name, name, length) == 0)
            return entry.position;
    }
}
