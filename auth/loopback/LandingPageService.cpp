/*
 * Serves a one-shot landing page: each start discards any earlier listener, the first request gets
 * the filled-in template, and the listener is then discarded.
 */
#include "LandingPageService.h"

#include "HTTPServer.h"
#include "HTTPServerRequest.h"

#include <QFile>

LandingPageService::LandingPageService(const QString& sitename)
    : m_sitename(sitename)
{
}

LandingPageService::~LandingPageService()
{
    cancelHTTPListener();
}

QUrl LandingPageService::startHTTPListener(Error* error)
{
    cancelHTTPListener();
    m_httpServ = HTTPServer::startFor(this, 0, error);
    return m_httpServ ? m_httpServ->baseURL() : QUrl();
}

void LandingPageService::cancelHTTPListener()
{
    stopHTTPListener();
}

void LandingPageService::stopHTTPListener()
{
    HTTPServer::discard(m_httpServ);
}

QByteArray LandingPageService::pageForSitename(const QString& sitename)
{
    if (sitename.isEmpty())
        return QByteArray();
    // The result is also empty when the template resource cannot be opened.
    QFile file(QStringLiteral(":/html/SuccessTemplate.html"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QString page = QString::fromUtf8(file.readAll());
    // toHtmlEscaped leaves apostrophes alone, so they are turned into &#39; by hand; every
    // {{applicationTitle}} occurrence is replaced.
    const QString escaped = sitename.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    page.replace(QStringLiteral("{{applicationTitle}}"), escaped);
    return page.toUtf8();
}

void LandingPageService::HTTPConnectionDidReceiveRequest(HTTPConnection*, std::shared_ptr<HTTPServerRequest> request)
{
    // Served once: the connection closes after the page, and the listener takes no new one.
    request->setClosesConnection(true);
    request->setResponse(HTTPResponseMessage::withBody(200, pageForSitename(m_sitename)));
    // The response is set before the server is discarded; the connection is detached rather than
    // deleted, so it still finishes sending the page.
    stopHTTPListener();
}
