#pragma once

#include <QNetworkReply>
#include <QString>

#include "OVError.h"
#include "UrlLoadingErrorTable.h"

namespace orvane {

// Transport failures in the shape of the original URL-loading system: its domain and its negative
// codes, so that no transport failure can be mistaken for a code that a server sent. The library's
// errors over its runtime copy's UrlLoadingErrorTable.
namespace UrlLoadingError {

using Table = orvane_runtime::UrlLoadingErrorTable;

inline constexpr const auto& domain = Table::kDomain;

using Code = Table::Code;
using enum Table::Code;

// The URL-loading code for a Qt network error. `timedOut` marks an abort made by our own idle
// time-out; `certificateRejected` marks a TLS failure caused by the server's certificate.
int codeForNetworkError(QNetworkReply::NetworkError error, bool timedOut, bool certificateRejected);

OVError error(int code, const QString& message);

// The standard reason text of an HTTP status ("not found", "internal server error"), in lower case
// as the URL-loading system gives it; a generic text for statuses without a standard one.
QString localizedStringForStatusCode(int status);

} // namespace UrlLoadingError
} // namespace orvane
