/*
 * Writes and reads the login service's message classes as XML. Writing goes through
 * OrvaneMessage::xmlNodeForDoc, which makes the element and calls the class's addElementsToNode;
 * that method appends one child for each set field. Reading goes through deserializeInto, which
 * calls deserializeElementsFromNode; that method walks the element children by local name and
 * checks each one through mayReadAs. mayReadAs accepts an xsi:type naming one of these classes
 * only if the class is in the type registry, which registerOrvaneLoginServiceMessageClasses fills.
 */
#include "OrvaneLoginServiceMessages.h"

namespace orvane {

namespace {

// What the type registry holds for a class of this library: its name. A field accepts an xsi:type
// only when it names a registered class that is the field's own declared class.
struct OrvaneClassInfo {
    // Serves as both the key the class is registered under and the name mayReadAs compares with
    // qstrcmp against a field's declared class.
    const char* className;
};

// The registry is given the addresses of these namespace-scope objects, and they last as long as
// the program.
const OrvaneClassInfo booleanClass {"OVBoolean"};
const OrvaneClassInfo getAuthenticationRequirementsRequestClass {"tns1_GetAuthenticationRequirementsRequest"};
const OrvaneClassInfo getAuthenticationRequirementsResponseClass {"tns1_GetAuthenticationRequirementsResponse"};
const OrvaneClassInfo authenticateRequestClass {"tns1_OVAuthenticateRequest"};
const OrvaneClassInfo authenticateResponseClass {"tns1_OVAuthenticateResponse"};
const OrvaneClassInfo claimClass {"tns2_Claim"};
const OrvaneClassInfo arrayOfClaimClass {"tns2_ArrayOfClaim"};

// Strings have no class of this library, so any xsi:type that names a class leaves a string field
// unset, as it does for a name that names no class.
constexpr char stringClassName[] = "NSString";

// Whether the element may be read by the field's declared class: without an xsi:type (or with one
// whose prefix is not bound) it may; with one it may only when the type names that same class.
bool mayReadAs(const xmlNode* element, const char* declaredClass)
{
    const USXsiType type = USXsiType::ofNode(element);
    switch (type.kind) {
    case USXsiType::Kind::Absent:
    case USXsiType::Kind::UnboundPrefix:
        return true;
    // The type must resolve to a registered class with exactly the declared name; for example, an
    // xsi:type naming tns2_Claim on a Claims child, declared tns2_ArrayOfClaim, is refused.
    case USXsiType::Kind::ClassName: {
        const auto* info = USTypeRegistry::sharedInstance().classNamed<OrvaneClassInfo>(type.className);
        return info && qstrcmp(info->className, declaredClass) == 0;
    }
    // A type in a namespace the runtime does not know is refused, and the field is left unset.
    case USXsiType::Kind::UnknownNamespace:
        return false;
    }
    // Reached only when the kind is none of the listed enumerators; such an element is refused.
    return false;
}

std::optional<QString> readString(const xmlNode* element)
{
    // A refused element gives nullopt, and the caller assigns that to its field, so this also
    // clears any value read earlier.
    return mayReadAs(element, stringClassName) ? USString::deserializeNode(element) : std::nullopt;
}

std::optional<OVBoolean> readBoolean(const xmlNode* element)
{
    return mayReadAs(element, booleanClass.className) ? OVBoolean::deserializeNode(element) : std::nullopt;
}

template <class Message>
std::optional<Message> readMessage(const xmlNode* element, const OrvaneClassInfo& declared)
{
    // The type check comes first, so a refused child is never parsed.
    if (!mayReadAs(element, declared.className))
        return std::nullopt;
    return Message::deserializeNode(element);
}

// Calls `visit(localName, element)` for each element child of `node`, in document order.
template <class Visitor>
void forEachElementChild(const xmlNode* node, Visitor visit)
{
    // A null node counts as one with no children.
    if (!node)
        return;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            visit(SoapRuntime::localName(child), child);
    }
}

void appendString(xmlNodePtr node, const std::optional<QString>& value, const char* name, const QString& prefix)
{
    // Only unset fields are left out; a string that is set but empty is still written.
    if (value)
        xmlAddChild(node, USString::xmlNodeForDoc(node->doc, *value, QString::fromLatin1(name), prefix));
}

void appendBoolean(xmlNodePtr node, const std::optional<OVBoolean>& value, const char* name, const QString& prefix)
{
    if (value)
        xmlAddChild(node, value->xmlNodeForDoc(node->doc, QString::fromLatin1(name), prefix));
}

} // namespace

void registerOrvaneLoginServiceMessageClasses()
{
    // The names registered here are the same strings that mayReadAs later looks up.
    USTypeRegistry& registry = USTypeRegistry::sharedInstance();
    for (const OrvaneClassInfo* info :
         {&booleanClass, &getAuthenticationRequirementsRequestClass, &getAuthenticationRequirementsResponseClass,
          &authenticateRequestClass, &authenticateResponseClass, &claimClass, &arrayOfClaimClass}) {
        registry.registerClass(QString::fromLatin1(info->className), info);
    }
}

// OrvaneMessage

xmlNodePtr OrvaneMessage::xmlNodeForDoc(xmlDocPtr doc, const QString& elementName,
                                        const QString& elementNSPrefix) const
{
    // An explicit prefix wins, so the array can write its items as "tns2:Claim" and a reply can
    // place a child under its own prefix; an empty prefix falls back to the class's own.
    const QString prefix = elementNSPrefix.isEmpty() ? nsPrefix() : elementNSPrefix;
    xmlNodePtr node = SoapRuntime::newElement(doc, elementName, prefix);
    // Attributes are added before children; no class in this file adds any.
    addAttributesToNode(node);
    addElementsToNode(node);
    return node;
}

void OrvaneMessage::addAttributesToNode(xmlNodePtr) const
{
}

void OrvaneMessage::deserializeAttributesFromNode(const xmlNode*)
{
}

// tns1_GetAuthenticationRequirementsRequest

void tns1_GetAuthenticationRequirementsRequest::addElementsToNode(xmlNodePtr) const
{
}

// The request has no fields, so every child is ignored.
void tns1_GetAuthenticationRequirementsRequest::deserializeElementsFromNode(const xmlNode*)
{
}

tns1_GetAuthenticationRequirementsRequest tns1_GetAuthenticationRequirementsRequest::deserializeNode(const xmlNode* node)
{
    return deserializeInto<tns1_GetAuthenticationRequirementsRequest>(node);
}

// tns1_GetAuthenticationRequirementsResponse

void tns1_GetAuthenticationRequirementsResponse::addElementsToNode(xmlNodePtr node) const
{
    // Children are always written in this fixed order, whatever order they were read in.
    const QString prefix = nsPrefix();
    appendBoolean(node, m_IsFederatedLoginRequired, "IsFederatedLoginRequired", prefix);
    appendBoolean(node, m_Success, "Success", prefix);
    appendString(node, m_ErrorMessage, "ErrorMessage", prefix);
    appendString(node, m_OrvaneLoginUrl, "OrvaneLoginUrl", prefix);
    appendString(node, m_CustomerContext, "CustomerContext", prefix);
}

void tns1_GetAuthenticationRequirementsResponse::deserializeElementsFromNode(const xmlNode* node)
{
    forEachElementChild(node, [this](const QString& name, const xmlNode* child) {
        // Each match assigns to its field, so a repeated element replaces the earlier value, and a
        // repeated one that mayReadAs refuses resets the field to unset; unknown names are
        // ignored.
        if (name == u"IsFederatedLoginRequired")
            m_IsFederatedLoginRequired = readBoolean(child);
        else if (name == u"Success")
            m_Success = readBoolean(child);
        else if (name == u"ErrorMessage")
            m_ErrorMessage = readString(child);
        else if (name == u"OrvaneLoginUrl")
            m_OrvaneLoginUrl = readString(child);
        else if (name == u"CustomerContext")
            m_CustomerContext = readString(child);
    });
}

tns1_GetAuthenticationRequirementsResponse tns1_GetAuthenticationRequirementsResponse::deserializeNode(const xmlNode* node)
{
    return deserializeInto<tns1_GetAuthenticationRequirementsResponse>(node);
}

// tns2_Claim

void tns2_Claim::addElementsToNode(xmlNodePtr node) const
{
    const QString prefix = nsPrefix();
    // Same pattern as the reply above: Access, Name and Value are written only when set, each
    // under the class's tns2 prefix.
    appendString(node, m_Access, "Access", prefix);
    appendString(node, m_Name, "Name", prefix);
    appendString(node, m_Value, "Value", prefix);
}

void tns2_Claim::deserializeElementsFromNode(const xmlNode* node)
{
    forEachElementChild(node, [this](const QString& name, const xmlNode* child) {
        if (name == u"Access")
            m_Access = readString(child);
        else if (name == u"Name")
            m_Name = readString(child);
        else if (name == u"Value")
            m_Value = readString(child);
    });
}

tns2_Claim tns2_Claim::deserializeNode(const xmlNode* node)
{
    return deserializeInto<tns2_Claim>(node);
}

// tns2_ArrayOfClaim

void tns2_ArrayOfClaim::addElementsToNode(xmlNodePtr node) const
{
    // Each item is written as "tns2:Claim" whatever its position, which is the local name the
    // reader below looks for.
    for (const tns2_Claim& claim : m_Claim)
        xmlAddChild(node, claim.xmlNodeForDoc(node->doc, QStringLiteral("Claim"), QStringLiteral("tns2")));
}

void tns2_ArrayOfClaim::deserializeElementsFromNode(const xmlNode* node)
{
    forEachElementChild(node, [this](const QString& name, const xmlNode* child) {
        if (name == u"Claim") {
            // A Claim refused by its xsi:type is dropped rather than added empty, so the list can
            // hold fewer items than there are Claim elements.
            if (auto claim = readMessage<tns2_Claim>(child, claimClass))
                m_Claim.append(*claim);
        }
    });
}

tns2_ArrayOfClaim tns2_ArrayOfClaim::deserializeNode(const xmlNode* node)
{
    return deserializeInto<tns2_ArrayOfClaim>(node);
}

// tns1_OVAuthenticateRequest

void tns1_OVAuthenticateRequest::addElementsToNode(xmlNodePtr node) const
{
    const QString prefix = nsPrefix();
    appendString(node, m_Username, "Username", prefix);
    appendString(node, m_Password, "Password", prefix);
}

void tns1_OVAuthenticateRequest::deserializeElementsFromNode(const xmlNode* node)
{
    forEachElementChild(node, [this](const QString& name, const xmlNode* child) {
        if (name == u"Username")
            m_Username = readString(child);
        else if (name == u"Password")
            m_Password = readString(child);
    });
}

tns1_OVAuthenticateRequest tns1_OVAuthenticateRequest::deserializeNode(const xmlNode* node)
{
    return deserializeInto<tns1_OVAuthenticateRequest>(node);
}

// tns1_OVAuthenticateResponse

void tns1_OVAuthenticateResponse::addElementsToNode(xmlNodePtr node) const
{
    const QString prefix = nsPrefix();
    appendBoolean(node, m_IsSuccessful, "IsSuccessful", prefix);
    appendBoolean(node, m_Success, "Success", prefix);
    // The Claims element takes this reply's prefix, tns1, while its Claim items keep tns2.
    if (m_Claims)
        xmlAddChild(node, m_Claims->xmlNodeForDoc(node->doc, QStringLiteral("Claims"), prefix));
    appendString(node, m_ErrorMessage, "ErrorMessage", prefix);
}

void tns1_OVAuthenticateResponse::deserializeElementsFromNode(const xmlNode* node)
{
    // A second Claims element replaces the whole list rather than extending it, and a refused one
    // clears it.
    forEachElementChild(node, [this](const QString& name, const xmlNode* child) {
        if (name == u"IsSuccessful")
            m_IsSuccessful = readBoolean(child);
        else if (name == u"Success")
            m_Success = readBoolean(child);
        else if (name == u"Claims")
            m_Claims = readMessage<tns2_ArrayOfClaim>(child, arrayOfClaimClass);
        else if (name == u"ErrorMessage")
            m_ErrorMessage = readString(child);
    });
}

// Reads attributes (none) and then the children, through the same deserializeInto as every other
// class.
tns1_OVAuthenticateResponse tns1_OVAuthenticateResponse::deserializeNode(const xmlNode* node)
{
    return deserializeInto<tns1_OVAuthenticateResponse>(node);
}

} // namespace orvane
