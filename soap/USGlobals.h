#pragma once

#include "SoapRuntimeNamespace.h"

#include <QHash>
#include <QReadWriteLock>
#include <QString>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The process-wide map from namespace URIs to the prefixes used in class names ("tns1", "xs", ...).
// The binding fills it once before the first call; afterwards it is only read. Access is guarded by a
// lock, so readers on other threads never see a half-written map.
class USGlobals {
public:
    // Made on first use and never freed.
    static USGlobals& sharedInstance();

    // A copy of the map, namespace URI -> prefix.
    QHash<QString, QString> wsdlStandardNamespaces() const;
    // Adds or replaces one entry.
    void setPrefixForNamespace(const QString& namespaceURI, const QString& prefix);
    // The prefix registered for a namespace URI; a null string when there is none.
    QString prefixForNamespace(const QString& namespaceURI) const;

#ifndef ORVANE_RUNTIME
    // The namespace URI of the CRM web service (path "/ws/crm/RodoRod2/0/"); its host is a build
    // setting (CMake cache variable VELMORA_SERVICE_NAMESPACE_URI).
    static QString serviceNamespaceURI();
#endif

    USGlobals(const USGlobals&) = delete;
    USGlobals& operator=(const USGlobals&) = delete;

private:
    USGlobals() = default;

    mutable QReadWriteLock m_lock;
    QHash<QString, QString> m_wsdlStandardNamespaces;
};

SOAP_RUNTIME_END_NAMESPACE
