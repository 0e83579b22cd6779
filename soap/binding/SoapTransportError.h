#pragma once

#include "Error.h"

#include <QNetworkReply>
#include <QString>

// Transport failures in the codes of the URL-loading system the service layer was built on, so that no
// transport failure can be mistaken for a server's response code.
namespace SoapTransportError {

inline constexpr char kDomain[] = "NSURLErrorDomain";

enum Code {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HTTPTooManyRedirects = -1007,
    NotConnectedToInternet = -1009,
    UserCancelledAuthentication = -1012,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
};

Error make(Code code);

// The error for a reply that failed without an HTTP answer of its own. `certificateRejected` tells
// that the TLS handshake failed over the server's certificate.
Error fromNetworkError(QNetworkReply::NetworkError error, bool certificateRejected);

// Whether Qt reports this error for an HTTP status the server sent (4xx/5xx), rather than for a
// failure of the transport. Such replies are judged by their status and content type.
bool isHttpStatusError(QNetworkReply::NetworkError error);

// The usual lower-case text for an HTTP status code ("not found", "internal server error").
QString localizedStringForStatusCode(int status);

} // namespace SoapTransportError
