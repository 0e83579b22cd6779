#pragma once

#include "SoapRuntimeNamespace.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <libxml/tree.h>

#include <functional>
#include <optional>

class QNetworkAccessManager;

SOAP_RUNTIME_BEGIN_NAMESPACE

// Rules that the program's HTTP clients apply to what a server sends back: whether a finished reply is
// whole (every client: both web-service transports, the OpenID client and the tenant status), and, for
// the web-service transports (the program's binding and the identity library's), which redirects may be
// followed, which replies count as SOAP, and how a reply is traced without its secrets. Stateless and
// thread-safe.
namespace HttpTransportRules {

// What a finished reply lacks to be the server's whole answer: its failure below HTTP, or NoError when
// it is whole. Every client asks this before it takes a reply as the answer. A reply is whole when Qt
// gave it an HTTP status, Qt's error is none or the one Qt gives for that status (4xx, 5xx: the status
// and body are the server's), and its body is as long as its "Content-Length" announced. Otherwise
// it failed: Qt's own error when the transport failed, also after the headers had arrived (connection
// lost, time-out, TLS, proxy, a body Qt could not read); RemoteHostClosedError when the body is short
// and Qt reported no error, as it does when its network thread finds the connection already closed as
// it reads on and takes the end of the bytes for the end of the body. Replies that carry no body
// (HEAD, 1xx, 204, 304) are not measured. `bodyBytesTaken`: the bytes of the body the caller already
// read from `reply`; those still waiting in it are counted here.
QNetworkReply::NetworkError transportFailure(const QNetworkReply& reply, qint64 bodyBytesTaken);

// Whether two URLs share scheme, host and port (the default port of the scheme when none is given).
// Credentials, cookies and request bodies never cross from one origin to another.
bool sameOrigin(const QUrl& first, const QUrl& second);

// "scheme://host:port" of a URL, for log lines and error texts.
QString origin(const QUrl& url);

// As many redirects as Qt follows at most on its own.
inline constexpr int kMaximumRedirects = 50;

// What to do with a finished reply that may be a redirect. The transports follow redirects
// themselves (Qt's own following is switched off with ManualRedirectPolicy).
struct Redirect {
    enum Kind {
        None,       // not a redirect: the reply is the answer
        Follow,     // send `next` (with the body when `withBody`)
        Refused,    // another origin: fail the call with `refusal`, nothing is sent there
        TooMany,    // more than kMaximumRedirects in one call
    };
    Kind kind = None;
    QNetworkRequest next;
    bool withBody = false;
    QString refusal;
};

// Judges `reply` (a 301, 302, 303, 307 or 308 with a target) against the origin of `request`, the
// call's first request; `redirects` counts the redirects followed so far and is raised for one that
// is followed. 307 and 308 repeat the request as it was; the older codes turn it into a GET without
// body, as HTTP clients do.
Redirect judgeRedirect(const QNetworkReply& reply, const QNetworkRequest& request, int& redirects);

// Hands `request` to `network`: a POST of `body` when there is one, a GET otherwise. Qt's network
// thread is kept from reading more than `readAhead` bytes of the reply ahead of its readyRead
// handling, so that a reply-size cap checked there holds memory near the cap however fast the server
// sends and however long a busy machine keeps the calling thread from running. For a POST with a body
// the bound reaches the network thread before the body does, so before any of the reply can. A
// request without a body cannot be bounded that early: Qt writes it the moment it starts it (inside
// get(), or from this thread's queue for an empty POST) and takes a read buffer size only for a
// request under way, so the bound follows the start from this thread. What of the reply arrives before
// the bound (only while this thread is kept from running right after the start) is read ahead on top
// of it; from then on at most the bound plus that much waits at once. Never delivers any of the
// reply's events: they wait in this thread's queue for the handlers the caller connects next.
QNetworkReply* send(QNetworkAccessManager& network, const QNetworkRequest& request, const std::optional<QByteArray>& body,
                    qint64 readAhead);

// Called by send() with each reply right after its request was handed to Qt, before the caller
// connects its handlers; for a request without a body, also before its bound follows. For tests: the
// hook may hold the thread there, as a busy machine can, or watch the reply. Set it while no call
// runs; an empty hook takes it away.
using RequestStartHook = std::function<void(QNetworkReply& reply)>;
void setRequestStartHook(RequestStartHook hook);

// Called by send() with each reply as Qt made it, before the start hook; the reply it returns stands in
// for Qt's from then on (it takes Qt's over). For tests: a reply that behaves as Qt's does only in a
// rare order of events can be made to, every time. Set it while no call runs; an empty one takes it
// away.
using ReplyStandIn = std::function<QNetworkReply*(QNetworkReply* reply)>;
void setReplyStandIn(ReplyStandIn standIn);

// The media type of a "Content-Type" value: the part before any parameter, trimmed, lower case
// ("text/xml; charset=utf-8" gives "text/xml").
QString mediaType(const QByteArray& contentType);

// Whether a "Content-Type" value names a SOAP 1.1 reply: the media type is exactly "text/xml".
bool isSoapMediaType(const QByteArray& contentType);

// For an element: the text to show in place of its content, or std::nullopt to keep it. `text` is
// the element's whole text (CDATA sections included).
using Redaction = std::function<std::optional<QString>(const xmlNode* element, const QString& text)>;

// A document for the log, its secrets replaced as `redaction` decides, judged on the parsed tree so
// that CDATA sections, comments and entity references cannot hide a secret from it. Bytes that are
// not a well-formed document are never shown: only their size and the parser's complaint.
QString redactedDocument(const QByteArray& xml, const Redaction& redaction);

} // namespace HttpTransportRules

SOAP_RUNTIME_END_NAMESPACE
