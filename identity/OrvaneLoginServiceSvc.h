#pragma once

#include <QString>

#include <memory>

namespace orvane {

class BasicHttpBinding_OrvaneLoginService01Binding;

// Facade of the identity login service (contract OrvaneLoginService01): its namespaces and SOAP
// actions, and a binding for the built-in development address.
class OrvaneLoginServiceSvc {
public:
    // Registers the service's namespace prefixes in the runtime's namespace table and its message
    // classes in the type registry. Runs once per process; every binding calls it before first use.
    static void initialize();

    // A binding for the development server of the service (build setting
    // ORVANE_DEFAULT_SERVICE_ADDRESS). The caller owns it.
    static std::unique_ptr<orvane::BasicHttpBinding_OrvaneLoginService01Binding>
    BasicHttpBinding_OrvaneLoginService01Binding();

    // The login service's namespace ("tns1"): the build's namespace host followed by
    // "orvane/loginservice/0.1".
    static QString loginServiceNamespace();
    // The contract's default namespace ("OrvaneLoginServiceSvc").
    static QString contractNamespace();
    // loginServiceNamespace() followed by "/Imports" ("ns1").
    static QString importsNamespace();
    // The .NET data-contract namespace of the contract namespace ("tns2").
    static QString dataContractNamespace();

    static QString getAuthenticationRequirementsAction();
    static QString authenticateAction();
};

} // namespace orvane
