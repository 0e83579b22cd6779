/*
 * Implements the out-of-line parts of the field kinds. Every scalar write appends a child only
 * when the optional holds a value, serializing with the US* types under the element prefix. Every
 * scalar read first rejects an element that readsAsDeclared refuses, then deserializes. A Bytes
 * read takes an early value attached to the element before that check. objectForXsiType turns a
 * class-name xsi:type into a new object through the type registry.
 */
#include "RuzeDerFieldKinds.h"

#include "SoapRuntime.h"
#include "USAdditions.h"
#include "USBoolean.h"
#include "USTypeRegistry.h"

namespace RuzeDerKind {

void appendChild(xmlNodePtr parent, xmlNodePtr child)
{
    // Guarding here spares each writer from checking the node it made before it reaches
    // xmlAddChild.
    if (child)
        xmlAddChild(parent, child);
}

bool readsAsDeclared(const xmlNode* element)
{
    // Most elements carry no attribute at all (and documents with a DTD, which could add one, are
    // refused).
    if (element && !element->properties && !(element->doc && element->doc->intSubset))
        return true;
    // Past the fast path, only an absent xsi:type reads as declared; any present one, whether it
    // names a class or not, is refused.
    return USXsiType::ofNode(element).kind == USXsiType::Kind::Absent;
}

std::shared_ptr<RuzeDerMessage> objectForXsiType(const xmlNode* element)
{
    const USXsiType type = USXsiType::ofNode(element);
    // Only a class-name xsi:type can yield an object; every other kind returns null before the
    // registry is touched.
    if (type.kind != USXsiType::Kind::ClassName)
        return nullptr;
    // Registration runs before each lookup, so the registry holds the message classes whichever
    // call comes first.
    registerRuzeDerMessageClasses();
    const RuzeDerClassInfo* info =
        USTypeRegistry::sharedInstance().classNamed<RuzeDerClassInfo>(type.className);
    // A name the registry does not know yields null, which the record reader's
    // dynamic_pointer_cast passes on as an unset field.
    return info ? info->create() : nullptr;
}

xmlNodePtr enumerationElement(xmlDocPtr doc, const QString& name, const QString& prefix,
                              const QString& text)
{
    return SoapRuntime::newElement(doc, name, prefix, text);
}

QString enumerationText(const xmlNode* element)
{
    // An element without text gives an empty QString, which no enumeration text matches, so it
    // reads as 0.
    return SoapRuntime::elementText(element).value_or(QString());
}

// Scalars: an element with an xsi:type names either no class or a message class, never a scalar
// kind, so it leaves the field unset.

void StringValue::write(const Value& value, xmlNodePtr parent, const QString& name,
                        const RuzeDerPrefixes& prefixes)
{
    if (value)
        appendChild(parent, USString::xmlNodeForDoc(parent->doc, *value, name, prefixes.element));
}

StringValue::Value StringValue::read(const xmlNode* element)
{
    if (!readsAsDeclared(element))
        return std::nullopt;
    return USString::deserializeNode(element);
}

void NumberValue::write(const Value& value, xmlNodePtr parent, const QString& name,
                        const RuzeDerPrefixes& prefixes)
{
    if (value)
        appendChild(parent, USNumber::xmlNodeForDoc(parent->doc, *value, name, prefixes.element));
}

NumberValue::Value NumberValue::read(const xmlNode* element)
{
    if (!readsAsDeclared(element))
        return std::nullopt;
    return USNumber::deserializeNode(element);
}

void BooleanValue::write(const Value& value, xmlNodePtr parent, const QString& name,
                         const RuzeDerPrefixes& prefixes)
{
    if (value)
        appendChild(parent, USBoolean(*value).xmlNodeForDoc(parent->doc, name, prefixes.element));
}

BooleanValue::Value BooleanValue::read(const xmlNode* element)
{
    if (!readsAsDeclared(element))
        return std::nullopt;
    const std::optional<USBoolean> value = USBoolean::deserializeNode(element);
    // A text that USBoolean cannot parse leaves the field unset rather than false.
    if (!value)
        return std::nullopt;
    return value->boolValue();
}

void DateTimeValue::write(const Value& value, xmlNodePtr parent, const QString& name,
                          const RuzeDerPrefixes& prefixes)
{
    if (value)
        appendChild(parent, USDate::xmlNodeForDoc(parent->doc, *value, name, prefixes.element));
}

DateTimeValue::Value DateTimeValue::read(const xmlNode* element)
{
    if (!readsAsDeclared(element))
        return std::nullopt;
    return USDate::deserializeNode(element);
}

void BytesValue::write(const Value& value, xmlNodePtr parent, const QString& name,
                       const RuzeDerPrefixes& prefixes)
{
    if (value)
        appendChild(parent, USData::xmlNodeForDoc(parent->doc, *value, name, prefixes.element));
}

const RuzeDerStreamKind* BytesValue::streamKind()
{
    // The kind is static, so every Bytes field shares one address; it has no record reader and no
    // child streamer.
    static const RuzeDerStreamKind kind{nullptr, nullptr, true};
    return &kind;
}

BytesValue::Value BytesValue::read(const xmlNode* element)
{
    // An early value is returned before the xsi:type check, so the element's attributes are not
    // consulted for it.
    if (const RuzeDerEarlyValue* early = RuzeDerEarlyValue::of(element))
        return early->bytes;
    if (!readsAsDeclared(element))
        return std::nullopt;
    return USData::deserializeNode(element);
}

} // namespace RuzeDerKind
