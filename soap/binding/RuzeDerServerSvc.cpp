/*
 * Registers the service's namespace prefixes in USGlobals once per process, and builds bindings
 * from a service URL. The contract namespace is a fixed constant.
 */
#include "RuzeDerServerSvc.h"

#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "SoapRuntime.h"
#include "SoapTrace.h"
#include "USGlobals.h"

#include <mutex>

void RuzeDerServerSvc::initialize()
{
    // std::call_once runs the registration a single time even when threads race, and makes the
    // others wait until it has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        USGlobals& globals = USGlobals::sharedInstance();
        const QString service = USGlobals::serviceNamespaceURI();
        globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::xmlSchema), QStringLiteral("xs"));
        globals.setPrefixForNamespace(serviceContractNamespaceURI(), QStringLiteral("RuzeDerServerSvc"));
        globals.setPrefixForNamespace(service, QStringLiteral("tns1"));
        // The prefix ns1 is derived: it is the service namespace followed directly by "Imports",
        // with no separator added.
        globals.setPrefixForNamespace(service + QStringLiteral("Imports"), QStringLiteral("ns1"));
        globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::dataContractArrays), QStringLiteral("tns2"));
        globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::dataContractSerialization),
                                      QStringLiteral("tns3"));
    });
}

std::shared_ptr<BasicHttpBinding_RuzeDer5Binding>
RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(const QString& serviceURL)
{
    // An empty text is no more an address than a missing one.
    if (serviceURL.isEmpty()) {
        qCWarning(lcSoapBinding, "ERROR: No binding URL!");
        return nullptr;
    }
    // Any non-empty text is accepted; the URL is not checked here.
    return std::make_shared<BasicHttpBinding_RuzeDer5Binding>(serviceURL);
}

QString RuzeDerServerSvc::serviceContractNamespaceURI()
{
    return QStringLiteral("http://tempuri.org/");
}
