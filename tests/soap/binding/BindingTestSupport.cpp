#include "BindingTestSupport.h"

#include "Keychain.h"
#include "USGlobals.h"

std::optional<QString> TestSessionContext::domainPassword(const QString& user, const QString& host) const
{
    const std::optional<QByteArray> secret = Keychain::get(host, user);
    if (!secret)
        return std::nullopt;
    return QString::fromUtf8(*secret);
}

QString serviceNamespace()
{
    return USGlobals::serviceNamespaceURI();
}
