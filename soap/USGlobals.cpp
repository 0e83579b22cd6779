/*
 * Keeps one process-wide map from namespace URIs to prefixes behind a read-write lock.
 * setPrefixForNamespace writes under the write lock, while both readers take the read lock and
 * return copies, so callers hold no lock afterwards.
 */
#include "USGlobals.h"

SOAP_RUNTIME_BEGIN_NAMESPACE

USGlobals& USGlobals::sharedInstance()
{
    static USGlobals* instance = new USGlobals; // never freed: used until the process ends
    return *instance;
}

QHash<QString, QString> USGlobals::wsdlStandardNamespaces() const
{
    QReadLocker locker(&m_lock);
    return m_wsdlStandardNamespaces;
}

void USGlobals::setPrefixForNamespace(const QString& namespaceURI, const QString& prefix)
{
    QWriteLocker locker(&m_lock);
    m_wsdlStandardNamespaces.insert(namespaceURI, prefix);
}

QString USGlobals::prefixForNamespace(const QString& namespaceURI) const
{
    QReadLocker locker(&m_lock);
    return m_wsdlStandardNamespaces.value(namespaceURI);
}

#ifndef ORVANE_RUNTIME
QString USGlobals::serviceNamespaceURI()
{
    return QStringLiteral(VELMORA_SERVICE_NAMESPACE_URI);
}
#endif

SOAP_RUNTIME_END_NAMESPACE
