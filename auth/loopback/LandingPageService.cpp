#include "LandingPageService.h"

#include "HTTPServer.h"
#include "HTTPServerRequest.h"
#include "OICRedirectHTTPHandler.h"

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
    m_httpServ = new HTTPServer(this);
    m_httpServ->setDelegate(this);
    if (!m_httpServ->start(error)) {
        delete m_httpServ;
        m_httpServ = nullptr;
        return QUrl();
    }
    return OICRedirectHTTPHandler::baseURLOfServer(*m_httpServ);
}

void LandingPageService::cancelHTTPListener()
{
    stopHTTPListener();
}

void LandingPageService::stopHTTPListener()
{
    if (!m_httpServ)
        return;
    m_httpServ->setDelegate(nullptr);
    m_httpServ->stop();
    delete m_httpServ;
    m_httpServ = nullptr;
}

QByteArray LandingPageService::pageForSitename(const QString& sitename)
{
    if (sitename.isEmpty())
        return QByteArray();
    QFile file(QStringLiteral(":/html/SuccessTemplate.html"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QString page = QString::fromUtf8(file.readAll());
    const QString escaped = sitename.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    page.replace(QStringLiteral("{{applicationTitle}}"), escaped);
    return page.toUtf8();
}

void LandingPageService::HTTPConnectionDidReceiveRequest(HTTPConnection*, std::shared_ptr<HTTPServerRequest> request)
{
    request->setResponse(HTTPResponseMessage::withBody(200, pageForSitename(m_sitename)));
    stopHTTPListener();
}
