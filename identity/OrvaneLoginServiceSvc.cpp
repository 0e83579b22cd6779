/*
 * Derives the login service's XML namespaces and SOAP action URIs from the build-time namespace
 * host, and makes bindings for the build's default service address. It also registers the
 * namespace prefixes with the runtime copy's global table once per process.
 * loginServiceNamespace() is the root that the imports namespace and both action URIs build on, so
 * changing the host setting moves all of them together; the contract and data-contract namespaces
 * are fixed strings.
 */
#include "OrvaneLoginServiceSvc.h"

#include <mutex>

#include "BasicHttpBinding_OrvaneLoginService01Binding.h"
#include "OrvaneLoginServiceMessages.h"
#include "OrvaneRuntime.h"

namespace orvane {

namespace {

QString namespaceHost()
{
    // Scheme and host, with or without a trailing slash in the build setting.
    QString host = QStringLiteral(ORVANE_SERVICE_NAMESPACE_HOST);
    // Every trailing slash is chopped, so a setting ending in "//" loses both slashes before
    // "/orvane/loginservice/0.1" is appended and the joined path never holds a doubled slash.
    while (host.endsWith(u'/'))
        host.chop(1);
    return host;
}

} // namespace

void OrvaneLoginServiceSvc::initialize()
{
    static std::once_flag once;
    // std::call_once makes concurrent first callers wait until the running lambda finishes, so no
    // binding sees a half-filled prefix table. A lambda that throws leaves the flag unset, and the
    // next call tries again.
    std::call_once(once, [] {
        USOVGlobals& globals = USOVGlobals::sharedInstance();
        globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::xmlSchema), QStringLiteral("xs"));
        globals.setPrefixForNamespace(contractNamespace(), QStringLiteral("OrvaneLoginServiceSvc"));
        globals.setPrefixForNamespace(loginServiceNamespace(), QStringLiteral("tns1"));
        globals.setPrefixForNamespace(importsNamespace(), QStringLiteral("ns1"));
        globals.setPrefixForNamespace(dataContractNamespace(), QStringLiteral("tns2"));
        globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::dataContractSerialization),
                                      QStringLiteral("tns3"));
        registerOrvaneLoginServiceMessageClasses();
    });
}

std::unique_ptr<orvane::BasicHttpBinding_OrvaneLoginService01Binding>
OrvaneLoginServiceSvc::BasicHttpBinding_OrvaneLoginService01Binding()
{
    return std::make_unique<orvane::BasicHttpBinding_OrvaneLoginService01Binding>(
        QStringLiteral(ORVANE_DEFAULT_SERVICE_ADDRESS));
}

QString OrvaneLoginServiceSvc::loginServiceNamespace()
{
    return namespaceHost() + QStringLiteral("/orvane/loginservice/0.1");
}

QString OrvaneLoginServiceSvc::contractNamespace()
{
    return QStringLiteral("http://tempuri.org/");
}

QString OrvaneLoginServiceSvc::importsNamespace()
{
    return loginServiceNamespace() + QStringLiteral("/Imports");
}

QString OrvaneLoginServiceSvc::dataContractNamespace()
{
    return QStringLiteral("http://schemas.datacontract.org/2004/07/Velmora.Orvane.LoginService.Contracts.V01");
}

QString OrvaneLoginServiceSvc::getAuthenticationRequirementsAction()
{
    return loginServiceNamespace() + QStringLiteral("/OrvaneLoginService01/GetAuthenticationRequirements");
}

QString OrvaneLoginServiceSvc::authenticateAction()
{
    return loginServiceNamespace() + QStringLiteral("/OrvaneLoginService01/Authenticate");
}

} // namespace orvane
