/*
 * Delivers the loopback redirect to the current authorization flow. startHTTPListener replaces any
 * running listener, and setCurrentAuthorizationFlow arms the handler. Each incoming request is
 * turned into an absolute URL, which the flow either accepts or rejects. Acceptance disarms the
 * handler and stops the listener; the browser then gets an error page, a plain confirmation, or a
 * 302 to the success URL. Cancelling fails any armed flow.
 */
#include "OICRedirectHTTPHandler.h"

#include "HTTPConnection.h"
#include "HTTPServer.h"
#include "HTTPServerRequest.h"
#include "OICDefines.h"
#include "OICErrorUtilities.h"
#include "OICURLQueryComponent.h"

OICRedirectHTTPHandler::OICRedirectHTTPHandler(const QUrl& successURL)
    : m_successURL(successURL)
{
}

OICRedirectHTTPHandler::~OICRedirectHTTPHandler()
{
    cancelHTTPListener();
}

QUrl OICRedirectHTTPHandler::startHTTPListener(Error* error, quint16 port)
{
    cancelHTTPListener();
    m_httpServ = HTTPServer::startFor(this, port, error);
    return m_httpServ ? m_httpServ->baseURL() : QUrl();
}

void OICRedirectHTTPHandler::cancelHTTPListener()
{
    stopHTTPListener();
    // The flow is moved out before it is failed, so anything it calls back into already sees no
    // current flow.
    if (auto flow = std::move(m_currentAuthorizationFlow)) {
        m_currentAuthorizationFlow.reset();
        flow->failExternalUserAgentFlowWithError(OICErrorUtilities::errorWithCode(
            OICErrorCodeProgramCanceledAuthorizationFlow, {},
            QStringLiteral("The HTTP listener was cancelled programmatically.")));
    }
}

void OICRedirectHTTPHandler::stopHTTPListener()
{
    HTTPServer::discard(m_httpServ);
}

void OICRedirectHTTPHandler::setCurrentAuthorizationFlow(std::shared_ptr<OICExternalUserAgentSession> flow)
{
    m_currentAuthorizationFlow = std::move(flow);
}

void OICRedirectHTTPHandler::HTTPConnectionDidReceiveRequest(HTTPConnection* connection,
                                                             std::shared_ptr<HTTPServerRequest> request)
{
    // A flow that finished some other way (cancelled, failed) takes no redirect.
    if (m_currentAuthorizationFlow && m_currentAuthorizationFlow->isFinished())
        m_currentAuthorizationFlow.reset();

    // Requests with no armed flow get a 400 and leave the listener running.
    if (!m_currentAuthorizationFlow) {
        request->setResponse(HTTPResponseMessage::withBody(
            400, QByteArrayLiteral("<html><body>Sign-in Error: No <code>currentAuthorizationFlow</code> is set on the "
                                   "<code>OICRedirectHTTPHandler</code>. Cannot process redirect.</body></html>")));
        return;
    }

    // The URL as the browser addressed it, so the flow can compare it with the redirect URI. The
    // target holds the code and the state: it is never logged.
    const QHostAddress local = connection->localAddress();
    const QString host = local.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(local.toString())
        : local.toString();
    const QByteArray target = request->request().target;
    // Only targets starting with '/' are used. Anything else, or bad percent-encoding rejected by
    // StrictMode, leaves an invalid URL and leads to a 404.
    const QUrl url = target.startsWith('/')
        ? QUrl::fromEncoded("http://" + host.toLatin1() + ':' + QByteArray::number(connection->localPort()) + target,
                            QUrl::StrictMode)
        : QUrl();

    // A rejected URL keeps the flow armed and the listener open, so a stray request does not end
    // the sign-in.
    if (!url.isValid() || !m_currentAuthorizationFlow->resumeExternalUserAgentFlowWithURL(url)) {
        request->setResponse(HTTPResponseMessage::withBody(
            404, QByteArrayLiteral("<html><body>Sign-in Error: Not a valid redirect.</body></html>")));
        return;
    }

    // Stopping here does not cut off this request: the detached connection still sends the
    // response set below.
    m_currentAuthorizationFlow.reset();
    stopHTTPListener();

    const QStringList errors = OICURLQueryComponent(url).valuesForParameter(OICOAuthErrorFieldError);
    // Only the first error value is shown, HTML-escaped with apostrophes as &#39;.
    if (!errors.isEmpty()) {
        // No success page for a refused sign-in.
        const QString text = errors.first().toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
        request->setResponse(HTTPResponseMessage::withBody(
            200, QStringLiteral("<html><body>Sign-in Error: %1</body></html>").arg(text).toUtf8()));
        return;
    }
    const QByteArray body =
        QByteArrayLiteral("<html><body>Authorization complete.<br> Return to the app.</body></html>");
    if (m_successURL.isEmpty()) {
        request->setResponse(HTTPResponseMessage::withBody(200, body));
        return;
    }
    HTTPResponseMessage response = HTTPResponseMessage::withBody(302, body);
    // Location is placed ahead of the Content-Length header that withBody added.
    response.headers.prepend({QByteArrayLiteral("Location"), m_successURL.toString(QUrl::FullyEncoded).toUtf8()});
    request->setResponse(std::move(response));
}
