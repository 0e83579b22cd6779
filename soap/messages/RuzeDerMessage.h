#pragma once

// The one shape of every RuzeDer message class: a request, a reply, a record or a list of the
// service, held as an object whose fields are named after the XML elements.
//
// A message class is declared by name with its field list in wire order (see RuzeDerFieldKinds.h):
//
//     #define tns1_GetAlarms_FIELDS(F) F(Number, DefaultAlarmLeadTimeInMinutes)
//         F(Boolean, IncludeAllAppointments) F(Boolean, IncludeInvitations)
//     class tns1_GetAlarms : public RuzeDerMessageT<tns1_GetAlarms, RuzeDerTns1Family> {
//         VELMORA_SOAP_MESSAGE(tns1_GetAlarms, tns1_GetAlarms_FIELDS)
//     };
//
// which gives the getter `IncludeInvitations()`, the setter `setIncludeInvitations(...)`, writing and
// reading. An unset field (std::nullopt, nullptr, enumeration 0) means the element is absent.
//
// Writing: xmlNodeForDoc() makes the object's element (not attached; the caller attaches it) and one
// child per set field in declaration order, under the class's prefix ("tns1"; "tns2" for the items of
// tns2_ArrayOfstring); the prefixes are declared on the envelope root, so no namespace object is bound.
// Reading: deserializeNode() never fails and never returns null: each child element whose local name
// equals a field's element name (case-sensitive; prefix and namespace not looked at) sets that field,
// the last occurrence winning; list items are appended in document order; other children are ignored.
//
// Objects are not copyable; they are handed around as std::shared_ptr. A message object is built and
// read on one thread; the few atomic fields only make each single get or set indivisible.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class SOAPSigner;

// The prefixes a class writes its children under.
struct RuzeDerPrefixes {
    QString element;     // fields and list items
    QString enumeration; // enumeration fields
};

class RuzeDerMessage {
public:
    virtual ~RuzeDerMessage();
    RuzeDerMessage(const RuzeDerMessage&) = delete;
    RuzeDerMessage& operator=(const RuzeDerMessage&) = delete;

    // The class's name, as an xsi:type attribute names it ("tns1_PersonData").
    virtual QString className() const = 0;
    // The family's prefix: "tns1", or "tns2" for tns2_ArrayOfstring.
    virtual QString nsPrefix() const = 0;

    // A new element of `doc`, not attached, named "<prefix>:<elementName>" where the prefix is
    // `elementNSPrefix` when not empty, else nsPrefix(); carries this object's children.
    xmlNodePtr xmlNodeForDoc(xmlDocPtr doc, const QString& elementName,
                             const QString& elementNSPrefix = QString()) const;
    // Writes no attribute.
    virtual void addAttributesToNode(xmlNodePtr node) const;
    // Appends one child element per set field, in declaration order.
    virtual void addElementsToNode(xmlNodePtr node) const = 0;
    // Always empty: no message class has XML attributes of its own.
    QVariantMap attributes() const;

    // Reads nothing.
    virtual void deserializeAttributesFromNode(const xmlNode* node);
    // Sets fields from the node's child elements.
    virtual void deserializeElementsFromNode(const xmlNode* node) = 0;

protected:
    RuzeDerMessage() = default;

    // The xsi:type value written on the object's own element; empty for none.
    virtual QString xsiType() const;
};

// The tns1 and tns2 families carry a signer slot that takes no part in the XML form; nothing in the
// system sets it. Its accessors are atomic. A list reply makes hundreds of thousands of these
// objects, so the slot costs an object one flag: a signer that is set lives in a table beside it.
class RuzeDerSignedMessage : public RuzeDerMessage {
public:
    ~RuzeDerSignedMessage() override;
    std::shared_ptr<SOAPSigner> soapSigner() const;
    void setSoapSigner(std::shared_ptr<SOAPSigner> signer);

protected:
    RuzeDerSignedMessage() = default;

private:
    std::atomic<bool> m_hasSoapSigner { false };
};

// Families of message classes: the root class and the prefixes of the children.
struct RuzeDerTns1Family {
    using Root = RuzeDerSignedMessage;
    static const RuzeDerPrefixes& prefixes();
};
struct RuzeDerTns2Family {
    using Root = RuzeDerSignedMessage;
    static const RuzeDerPrefixes& prefixes();
};
// The messages of the RuzeDer6 contract: no signer slot; enumerations under "RuzeDerServerSvc".
struct RuzeDerServerSvcFamily {
    using Root = RuzeDerMessage;
    static const RuzeDerPrefixes& prefixes();
};

// What the xsi:type registry holds per message class.
struct RuzeDerClassInfo {
    std::shared_ptr<RuzeDerMessage> (*create)();
};

// Registers every message class under its name in USTypeRegistry (once; later calls do nothing).
// Reading calls it before the first xsi:type lookup.
void registerRuzeDerMessageClasses();

// What a reader that follows the parse of a reply (RuzeDerEarlyReader) does with a field's element.
struct RuzeDerStreamKind {
    // A record: its element is read with `read` as soon as it is complete, and its children are
    // looked up with `child` (a class's streamChild, given the local name and its length) as they open.
    std::shared_ptr<RuzeDerMessage> (*read)(const xmlNode* element) = nullptr;
    const RuzeDerStreamKind* (*child)(const char* name, size_t length) = nullptr;
    // Binary content: the element's Base64 text is decoded as it arrives, never put into the tree.
    bool bytes = false;
};

// A value read from an element while the reply was parsed; the element's content is gone then, and
// the field readers take this instead. Hangs on the element (its _private slot) for as long as the
// reader that made it lives.
struct RuzeDerEarlyValue {
    std::shared_ptr<RuzeDerMessage> record;
    std::optional<QByteArray> bytes;

    static const RuzeDerEarlyValue* of(const xmlNode* element)
    {
        return static_cast<const RuzeDerEarlyValue*>(element->_private);
    }
};

// One field of a class's table: its element name, how to write and read it, and what a reader that
// follows the parse may do with it early (null: nothing).
template <class C>
struct RuzeDerField {
    const char* name;
    void (*write)(const C& object, xmlNodePtr parent, const QString& name,
                  const RuzeDerPrefixes& prefixes);
    void (*read)(C& object, const xmlNode* child);
    const RuzeDerStreamKind* stream;
};

// Names looked up straight from the bytes libxml2 holds, without building a string: an open-addressed
// table keyed on a cheap mix of a name's length and its outer characters, each hit confirmed by
// comparing the whole name. Built once per class; lookups do not allocate and are thread-safe.
class RuzeDerNameTable {
public:
    static constexpr size_t npos = size_t(-1);
    // The position of each name in `names` (the first of equal names wins).
    explicit RuzeDerNameTable(std::vector<const char*> names);
    // The position of the `length` bytes at `name`, or npos.
    size_t find(const char* name, size_t length) const
    {
        // Most elements that are no field of a small table differ in length from all its names.
        if (!(m_lengthBits & lengthBit(length)))
            return npos;
        return findSlot(name, length);
    }
    size_t find(const char* name) const { return find(name, std::strlen(name)); }

private:
    static uint64_t lengthBit(size_t length) { return uint64_t(1) << (length < 63 ? length : 63); }
    size_t findSlot(const char* name, size_t length) const;

    // A name with its length and position side by side, so that a lookup touches one slot only.
    struct Slot {
        const char* name = nullptr; // null for an empty slot
        uint32_t length = 0;
        uint32_t position = 0;
    };
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    uint64_t m_lengthBits = 0; // bit n for a name of length n (63 for all longer ones)
};

// The texts of one record's string fields, gathered while its children are read and then kept in
// one block that all of them share: a record costs one allocation for its strings instead of one per
// string. Each string is a QString of its own over its part of the block (followed by a '\0', as
// every QString's text is); the block lives while any of them does, and a string that is changed
// later detaches as a shared one always does. The string fields read while a batch is open join it
// (the innermost one, when records are read inside records); commit() sets them in the order they
// were read, so the last of equal elements still wins. Per thread; a batch is never shared.
class RuzeDerTextBatch {
public:
    RuzeDerTextBatch();
    ~RuzeDerTextBatch();
    RuzeDerTextBatch(const RuzeDerTextBatch&) = delete;
    RuzeDerTextBatch& operator=(const RuzeDerTextBatch&) = delete;

    // Sets the fields read since the batch opened. Without a commit they are left as they were.
    void commit();

    // Reads a string field's element as the string kind does (its text; unset for no text or an
    // element carrying an xsi:type) into `target`: through the thread's open batch if there is one,
    // else at once.
    static void read(std::optional<QString>* target, const xmlNode* element);

private:
    RuzeDerTextBatch* m_outer;
    size_t m_firstChar;
    size_t m_firstField;
};

namespace RuzeDerFieldWalk {

// The element's local name, also when the parser kept an unbound prefix in it.
const char* localName(const xmlNode* element);
// The same, with its length.
const char* localName(const xmlNode* element, size_t* length);

template <class C>
void writeFields(const C& object, std::span<const RuzeDerField<C>> fields, xmlNodePtr node,
                 const RuzeDerPrefixes& prefixes)
{
    for (const RuzeDerField<C>& field : fields)
        field.write(object, node, QString::fromLatin1(field.name), prefixes);
}

// The fields of a table by element name.
template <class C>
const RuzeDerNameTable& fieldIndex(std::span<const RuzeDerField<C>> fields)
{
    static const RuzeDerNameTable index = [fields] {
        std::vector<const char*> names;
        names.reserve(fields.size());
        for (const RuzeDerField<C>& field : fields)
            names.push_back(field.name);
        return RuzeDerNameTable(std::move(names));
    }();
    return index;
}

template <class C>
void readFields(C& object, std::span<const RuzeDerField<C>> fields, const xmlNode* node)
{
    if (!node || fields.empty())
        return;
    const RuzeDerNameTable& index = fieldIndex(fields);
    RuzeDerTextBatch texts;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        size_t length = 0;
        const char* name = localName(child, &length);
        const size_t found = index.find(name, length);
        if (found != RuzeDerNameTable::npos)
            fields[found].read(object, child);
    }
    texts.commit();
}

} // namespace RuzeDerFieldWalk

// The generic part of every message class. `Base` is the family's root class, or for a derived record
// the record it extends: writing and reading then run the base's steps first.
template <class Self, class Family, class Base = typename Family::Root>
class RuzeDerMessageT : public Base {
public:
    // A new object (never null) with the fields that the element's children give.
    static std::shared_ptr<Self> deserializeNode(const xmlNode* node)
    {
        auto object = std::make_shared<Self>();
        object->deserializeAttributesFromNode(node);
        object->deserializeElementsFromNode(node);
        return object;
    }

    QString className() const override { return Self::staticClassName(); }
    QString nsPrefix() const override { return Family::prefixes().element; }

    void addElementsToNode(xmlNodePtr node) const override
    {
        if constexpr (!std::is_same_v<Base, typename Family::Root>)
            Base::addElementsToNode(node);
        RuzeDerFieldWalk::writeFields<Self>(static_cast<const Self&>(*this), Self::fieldTable(),
                                            node, Family::prefixes());
    }

    void deserializeElementsFromNode(const xmlNode* node) override
    {
        if constexpr (!std::is_same_v<Base, typename Family::Root>)
            Base::deserializeElementsFromNode(node);
        RuzeDerFieldWalk::readFields<Self>(static_cast<Self&>(*this), Self::fieldTable(), node);
    }

    // What a reader that follows the parse may do early with a child element named by the `length`
    // bytes at `name`: only a child that exactly one field of the class (its bases included) reads is
    // taken early.
    static const RuzeDerStreamKind* streamChild(const char* name, size_t length)
    {
        struct Early {
            RuzeDerNameTable names;
            std::vector<const RuzeDerStreamKind*> kinds;
        };
        using Entry = std::pair<const char*, const RuzeDerStreamKind*>;
        static const Early early = [] {
            std::vector<Entry> all;
            collectFields(&all);
            std::vector<const char*> names;
            std::vector<const RuzeDerStreamKind*> kinds;
            for (const Entry& entry : all) {
                const auto sameName = [&entry](const Entry& other) { return std::strcmp(entry.first, other.first) == 0; };
                if (entry.second && std::count_if(all.begin(), all.end(), sameName) == 1) {
                    names.push_back(entry.first);
                    kinds.push_back(entry.second);
                }
            }
            return Early { RuzeDerNameTable(std::move(names)), std::move(kinds) };
        }();
        const size_t found = early.names.find(name, length);
        return found == RuzeDerNameTable::npos ? nullptr : early.kinds[found];
    }
    static void collectFields(std::vector<std::pair<const char*, const RuzeDerStreamKind*>>* fields)
    {
        if constexpr (!std::is_same_v<Base, typename Family::Root>)
            Base::collectFields(fields);
        for (const RuzeDerField<Self>& field : Self::fieldTable())
            fields->emplace_back(field.name, field.stream);
    }
};
