/*
 * Parses endpoint URLs strictly and decides whether the client may send to them, and gives the
 * error to report when it may not.
 */
#include "OICURLChecks.h"

#include "OICDefines.h"
#include "OICErrorUtilities.h"

#include <QHostAddress>

namespace OICURLChecks {

QUrl urlFromString(const QString& text)
{
    if (text.isEmpty())
        return QUrl();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return QUrl();
    return url;
}

bool isAllowedEndpoint(const QUrl& url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

OICError insecureEndpointError(const QUrl& url)
{
    // Query and user info are left out of the message so that credentials or codes in the URL do
    // not reach the error text.
    return OICErrorUtilities::errorWithCode(OICErrorCodeInsecureEndpoint, {},
                                            QStringLiteral("Refusing insecure endpoint %1.")
                                                .arg(url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
}

} // namespace OICURLChecks
