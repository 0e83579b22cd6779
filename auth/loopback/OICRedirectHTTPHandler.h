#pragma once

#include "Error.h"
#include "HTTPServerDelegate.h"
#include "OICExternalUserAgent.h"

#include <QUrl>

#include <memory>

class HTTPServer;

// Catches the OAuth redirect on a loopback listener (RFC 8252 section 7.3) and hands it to the
// current authorization flow; the browser is then sent on to the success URL. The listener stops
// after the accepted redirect. Main thread.
class OICRedirectHTTPHandler : public HTTPServerDelegate {
public:
    explicit OICRedirectHTTPHandler(const QUrl& successURL = {});
    ~OICRedirectHTTPHandler() override;

    // Starts a new listener (cancelling an earlier one) and returns its base URL,
    // "http://127.0.0.1:<port>/" or, with only IPv6, "http://[::1]:<port>/"; an empty URL on failure.
    QUrl startHTTPListener(Error* error = nullptr, quint16 port = 0);
    // Stops the listener and fails a waiting flow with general -4.
    void cancelHTTPListener();
    void stopHTTPListener();

    const std::shared_ptr<OICExternalUserAgentSession>& currentAuthorizationFlow() const { return m_currentAuthorizationFlow; }
    void setCurrentAuthorizationFlow(std::shared_ptr<OICExternalUserAgentSession> flow);

    const QUrl& successURL() const { return m_successURL; }
    // Where the browser is sent after the next accepted redirect (a handler kept for several
    // sign-ins follows a landing page that listens anew on another port each time).
    void setSuccessURL(const QUrl& successURL) { m_successURL = successURL; }
    bool isListening() const { return m_httpServ != nullptr; }

    void HTTPConnectionDidReceiveRequest(HTTPConnection* connection,
                                         std::shared_ptr<HTTPServerRequest> request) override;

private:
    HTTPServer* m_httpServ = nullptr;
    QUrl m_successURL;
    std::shared_ptr<OICExternalUserAgentSession> m_currentAuthorizationFlow;
};
