#pragma once

// Field kinds of the message classes and the macros that declare a class from its field list.
//
// A field list names each field once, in wire order, with its kind:
//
//   kind                          held as (unset)                 on the wire
//   String                        std::optional<QString>          the text
//   Number                        std::optional<double>           decimal text, read as a double
//   Boolean                       std::optional<bool>             "true" / "false"
//   DateTime                      std::optional<QDateTime>        ISO 8601
//   Bytes                         std::optional<QByteArray>       Base64
//   Record<T>                     std::shared_ptr<T> (null)       T's own element
//   Enum<E>                       E (0)                           the enumeration's text
//   Atomic<kind>                  the same, each get or set indivisible (AtomicString, ...)
//
// List classes have one item field instead (StringList, RecordList<T>), with a getter returning the
// mutable item list and an adder that ignores null.
//
// A field element that carries an xsi:type is read by the class that the type names when that class
// is the field's declared class or derives from it; any other type (an unknown name, a scalar type of
// the XML Schema namespace, an unrelated class) leaves the field unset and drops a list item.

#include "RuzeDerEnumerations.h"
#include "RuzeDerMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <libxml/tree.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <typeinfo>
#include <utility>
#include <vector>

// Where a field keeps its value.
template <class T>
class RuzeDerPlainStorage {
public:
    const T& load() const { return m_value; }
    void store(T value) { m_value = std::move(value); }
    T& ref() { return m_value; }
    const T& ref() const { return m_value; }

private:
    T m_value{};
};

template <class T>
class RuzeDerAtomicStorage {
public:
    T load() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value;
    }
    void store(T value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::swap(m_value, value);
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
};

namespace RuzeDerKind {

// Attaches a freshly written child (null when libxml2 could not make it).
void appendChild(xmlNodePtr parent, xmlNodePtr child);
// Whether the element carries no xsi:type attribute, so that its declared kind reads it.
bool readsAsDeclared(const xmlNode* element);
// For an element with an xsi:type: a new, empty object of the registered class it names, or null.
std::shared_ptr<RuzeDerMessage> objectForXsiType(const xmlNode* element);
// An enumeration field's element: `text` under `prefix`, an element without content for "".
xmlNodePtr enumerationElement(xmlDocPtr doc, const QString& name, const QString& prefix,
                              const QString& text);
// An enumeration field's text as the element holds it; empty when it has none.
QString enumerationText(const xmlNode* element);

struct StringValue {
    static const RuzeDerStreamKind* streamKind() { return nullptr; }
    using Value = std::optional<QString>;
    static void write(const Value& value, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes);
    static Value read(const xmlNode* element);
};

struct NumberValue {
    static const RuzeDerStreamKind* streamKind() { return nullptr; }
    using Value = std::optional<double>;
    static void write(const Value& value, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes);
    static Value read(const xmlNode* element);
};

struct BooleanValue {
    static const RuzeDerStreamKind* streamKind() { return nullptr; }
    using Value = std::optional<bool>;
    static void write(const Value& value, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes);
    static Value read(const xmlNode* element);
};

struct DateTimeValue {
    static const RuzeDerStreamKind* streamKind() { return nullptr; }
    using Value = std::optional<QDateTime>;
    static void write(const Value& value, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes);
    static Value read(const xmlNode* element);
};

struct BytesValue {
    static const RuzeDerStreamKind* streamKind();
    using Value = std::optional<QByteArray>;
    static void write(const Value& value, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes);
    static Value read(const xmlNode* element);
};

// The enumeration's text under the family's enumeration prefix; 0 writes nothing, a value outside
// the enumeration an element without content. Reading takes the element's text (no xsi:type looked
// at); text that is none of the enumeration's gives 0.
template <class E>
struct EnumValue {
    static const RuzeDerStreamKind* streamKind() { return nullptr; }
    using Value = E;
    static void write(Value value, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes);
    static Value read(const xmlNode* element);
};

template <class T>
struct RecordValue {
    using Value = std::shared_ptr<T>;
    static void write(const Value& value, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes)
    {
        if (value)
            appendChild(parent, value->xmlNodeForDoc(parent->doc, name, prefixes.element));
    }
    static const RuzeDerStreamKind* streamKind()
    {
        static const RuzeDerStreamKind kind{
            [](const xmlNode* element) -> std::shared_ptr<RuzeDerMessage> { return read(element); },
            &T::streamChild, false};
        return &kind;
    }
    static Value read(const xmlNode* element)
    {
        if (const RuzeDerEarlyValue* early = RuzeDerEarlyValue::of(element)) {
            // Read early as the field's own class in the usual case; only another one needs a search.
            if (const RuzeDerMessage* record = early->record.get(); record && typeid(*record) == typeid(T))
                return std::static_pointer_cast<T>(early->record);
            return std::dynamic_pointer_cast<T>(early->record);
        }
        if (readsAsDeclared(element))
            return T::deserializeNode(element);
        std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(objectForXsiType(element));
        if (object) {
            object->deserializeAttributesFromNode(element);
            object->deserializeElementsFromNode(element);
        }
        return object;
    }
};

// A single field of value kind V kept in storage S.
template <class V, template <class> class S>
struct Single {
    using Value = typename V::Value;
    using Storage = S<Value>;
    static const RuzeDerStreamKind* streamKind() { return V::streamKind(); }
    static void write(const Storage& storage, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes)
    {
        V::write(storage.load(), parent, name, prefixes);
    }
    static void read(Storage& storage, const xmlNode* element) { storage.store(V::read(element)); }
};

// A plain string field reads through the record's text batch.
struct String : Single<StringValue, RuzeDerPlainStorage> {
    static void read(Storage& storage, const xmlNode* element)
    {
        RuzeDerTextBatch::read(&storage.ref(), element);
    }
};
using Number = Single<NumberValue, RuzeDerPlainStorage>;
using Boolean = Single<BooleanValue, RuzeDerPlainStorage>;
using DateTime = Single<DateTimeValue, RuzeDerPlainStorage>;
using Bytes = Single<BytesValue, RuzeDerPlainStorage>;
template <class T>
using Record = Single<RecordValue<T>, RuzeDerPlainStorage>;
template <class E>
using Enum = Single<EnumValue<E>, RuzeDerPlainStorage>;

using AtomicString = Single<StringValue, RuzeDerAtomicStorage>;
using AtomicNumber = Single<NumberValue, RuzeDerAtomicStorage>;
using AtomicBoolean = Single<BooleanValue, RuzeDerAtomicStorage>;
template <class E>
using AtomicEnum = Single<EnumValue<E>, RuzeDerAtomicStorage>;

// The item field of a list class: one element per item, all named after the item element. Reading
// appends the item an element reads as and drops an element that reads as nothing; the adder ignores
// null. The list never holds null.
struct StringList {
    static const RuzeDerStreamKind* streamKind() { return nullptr; }
    using Item = QString;
    using AddArg = std::optional<QString>;
    using Value = QList<Item>;
    using Storage = RuzeDerPlainStorage<Value>;
    static void write(const Storage& storage, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes)
    {
        for (const QString& item : storage.ref())
            StringValue::write(item, parent, name, prefixes);
    }
    static void read(Storage& storage, const xmlNode* element)
    {
        if (std::optional<QString> item = StringValue::read(element))
            storage.ref().append(std::move(*item));
    }
    static void append(Storage& storage, AddArg item)
    {
        if (item)
            storage.ref().append(std::move(*item));
    }
};

template <class T>
struct RecordList {
    static const RuzeDerStreamKind* streamKind() { return RecordValue<T>::streamKind(); }
    using Item = std::shared_ptr<T>;
    using AddArg = std::shared_ptr<T>;
    using Value = QList<Item>;
    using Storage = RuzeDerPlainStorage<Value>;
    static void write(const Storage& storage, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes)
    {
        for (const Item& item : storage.ref())
            RecordValue<T>::write(item, parent, name, prefixes);
    }
    static void read(Storage& storage, const xmlNode* element)
    {
        if (Item item = RecordValue<T>::read(element))
            storage.ref().append(std::move(item));
    }
    static void append(Storage& storage, AddArg item)
    {
        if (item)
            storage.ref().append(std::move(item));
    }
};

} // namespace RuzeDerKind

template <class E>
void RuzeDerKind::EnumValue<E>::write(Value value, xmlNodePtr parent, const QString& name,
                                      const RuzeDerPrefixes& prefixes)
{
    if (value == 0)
        return;
    appendChild(parent, enumerationElement(parent->doc, name, prefixes.enumeration,
                                           RuzeDerEnumTraits<E>::toString(value)));
}

template <class E>
typename RuzeDerKind::EnumValue<E>::Value RuzeDerKind::EnumValue<E>::read(const xmlNode* element)
{
    return RuzeDerEnumTraits<E>::fromString(enumerationText(element));
}

// Glue between a class's field table and one of its members.
template <class C, class Kind, typename Kind::Storage C::*Member>
struct RuzeDerFieldOps {
    static void write(const C& object, xmlNodePtr parent, const QString& name,
                      const RuzeDerPrefixes& prefixes)
    {
        Kind::write(object.*Member, parent, name, prefixes);
    }
    static void read(C& object, const xmlNode* element) { Kind::read(object.*Member, element); }
};

#define VELMORA_SOAP_FIELD_ENTRY(Kind, Name)                                                      \
    RuzeDerField<Self>{#Name, &RuzeDerFieldOps<Self, RuzeDerKind::Kind, &Self::m_##Name>::write, \
                       &RuzeDerFieldOps<Self, RuzeDerKind::Kind, &Self::m_##Name>::read,  \
                       RuzeDerKind::Kind::streamKind()},

#define VELMORA_SOAP_FIELD_MEMBER(Kind, Name)                                                \
public:                                                                                      \
    RuzeDerKind::Kind::Value Name() const { return m_##Name.load(); }                        \
    void set##Name(RuzeDerKind::Kind::Value value) { m_##Name.store(std::move(value)); }     \
                                                                                             \
private:                                                                                     \
    RuzeDerKind::Kind::Storage m_##Name;

#define VELMORA_SOAP_CLASS_NAME(Class)                                                       \
public:                                                                                      \
    static QString staticClassName() { return QStringLiteral(#Class); }

// Declares the fields, accessors and field table of message class `Class` from its field list
// FIELDS(F), a sequence of F(kind, ElementName) in wire order.
#define VELMORA_SOAP_MESSAGE(Class, FIELDS)                                                  \
    VELMORA_SOAP_CLASS_NAME(Class)                                                           \
    static std::span<const RuzeDerField<Class>> fieldTable()                                 \
    {                                                                                        \
        using Self [[maybe_unused]] = Class;                                                 \
        static const std::vector<RuzeDerField<Class>> fields{FIELDS(VELMORA_SOAP_FIELD_ENTRY)}; \
        return fields;                                                                       \
    }                                                                                        \
    FIELDS(VELMORA_SOAP_FIELD_MEMBER)                                                        \
public:

// Declares list class `Class` whose items are elements named `Name` of list kind `Kind`; `Name()`
// returns the mutable item list and `Adder(item)` appends an item, ignoring null.
#define VELMORA_SOAP_LIST_MESSAGE(Class, Kind, Name, Adder)                                  \
    VELMORA_SOAP_CLASS_NAME(Class)                                                           \
    static std::span<const RuzeDerField<Class>> fieldTable()                                 \
    {                                                                                        \
        using Self [[maybe_unused]] = Class;                                                 \
        static const std::vector<RuzeDerField<Class>> fields{VELMORA_SOAP_FIELD_ENTRY(Kind, Name)}; \
        return fields;                                                                       \
    }                                                                                        \
    RuzeDerKind::Kind::Value& Name() { return m_##Name.ref(); }                              \
    const RuzeDerKind::Kind::Value& Name() const { return m_##Name.ref(); }                  \
    void Adder(RuzeDerKind::Kind::AddArg item) { RuzeDerKind::Kind::append(m_##Name, std::move(item)); } \
                                                                                             \
private:                                                                                     \
    RuzeDerKind::Kind::Storage m_##Name;                                                     \
                                                                                             \
public:
