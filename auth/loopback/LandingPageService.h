#pragma once

#include "Error.h"
#include "HTTPServerDelegate.h"

#include <QString>
#include <QUrl>

class HTTPServer;

// Serves the page the browser lands on after a sign-in: the first request on its loopback listener,
// whatever its path, gets the page naming the site; then the listener stops. Main thread.
class LandingPageService : public HTTPServerDelegate {
public:
    explicit LandingPageService(const QString& sitename = {});
    ~LandingPageService() override;

    // As OICRedirectHTTPHandler::startHTTPListener, on a system-chosen port.
    QUrl startHTTPListener(Error* error = nullptr);
    void cancelHTTPListener();
    void stopHTTPListener();

    const QString& sitename() const { return m_sitename; }
    bool isListening() const { return m_httpServ != nullptr; }

    // The page for a site name (escaped into the template); empty without a name.
    static QByteArray pageForSitename(const QString& sitename);

    void HTTPConnectionDidReceiveRequest(HTTPConnection* connection,
                                         std::shared_ptr<HTTPServerRequest> request) override;

private:
    HTTPServer* m_httpServ = nullptr;
    QString m_sitename;
};
