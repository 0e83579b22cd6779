/*
 * Turns an element's xsi:type attribute into a class name and keeps the registry that such names
 * are looked up in. ofNode resolves the value's prefix among the namespace declarations in scope,
 * then maps that URI to a class prefix through USGlobals, so USGlobals must be filled before
 * parsing. The registry stores each name with a type-erased pointer and the type it was registered
 * as. lookup returns the pointer only for that same type, which keeps the static_cast in
 * classNamed matched.
 */
#include "USTypeRegistry.h"

#include "SoapRuntime.h"
#include "USGlobals.h"

SOAP_RUNTIME_BEGIN_NAMESPACE

USXsiType USXsiType::ofNode(const xmlNode* element)
{
    USXsiType result;
    if (!element || element->type != XML_ELEMENT_NODE)
        return result;
    xmlChar* raw = xmlGetNsProp(element, reinterpret_cast<const xmlChar*>("type"),
                                reinterpret_cast<const xmlChar*>(SoapNamespaces::xmlSchemaInstance));
    if (!raw)
        return result;
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(raw)).trimmed();
    // xmlGetNsProp hands back a copy that the caller owns; it is freed as soon as it has been
    // converted.
    xmlFree(raw);

    const QStringList parts = value.split(QLatin1Char(':'));
    if (parts.size() == 1) {
        result.kind = Kind::ClassName;
        result.className = value;
        return result;
    }
    const QByteArray prefix = parts.at(0).toUtf8();
    xmlNsPtr ns = prefix.isEmpty()
        ? nullptr
        : xmlSearchNs(element->doc, const_cast<xmlNode*>(element),
                      reinterpret_cast<const xmlChar*>(prefix.constData()));
    if (!ns || !ns->href) {
        result.kind = Kind::UnboundPrefix;
        return result;
    }
    const QString classPrefix = USGlobals::sharedInstance().prefixForNamespace(
        QString::fromUtf8(reinterpret_cast<const char*>(ns->href)));
    if (classPrefix.isEmpty()) {
        result.kind = Kind::UnknownNamespace;
        return result;
    }
    result.kind = Kind::ClassName;
    // For example, "a:Hello", with a bound to a URI registered as "tns1", gives "tns1_Hello".
    result.className = classPrefix + QLatin1Char('_') + parts.at(1);
    return result;
}

USTypeRegistry& USTypeRegistry::sharedInstance()
{
    static USTypeRegistry* instance = new USTypeRegistry; // never freed: used until the process ends
    return *instance;
}

void USTypeRegistry::registerEntry(const QString& className, std::type_index type, const void* info)
{
    QWriteLocker locker(&m_lock);
    m_classes.insert(className, Entry{type, info});
}

const void* USTypeRegistry::lookup(const QString& className, std::type_index type) const
{
    QReadLocker locker(&m_lock);
    const auto it = m_classes.constFind(className);
    if (it == m_classes.constEnd() || it->type != type)
        return nullptr;
    return it->info;
}

SOAP_RUNTIME_END_NAMESPACE
