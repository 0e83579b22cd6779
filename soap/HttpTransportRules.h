#pragma once

#include "SoapRuntimeNamespace.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <libxml/tree.h>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

SOAP_RUNTIME_BEGIN_NAMESPACE

// Rules that both web-service transports (the program's binding and the identity library's) apply to
// what a server sends back: which redirects may be followed, which replies count as SOAP, and how a
// reply is traced without its secrets. Stateless and thread-safe.
namespace HttpTransportRules {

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
