/*
 * Maps transport failures onto the negative URL-loading codes and their messages, and maps HTTP
 * statuses onto lower-case reason phrases. codeForNetworkError takes a QNetworkReply error plus
 * two caller flags that split cases Qt reports with a single error; its result can be passed to
 * descriptionForCode for the text. localizedStringForStatusCode is independent and serves replies
 * that carried an HTTP status. None of the three functions keeps any state.
 */
#include "UrlLoadingErrorTable.h"

SOAP_RUNTIME_BEGIN_NAMESPACE

QString UrlLoadingErrorTable::descriptionForCode(int code)
{
    // Codes without a case of their own fall to the default text: Unknown (-1), codes such as
    // -1006, and any positive value.
    switch (code) {
    case Cancelled: return QStringLiteral("cancelled");
    case BadURL: return QStringLiteral("bad URL");
    case TimedOut: return QStringLiteral("The request timed out.");
    case UnsupportedURL: return QStringLiteral("unsupported URL");
    case CannotFindHost: return QStringLiteral("A server with the specified hostname could not be found.");
    case CannotConnectToHost: return QStringLiteral("Could not connect to the server.");
    case NetworkConnectionLost: return QStringLiteral("The network connection was lost.");
    case HTTPTooManyRedirects: return QStringLiteral("too many HTTP redirects");
    case NotConnectedToInternet: return QStringLiteral("The Internet connection appears to be offline.");
    case UserCancelledAuthentication: return QStringLiteral("The server asked for credentials that could not be given.");
    case DataLengthExceedsMaximum: return QStringLiteral("The resource exceeds the maximum size.");
    case SecureConnectionFailed:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
    case ServerCertificateUntrusted: return QStringLiteral("The certificate for this server is invalid.");
    default: return QStringLiteral("An unknown error occurred.");
    }
}

UrlLoadingErrorTable::Code UrlLoadingErrorTable::codeForNetworkError(QNetworkReply::NetworkError error,
                                                                     bool timedOut, bool certificateRejected)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        // Qt reports an abort as OperationCanceledError whatever caused it, so the caller's flag
        // decides. timedOut true gives TimedOut (-1001); false gives Cancelled (-999).
        return timedOut ? TimedOut : Cancelled;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return TimedOut;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return CannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return CannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return NetworkConnectionLost;
    case QNetworkReply::SslHandshakeFailedError:
        // A failed handshake is split by the caller's flag: a rejected certificate gives
        // ServerCertificateUntrusted (-1202), and any other cause gives SecureConnectionFailed
        // (-1200).
        return certificateRejected ? ServerCertificateUntrusted : SecureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return NotConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return HTTPTooManyRedirects;
    case QNetworkReply::ProtocolUnknownError:
        return UnsupportedURL;
    // An authentication challenge that the network layer could not answer is reported as
    // UserCancelledAuthentication (-1012).
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return UserCancelledAuthentication;
    // Every error not listed gives Unknown (-1), including HTTP-level errors such as
    // ContentNotFoundError.
    default:
        return Unknown;
    }
}

QString UrlLoadingErrorTable::localizedStringForStatusCode(int status)
{
    // Only the statuses listed get a phrase of their own; others, such as 416 to 428 or 506, fall
    // through to the class ranges below.
    switch (status) {
    case 400: return QStringLiteral("bad request");
    case 401: return QStringLiteral("unauthorized");
    case 402: return QStringLiteral("payment required");
    case 403: return QStringLiteral("forbidden");
    case 404: return QStringLiteral("not found");
    case 405: return QStringLiteral("method not allowed");
    case 406: return QStringLiteral("unacceptable");
    case 407: return QStringLiteral("proxy authentication required");
    case 408: return QStringLiteral("request timed out");
    case 409: return QStringLiteral("conflict");
    case 410: return QStringLiteral("no longer exists");
    case 411: return QStringLiteral("length required");
    case 412: return QStringLiteral("precondition failed");
    case 413: return QStringLiteral("request too large");
    case 414: return QStringLiteral("requested URL too long");
    case 415: return QStringLiteral("unsupported media type");
    case 429: return QStringLiteral("too many requests");
    case 500: return QStringLiteral("internal server error");
    case 501: return QStringLiteral("unimplemented");
    case 502: return QStringLiteral("bad gateway");
    case 503: return QStringLiteral("service unavailable");
    case 504: return QStringLiteral("gateway timed out");
    case 505: return QStringLiteral("unsupported version");
    default:
        break;
    }
    // Checked from the top down: 599 and 600 give "server error", 418 gives "client error", and
    // 200, 302 or 0 give "no error".
    if (status >= 500)
        return QStringLiteral("server error");
    if (status >= 400)
        return QStringLiteral("client error");
    return QStringLiteral("no error");
}

SOAP_RUNTIME_END_NAMESPACE
