#pragma once

#include "OICError.h"

#include <QString>
#include <QUrl>

// URL rules of the OpenID Connect client.
namespace OICURLChecks {

// An absolute, valid URL from text; an empty URL when the text is none.
QUrl urlFromString(const QString& text);

// Whether the client may talk to `url`: https, or http to a loopback host (127.0.0.0/8, ::1,
// "localhost"). Tokens and codes travel to these endpoints, so nothing else is allowed.
bool isAllowedEndpoint(const QUrl& url);

// General error -16 "Refusing insecure endpoint %1."
OICError insecureEndpointError(const QUrl& url);

} // namespace OICURLChecks
