#pragma once

#include "SoapRuntimeNamespace.h"

#include <QHash>
#include <QReadWriteLock>
#include <QString>

#include <libxml/tree.h>

#include <typeindex>

SOAP_RUNTIME_BEGIN_NAMESPACE

// What the xsi:type attribute of an element says about the class that reads it.
struct USXsiType {
    enum class Kind {
        Absent,           // no xsi:type attribute: the field's declared class reads the element
        ClassName,        // className holds the class name the attribute names
        UnboundPrefix,    // the value's prefix is bound by no namespace declaration in scope
        UnknownNamespace, // the prefix's namespace URI has no entry in USGlobals
    };
    Kind kind = Kind::Absent;
    QString className;

    // Reads the attribute "type" in the XML Schema-instance namespace of `element`:
    // "a:Name" -> prefix a looked up among the namespace declarations in scope at the element, its
    // URI mapped through USGlobals to a class prefix, giving "<prefix>_Name"; a value without a colon
    // is the class name itself.
    static USXsiType ofNode(const xmlNode* element);
};

// The registry of classes that an xsi:type name may select. Only registered names are ever looked up;
// a name that names no registered class gives no value. The registrant chooses what it stores per
// class (`ClassInfo`, e.g. its factory/metadata struct); lookups ask for the same type back.
// Thread-safe; registration normally happens once at start-up or on first use.
class USTypeRegistry {
public:
    static USTypeRegistry& sharedInstance();

    // Registers (or replaces) `className`. `info` must outlive the registry (a static object).
    template <class ClassInfo>
    void registerClass(const QString& className, const ClassInfo* info)
    {
        registerEntry(className, std::type_index(typeid(ClassInfo)), info);
    }

    // The info registered under `className` with the same ClassInfo type; nullptr otherwise.
    template <class ClassInfo>
    const ClassInfo* classNamed(const QString& className) const
    {
        return static_cast<const ClassInfo*>(lookup(className, std::type_index(typeid(ClassInfo))));
    }

    USTypeRegistry(const USTypeRegistry&) = delete;
    USTypeRegistry& operator=(const USTypeRegistry&) = delete;

private:
    USTypeRegistry() = default;
    void registerEntry(const QString& className, std::type_index type, const void* info);
    const void* lookup(const QString& className, std::type_index type) const;

    struct Entry {
        std::type_index type = std::type_index(typeid(void));
        const void* info = nullptr;
    };
    mutable QReadWriteLock m_lock;
    QHash<QString, Entry> m_classes;
};

SOAP_RUNTIME_END_NAMESPACE
