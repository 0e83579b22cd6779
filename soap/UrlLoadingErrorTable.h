#pragma once

#include "SoapRuntimeNamespace.h"

#include <QNetworkReply>
#include <QString>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The error codes of the URL-loading system that the service layers were built on, and how Qt's
// network errors and HTTP statuses map onto them: transport failures get negative codes in their own
// domain, so that none can be mistaken for a code that a server sent. The program's transport and the
// identity library wrap this table in their own error types.
class UrlLoadingErrorTable {
public:
    static constexpr char kDomain[] = "NSURLErrorDomain";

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
        DataLengthExceedsMaximum = -1103,
        SecureConnectionFailed = -1200,
        ServerCertificateUntrusted = -1202,
    };

    // The system's description of a code ("The request timed out."); that of Unknown for other codes.
    static QString descriptionForCode(int code);

    // The code for a reply that failed without an HTTP answer of its own. `timedOut` marks an abort
    // made by the caller's own idle time-out; `certificateRejected` a TLS handshake that failed over
    // the server's certificate.
    static Code codeForNetworkError(QNetworkReply::NetworkError error, bool timedOut, bool certificateRejected);

    // The standard reason text of an HTTP status in lower case ("not found", "internal server
    // error"); by class for a status without one: "client error" (4xx), "server error" (5xx and
    // above), "no error" (below 400).
    static QString localizedStringForStatusCode(int status);
};

SOAP_RUNTIME_END_NAMESPACE
