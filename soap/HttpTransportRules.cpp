#include "HttpTransportRules.h"

#include "SoapRuntime.h"

#include <QIODevice>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <libxml/parser.h>

#include <cstring>
#include <utility>

SOAP_RUNTIME_BEGIN_NAMESPACE

namespace HttpTransportRules {

namespace {

int effectivePort(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

void redactTree(xmlNode* node, const Redaction& redaction)
{
    for (xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const QString text = SoapRuntime::allText(child).value_or(QString());
        if (const std::optional<QString> replacement = redaction(child, text)) {
            // The element's children (text, CDATA, comments, nested elements) give way to the one text.
            const QByteArray bytes = replacement->toUtf8();
            xmlNodeSetContent(child, nullptr);
            xmlNodeAddContentLen(child, reinterpret_cast<const xmlChar*>(bytes.constData()), int(bytes.size()));
        } else {
            redactTree(child, redaction);
        }
    }
}

// The parser's first complaint about bytes that did not parse. Only reached for a failed trace, so the
// second parse costs nothing on the way of a good reply.
QString parseComplaint(const QByteArray& xml)
{
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        return QStringLiteral("no parser");
    context->sax->internalSubset = nullptr;
    context->sax->serror = [](void*, xmlErrorPtr) { };
    xmlDocPtr doc = xmlCtxtReadMemory(context, xml.constData(), int(qMin<qsizetype>(xml.size(), INT_MAX)), nullptr,
                                      nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    QString complaint;
    if (context->lastError.message)
        complaint = QStringLiteral("line %1: %2")
                        .arg(context->lastError.line)
                        .arg(QString::fromUtf8(context->lastError.message).trimmed());
    else if (doc && (doc->intSubset || doc->extSubset))
        complaint = QStringLiteral("a document type declaration");
    else
        complaint = QStringLiteral("not a well-formed document");
    if (doc)
        xmlFreeDoc(doc);
    xmlFreeParserCtxt(context);
    return complaint;
}

} // namespace

QNetworkReply::NetworkError transportFailure(const QNetworkReply& reply, qint64 bodyBytesTaken)
{
    const QNetworkReply::NetworkError error = reply.error();
    const QVariant statusAttribute = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return error == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : error;
    // Qt gives an error for every status of 400 and above; one of those stands for the status. Errors
    // up to 99 are the network's, 101-199 those of a proxy's connection (105 though is what Qt gives for
    // a 407 status), and a ProtocolFailure is a body Qt could not read: those are the transport's.
    const int status = statusAttribute.toInt();
    const bool belowHttp = (error > QNetworkReply::NoError && error <= QNetworkReply::UnknownProxyError
                            && error != QNetworkReply::ProxyAuthenticationRequiredError)
        || error == QNetworkReply::ProtocolFailure;
    if (error != QNetworkReply::NoError && (status < 400 || belowHttp))
        return error;
    const bool carriesBody = reply.operation() != QNetworkAccessManager::HeadOperation && status >= 200 && status != 204
        && status != 304;
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    if (carriesBody && announced.isValid() && bodyBytesTaken + reply.bytesAvailable() < announced.toLongLong())
        return QNetworkReply::RemoteHostClosedError;
    return QNetworkReply::NoError;
}

bool sameOrigin(const QUrl& first, const QUrl& second)
{
    return first.isValid() && second.isValid()
        && first.scheme().compare(second.scheme(), Qt::CaseInsensitive) == 0
        && first.host().compare(second.host(), Qt::CaseInsensitive) == 0 && effectivePort(first) == effectivePort(second);
}

QString origin(const QUrl& url)
{
    return QStringLiteral("%1://%2:%3").arg(url.scheme().toLower(), url.host().toLower()).arg(effectivePort(url));
}

namespace {

QMutex hookMutex;
RequestStartHook requestStartHook;
ReplyStandIn replyStandIn;

QNetworkReply* standingIn(QNetworkReply* reply)
{
    ReplyStandIn standIn;
    {
        const QMutexLocker locker(&hookMutex);
        standIn = replyStandIn;
    }
    return standIn ? standIn(reply) : reply;
}

void requestStarted(QNetworkReply& reply)
{
    RequestStartHook hook;
    {
        const QMutexLocker locker(&hookMutex);
        hook = requestStartHook;
    }
    if (hook)
        hook(reply);
}

// A request's body as Qt reads it, in pieces, on the calling thread, asked for by Qt's network thread
// once the request is under way there. That thread takes a read buffer size only for a request under
// way, and until the size arrives it reads the reply without bound. The size is given at the first ask,
// so it travels to the network thread ahead of the first piece and is in place before anything of the
// request is on the wire, however long this thread was kept from running before. That first piece is
// one byte: the size also makes the network thread look at the connection once more, and that look
// must come while the request is still being sent (it is harmless then); come after the whole request
// is out, it can leave the kept-alive connection closed behind the reply. The next piece is asked for
// only after the first was written, so the look is always ahead of it.
class BodyBoundingReadAhead : public QIODevice {
public:
    BodyBoundingReadAhead(QByteArray body, qint64 readAhead)
        : m_body(std::move(body)), m_readAhead(readAhead)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // The reply the body belongs to, which takes its reading over.
    void attach(QNetworkReply* reply)
    {
        m_reply = reply;
        setParent(reply);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_body.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_reply && !std::exchange(m_bounded, true)) {
            m_reply->setReadBufferSize(m_readAhead);
            maxSize = qMin<qint64>(maxSize, 1); // the rest once this byte was written
        }
        const qint64 length = qMin(maxSize, m_body.size() - pos());
        if (length <= 0)
            return 0;
        std::memcpy(data, m_body.constData() + pos(), size_t(length));
        return length;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_body;
    const qint64 m_readAhead;
    QNetworkReply* m_reply = nullptr;
    bool m_bounded = false;
};

} // namespace

void setRequestStartHook(RequestStartHook hook)
{
    const QMutexLocker locker(&hookMutex);
    requestStartHook = std::move(hook);
}

void setReplyStandIn(ReplyStandIn standIn)
{
    const QMutexLocker locker(&hookMutex);
    replyStandIn = std::move(standIn);
}

QNetworkReply* send(QNetworkAccessManager& network, const QNetworkRequest& request, const std::optional<QByteArray>& body,
                    qint64 readAhead)
{
    if (!body) {
        // Qt starts a GET inside get() and writes it at once: the size can only follow the start.
        QNetworkReply* reply = standingIn(network.get(request));
        requestStarted(*reply);
        reply->setReadBufferSize(readAhead);
        return reply;
    }
    if (body->isEmpty()) {
        // Nothing to ask for: the size goes right behind the start, which waits in this thread's queue.
        QNetworkReply* reply = standingIn(network.post(request, QByteArray()));
        requestStarted(*reply);
        QMetaObject::invokeMethod(reply, [reply, readAhead] { reply->setReadBufferSize(readAhead); }, Qt::QueuedConnection);
        return reply;
    }
    // The body lives as long as the reply (Qt reads it again when it sends the request again, after an
    // authentication challenge or a connection the server closed). It learns its reply before Qt can
    // ask for it: Qt starts a request with a body from this thread's queue, never inside post().
    auto* device = new BodyBoundingReadAhead(*body, readAhead);
    QNetworkReply* reply = network.post(request, device);
    device->attach(reply);
    QNetworkReply* standIn = standingIn(reply);
    requestStarted(*standIn);
    return standIn;
}

Redirect judgeRedirect(const QNetworkReply& reply, const QNetworkRequest& request, int& redirects)
{
    Redirect redirect;
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant location = reply.attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!(status == 301 || status == 302 || status == 303 || status == 307 || status == 308) || !location.isValid())
        return redirect;
    const QUrl target = reply.url().resolved(location.toUrl());
    if (!sameOrigin(request.url(), target)) {
        redirect.kind = Redirect::Refused;
        redirect.refusal = QStringLiteral("The server redirected the call to %1; a call follows redirects only within %2.")
                               .arg(origin(target), origin(request.url()));
        return redirect;
    }
    if (++redirects > kMaximumRedirects) {
        redirect.kind = Redirect::TooMany;
        return redirect;
    }
    redirect.kind = Redirect::Follow;
    redirect.withBody = status == 307 || status == 308;
    redirect.next = request;
    redirect.next.setUrl(target);
    if (!redirect.withBody)
        redirect.next.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    return redirect;
}

QString mediaType(const QByteArray& contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    return QString::fromLatin1(semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

bool isSoapMediaType(const QByteArray& contentType)
{
    return mediaType(contentType) == QLatin1String("text/xml");
}

QString redactedDocument(const QByteArray& xml, const Redaction& redaction)
{
    SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(xml);
    if (!doc)
        return QStringLiteral("(%1 bytes that do not parse as XML: %2)").arg(xml.size()).arg(parseComplaint(xml));
    redactTree(reinterpret_cast<xmlNode*>(doc.get()), redaction);
    return SoapRuntime::formattedDocumentText(doc.get());
}

} // namespace HttpTransportRules

SOAP_RUNTIME_END_NAMESPACE
