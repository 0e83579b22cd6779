/*
 * Builds message elements and holds the shared per-object and per-thread state that message
 * reading needs. xmlNodeForDoc makes an element under the chosen prefix, adds an xsi:type only
 * when the class gives one, then lets the virtual hooks add attributes and children. A signed
 * message keeps its signer in one mutex-guarded table keyed by object address; a per-object atomic
 * flag lets objects without a signer skip the table. RuzeDerNameTable maps an element's local name
 * to a field position by linear probing. RuzeDerTextBatch gathers string fields in thread-local
 * buffers and, on commit, gives them all one shared UTF-16 block; batches nest, and each owns only
 * the part of the buffers added after it opened.
 */
#include "RuzeDerMessage.h"

#include "RuzeDerFieldKinds.h"
#include "SoapRuntime.h"

#include <QStringDecoder>

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

RuzeDerMessage::~RuzeDerMessage() = default;

xmlNodePtr RuzeDerMessage::xmlNodeForDoc(xmlDocPtr doc, const QString& elementName,
                                         const QString& elementNSPrefix) const
{
    // An empty elementNSPrefix falls back to the family prefix, so the same object can be written
    // as "tns1:Foo" or under a caller-chosen prefix.
    const QString prefix = elementNSPrefix.isEmpty() ? nsPrefix() : elementNSPrefix;
    xmlNodePtr node = SoapRuntime::newElement(doc, elementName, prefix);
    // When no element is made, nothing further is written and the caller gets null.
    if (!node)
        return nullptr;
    // The base xsiType returns an empty string, so no xsi:type attribute is written unless a class
    // overrides it.
    const QString type = xsiType();
    if (!type.isEmpty())
        SoapRuntime::setXsiType(doc, node, type);
    // Attributes are added before the children.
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
    // Keyed by object address. An entry exists only while that object has a signer; the destructor
    // erases it, so a later object at the same address does not find a stale signer.
    std::unordered_map<const RuzeDerSignedMessage*, std::shared_ptr<SOAPSigner>> signers;
};

SoapSignerTable& soapSignerTable()
{
    // A function-local static is built on first use, and C++ makes that first construction happen
    // once even when several threads get here together.
    static SoapSignerTable table;
    return table;
}

} // namespace

RuzeDerSignedMessage::~RuzeDerSignedMessage()
{
    // Only objects whose flag is set take the table's mutex on destruction; the many objects that
    // never had a signer skip it.
    if (m_hasSoapSigner.load(std::memory_order_acquire))
        setSoapSigner(nullptr);
}

std::shared_ptr<SOAPSigner> RuzeDerSignedMessage::soapSigner() const
{
    // A clear flag means there is no entry, so the lookup and the lock are skipped. The acquire
    // load pairs with the release stores in setSoapSigner.
    if (!m_hasSoapSigner.load(std::memory_order_acquire))
        return nullptr;
    SoapSignerTable& table = soapSignerTable();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.signers.find(this);
    // A copy of the shared_ptr is returned, so the caller keeps the signer alive even if it is
    // replaced or cleared afterwards.
    return found == table.signers.end() ? nullptr : found->second;
}

void RuzeDerSignedMessage::setSoapSigner(std::shared_ptr<SOAPSigner> signer)
{
    SoapSignerTable& table = soapSignerTable();
    // Declared before the guard, so it is destroyed after the guard unlocks. Locals are destroyed
    // in reverse order, so the old signer's destructor never runs while the table's mutex is held.
    std::shared_ptr<SOAPSigner> previous; // released outside the lock
    std::lock_guard<std::mutex> guard(table.lock);
    // A null signer removes the entry. Clearing an object that has no entry changes nothing and
    // leaves the flag false.
    if (signer) {
        // operator[] inserts an empty entry when there is none; exchange moves any earlier signer
        // into previous.
        previous = std::exchange(table.signers[this], std::move(signer));
        m_hasSoapSigner.store(true, std::memory_order_release);
    } else if (const auto found = table.signers.find(this); found != table.signers.end()) {
        previous = std::move(found->second);
        table.signers.erase(found);
        m_hasSoapSigner.store(false, std::memory_order_release);
    }
}

// The tns1 family writes both plain fields and enumerations under "tns1".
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

// This family splits its prefixes: fields go under "tns1" and enumerations under
// "RuzeDerServerSvc".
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
    // A null name counts as empty, giving a local name of "" with length 0.
    const char* name = element->name ? reinterpret_cast<const char*>(element->name) : "";
    // A parsed element normally has its prefix split off; one whose prefix no declaration binds
    // keeps "prefix:name" as its name.
    const char* local = name;
    const char* end = name;
    // The last colon wins. "ns:Foo" gives "Foo" with length 3, and "a:b:c" gives "c" with length
    // 1.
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
        // For a one-byte name, second and beforeLast are 0, so only that single byte (as first and
        // last) is mixed in.
        const auto second = length > 1 ? static_cast<unsigned char>(name[1]) : 0u;
        const auto beforeLast = length > 1 ? static_cast<unsigned char>(name[length - 2]) : 0u;
        // For "Id" the bytes are first 'I', second 'd', beforeLast 'I', last 'd'. Names of equal
        // length with the same outer bytes collide, and findSlot's full comparison tells them
        // apart.
        h ^= (size_t(first) << 24) ^ (size_t(second) << 16) ^ (size_t(beforeLast) << 8) ^ last;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
    }
    return h;
}

} // namespace

RuzeDerNameTable::RuzeDerNameTable(std::vector<const char*> names)
{
    // The table size is the smallest power of two that is at least 8 and at least four times the
    // name count. For example, 5 names need at least 20, giving 8, then 16, then 32 slots. At most
    // a quarter of the slots are used, so probing always reaches an empty slot, and the mask
    // replaces a modulo.
    size_t size = 8;
    while (size < names.size() * 4)
        size *= 2;
    m_slots.assign(size, Slot {});
    m_mask = size - 1;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t length = std::strlen(names[i]);
        // The length bit is set even for a skipped duplicate; it has the same length as the kept
        // name, so nothing changes.
        m_lengthBits |= lengthBit(length);
        // A name equal to one already placed is skipped, so find returns the first position for
        // it.
        if (findSlot(names[i], length) != npos)
            continue; // an equal name before it wins
        size_t slot = mixName(names[i], length) & m_mask;
        // Linear probing: step to the next slot, wrapping through the mask, until an empty one
        // turns up.
        while (m_slots[slot].name)
            slot = (slot + 1) & m_mask;
        m_slots[slot] = Slot { names[i], uint32_t(length), uint32_t(i) };
    }
}

size_t RuzeDerNameTable::findSlot(const char* name, size_t length) const
{
    // Probing stops at the first empty slot (the name is absent) or at a slot whose name matches
    // in length and bytes. An empty slot always exists, so the loop ends.
    for (size_t slot = mixName(name, length) & m_mask;; slot = (slot + 1) & m_mask) {
        const Slot& entry = m_slots[slot];
        if (!entry.name)
            return npos;
        if (entry.length == length && std::memcmp(entry.name, name, length) == 0)
            return entry.position;
    }
}

namespace {

// A string field read into an open batch: either its part of the batch's characters or, for a text
// that takes no characters (unset, empty, undecodable), its value.
struct BatchedField {
    std::optional<QString>* target;
    // An absolute index into the thread's chars, not relative to the batch; commit subtracts
    // m_firstChar.
    size_t offset;
    size_t length;
    // When true, the text lies in chars at offset; otherwise value is assigned as is, including
    // nullopt.
    bool inBlock;
    std::optional<QString> value;
};

// The thread's open batches share these, each using the part past where it opened.
struct TextBatchState {
    // The innermost open batch on this thread; null means read assigns each field at once.
    RuzeDerTextBatch* open = nullptr;
    std::vector<char16_t> chars;
    std::vector<BatchedField> fields;
};

// Each thread has its own buffers, so batches on different threads never see each other's fields.
thread_local TextBatchState t_textBatches;

} // namespace

// Records the enclosing batch and the current buffer sizes; everything past these marks belongs to
// this batch.
RuzeDerTextBatch::RuzeDerTextBatch()
    : m_outer(t_textBatches.open)
    , m_firstChar(t_textBatches.chars.size())
    , m_firstField(t_textBatches.fields.size())
{
    t_textBatches.open = this;
}

// Drops whatever this batch added, committed or not, and reopens the enclosing batch. This assumes
// batches end in reverse order of opening, as locals do.
RuzeDerTextBatch::~RuzeDerTextBatch()
{
    TextBatchState& state = t_textBatches;
    state.fields.resize(m_firstField);
    state.chars.resize(m_firstChar);
    state.open = m_outer;
}

void RuzeDerTextBatch::read(std::optional<QString>* target, const xmlNode* element)
{
    TextBatchState& state = t_textBatches;
    // With no batch open, the string kind reads the element directly into the field.
    if (!state.open) {
        *target = RuzeDerKind::StringValue::read(element);
        return;
    }
    // An element that readsAsDeclared rejects is recorded as an unset field.
    if (!RuzeDerKind::readsAsDeclared(element)) {
        state.fields.push_back(BatchedField { target, 0, 0, false, std::nullopt });
        return;
    }
    const std::optional<QByteArray> bytes = SoapRuntime::elementUtf8(element);
    if (!bytes || bytes->isEmpty()) {
        // Nothing to keep in the block; the text is whatever the plain reading makes of it.
        state.fields.push_back(BatchedField { target, 0, 0, false, SoapRuntime::elementText(element) });
        return;
    }
    // The same conversion as SoapRuntime::elementText: ASCII widened, anything else decoded as
    // UTF-8 on its own, and a text that does not decode leaves the field unset.
    const size_t offset = state.chars.size();
    const auto size = size_t(bytes->size());
    size_t length = size;
    if (SoapRuntime::isAscii(*bytes)) {
        // The +1 leaves room for the '\0' after the text. ASCII bytes map one-to-one onto UTF-16
        // units.
        state.chars.resize(offset + size + 1);
        char16_t* out = state.chars.data() + offset;
        const auto* in = reinterpret_cast<const unsigned char*>(bytes->constData());
        for (size_t i = 0; i < size; ++i)
            out[i] = in[i];
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // requiredSpace is an upper bound; the buffer is trimmed to the decoded length below.
        state.chars.resize(offset + size_t(decoder.requiredSpace(bytes->size())) + 1);
        auto* begin = reinterpret_cast<QChar*>(state.chars.data() + offset);
        const QChar* end = decoder.appendToBuffer(begin, *bytes);
        if (decoder.hasError()) {
            // The appended characters are dropped, and the field is recorded as unset, as the
            // plain reading does.
            state.chars.resize(offset);
            state.fields.push_back(BatchedField { target, 0, 0, false, std::nullopt });
            return;
        }
        // For example, "é" is 2 bytes and decodes to 1 unit, so length is 1 and chars shrinks to
        // offset + 2.
        length = size_t(end - begin);
        state.chars.resize(offset + length + 1);
    }
    state.chars[offset + length] = u'\0';
    state.fields.push_back(BatchedField { target, offset, length, true, std::nullopt });
}

void RuzeDerTextBatch::commit()
{
    TextBatchState& state = t_textBatches;
    // The count covers every string and its '\0'. For example, "ab" and "c" give 5 units.
    const size_t count = state.chars.size() - m_firstChar;
    QTypedArrayData<char16_t>* block = nullptr;
    char16_t* text = nullptr;
    if (count > 0) {
        // The last string's '\0' lies inside the block; QString's own room for one more is extra.
        auto allocated = QTypedArrayData<char16_t>::allocate(qsizetype(count));
        block = allocated.first;
        text = allocated.second;
        if (!block)
            qBadAlloc();
        // Only this batch's part is copied; an enclosing batch's characters stay in the buffer.
        std::memcpy(text, state.chars.data() + m_firstChar, count * sizeof(char16_t));
    }
    bool blockTaken = false; // the block's first reference goes to its first string
    // Fields are assigned in the order they were read, so when an element repeats, the later
    // assignment overwrites the earlier one.
    for (size_t i = m_firstField; i < state.fields.size(); ++i) {
        BatchedField& field = state.fields[i];
        if (!field.inBlock) {
            *field.target = std::move(field.value);
            continue;
        }
        // Every block string after the first adds one reference. With three strings the count ends
        // at three, and the block is freed when the last of them lets go.
        if (blockTaken)
            block->ref();
        blockTaken = true;
        *field.target = QString(QString::DataPointer(block, text + (field.offset - m_firstChar),
                                                     qsizetype(field.length)));
    }
    // A block that no string took is freed here.
    if (block && !blockTaken)
        QTypedArrayData<char16_t>::deallocate(block);
    // Clears this batch's part, so a second commit sets nothing again.
    state.fields.resize(m_firstField);
    state.chars.resize(m_firstChar);
}
