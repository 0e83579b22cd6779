#pragma once

#include <QNetworkReply>
#include <QString>

#include "OVError.h"

namespace orvane {

// Transport failures in the shape of the original URL-loading system: its domain and its negative
// codes, so that no transport failure can be mistaken for a code that a server sent.
namespace UrlLoadingError {

inline constexpr char domain[] = "NSURLErrorDomain";

enum Code {
    Unknown = -1,
    Cancelled = -999,
    UnsupportedURL = -1002,
    TimedOut = -1001,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HTTPTooManyRedirects = -1007,
    NotConnectedToInternet = -1009,
    UserCancelledAuthentication = -1012,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
};

// The URL-loading code for a Qt network error. `timedOut` marks an abort made by our own idle
// time-out; `certificateRejected` marks a TLS failure caused by the server's certificate.
int codeForNetworkError(QNetworkReply::NetworkError error, bool timedOut, bool certificateRejected);

OVError error(int code, const QString& message);

// The standard reason text of an HTTP status ("not found", "internal server error"), in lower case
// as the URL-loading system gives it; a generic text for statuses without a standard one.
QString localizedStringForStatusCode(int status);

} // namespace UrlLoadingError
} // namespace orvane
