#pragma once

#include <QString>

#include <memory>

class BasicHttpBinding_RuzeDer5Binding;

// The entry to the CRM's "RuzeDer" SOAP service: namespace registration and the binding factory.
// Class operations only.
class RuzeDerServerSvc {
public:
    RuzeDerServerSvc() = delete;

    // Registers the service's six namespace URIs with their prefixes in USGlobals ("xs",
    // "RuzeDerServerSvc", "tns1", "ns1", "tns2", "tns3"). Runs once per process; every entry below and
    // every binding calls it, so callers need not.
    static void initialize();

    // A new binding for a site's service URL, or null (logged) when there is no URL.
    static std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> BasicHttpBinding_RuzeDer5BindingWithURLString(
        const QString& serviceURL);

    // The service contract's default namespace (the WSDL's target namespace), bound to the prefix
    // "RuzeDerServerSvc".
    static QString serviceContractNamespaceURI();
};
