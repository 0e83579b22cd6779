#include "SoapTransportError.h"

namespace SoapTransportError {

Error make(Code code)
{
    QString text;
    switch (code) {
    case Cancelled: text = QStringLiteral("cancelled"); break;
    case BadURL: text = QStringLiteral("bad URL"); break;
    case TimedOut: text = QStringLiteral("The request timed out."); break;
    case UnsupportedURL: text = QStringLiteral("unsupported URL"); break;
    case CannotFindHost: text = QStringLiteral("A server with the specified hostname could not be found."); break;
    case CannotConnectToHost: text = QStringLiteral("Could not connect to the server."); break;
    case NetworkConnectionLost: text = QStringLiteral("The network connection was lost."); break;
    case HTTPTooManyRedirects: text = QStringLiteral("too many HTTP redirects"); break;
    case NotConnectedToInternet: text = QStringLiteral("The Internet connection appears to be offline."); break;
    case UserCancelledAuthentication:
        text = QStringLiteral("The server asked for credentials that could not be given.");
        break;
    case SecureConnectionFailed:
        text = QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
        break;
    case ServerCertificateUntrusted:
        text = QStringLiteral("The certificate for this server is invalid.");
        break;
    case Unknown: text = QStringLiteral("An unknown error occurred."); break;
    }
    return Error(QString::fromLatin1(kDomain), code, text);
}

Error fromNetworkError(QNetworkReply::NetworkError error, bool certificateRejected)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return make(CannotConnectToHost);
    case QNetworkReply::RemoteHostClosedError:
        return make(NetworkConnectionLost);
    case QNetworkReply::HostNotFoundError:
        return make(CannotFindHost);
    case QNetworkReply::TimeoutError:
        return make(TimedOut);
    case QNetworkReply::OperationCanceledError:
        return make(Cancelled);
    case QNetworkReply::SslHandshakeFailedError:
        return make(certificateRejected ? ServerCertificateUntrusted : SecureConnectionFailed);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return make(NotConnectedToInternet);
    case QNetworkReply::TooManyRedirectsError:
        return make(HTTPTooManyRedirects);
    case QNetworkReply::ProtocolUnknownError:
        return make(UnsupportedURL);
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return make(UserCancelledAuthentication);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return make(CannotConnectToHost);
    case QNetworkReply::ProxyConnectionClosedError:
        return make(NetworkConnectionLost);
    case QNetworkReply::ProxyTimeoutError:
        return make(TimedOut);
    default:
        return make(Unknown);
    }
}

bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::AuthenticationRequiredError)
        return false;
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

QString localizedStringForStatusCode(int status)
{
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
        return status >= 500 ? QStringLiteral("server error") : QStringLiteral("client error");
    }
}

} // namespace SoapTransportError
