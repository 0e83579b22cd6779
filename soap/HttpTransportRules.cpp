#include "HttpTransportRules.h"

#include "SoapRuntime.h"

#include <QMutex>
#include <QNetworkReply>

#include <libxml/parser.h>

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

void boundReadAhead(QNetworkReply& reply, qint64 bytes)
{
    reply.setReadBufferSize(bytes);
    // Qt passes the size on to its network thread only once the request has started there: a size
    // set before is kept by the reply but never reaches the thread, which then reads without bound.
    // Set it again once the request is sent, before the reply can arrive. The start is never hurried
    // by delivering the reply's queued events here: they belong to the handlers the caller connects
    // after this.
    QObject::connect(&reply, &QNetworkReply::requestSent, &reply, [reply = &reply, bytes] { reply->setReadBufferSize(bytes); });
}

namespace {

QMutex hookMutex;
RequestStartHook requestStartHook;

} // namespace

void setRequestStartHook(RequestStartHook hook)
{
    const QMutexLocker locker(&hookMutex);
    requestStartHook = std::move(hook);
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
