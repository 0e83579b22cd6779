#pragma once

#include <QByteArray>
#include <QString>

#include "LoopbackHttpServer.h"

namespace LoginServiceTestSupport {

// The login service's namespace URI, built from the build setting independently of the library.
inline QString serviceNamespace()
{
    QString host = QStringLiteral(ORVANE_SERVICE_NAMESPACE_HOST);
    while (host.endsWith(u'/'))
        host.chop(1);
    return host + QStringLiteral("/orvane/loginservice/0.1");
}

// A request as text: the request line's method and target, the header fields in the order they
// arrived, a blank line and the body.
inline QByteArray requestText(const Fixtures::HttpRequest& request)
{
    QByteArray text = request.method + ' ' + request.target + '\n';
    for (const auto& [name, value] : request.headers)
        text += name + ": " + value + '\n';
    return text + '\n' + request.body;
}

} // namespace LoginServiceTestSupport
