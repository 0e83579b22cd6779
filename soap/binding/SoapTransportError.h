#pragma once

#include "Error.h"
#include "UrlLoadingErrorTable.h"

#include <QNetworkReply>
#include <QString>

// Transport failures in the codes of the URL-loading system the service layer was built on, so that no
// transport failure can be mistaken for a server's response code. The program's errors over the
// runtime's UrlLoadingErrorTable.
namespace SoapTransportError {

inline constexpr const auto& kDomain = UrlLoadingErrorTable::kDomain;

using Code = UrlLoadingErrorTable::Code;
using enum UrlLoadingErrorTable::Code;

// The error of a code, with the system's description of it.
Error make(Code code);

// The error for a reply that failed without an HTTP answer of its own. `certificateRejected` tells
// that the TLS handshake failed over the server's certificate.
Error fromNetworkError(QNetworkReply::NetworkError error, bool certificateRejected);

// The usual lower-case text for an HTTP status code ("not found", "internal server error").
QString localizedStringForStatusCode(int status);

} // namespace SoapTransportError
