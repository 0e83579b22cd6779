/*
 * Runs one SOAP call of the login service and turns its HTTP reply into a response for a delegate.
 * The binding hands the operation a network manager and request through attachConnection(); from
 * then on the operation holds the current reply, restarts an idle timer on progress, arms an
 * overall deadline, answers one authentication challenge and judges redirects itself. Reply events
 * pass through didReceiveResponse(), didReceiveData() and connectionFinished() to
 * connectionDidFinishLoading(), which reads the envelope's Body for the subclass's reply element
 * or a Fault. Every path ends in complete(), which m_completed guards so the delegate hears at
 * most once. The subclasses supply only main(), replyElementName() and readReplyElement().
 */
#include "BasicHttpBinding_OrvaneLoginService01BindingOperation.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslError>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "BasicHttpBinding_OrvaneLoginService01Binding.h"
#include "BasicHttpBinding_OrvaneLoginService01Binding_envelope.h"
#include "OrvaneLog.h"
#include "OrvaneRuntime.h"
#include "OrvaneLoginServiceSvc.h"
#include "UrlLoadingError.h"
#include "WireTrace.h"

namespace orvane {

namespace {

// Error domains for OVError: HTTP status or media-type failures, unparsable reply XML, and failed
// HTTP authentication.
constexpr char httpErrorDomain[] = "BasicHttpBinding_OrvaneLoginService01BindingResponseHTTP";
constexpr char xmlErrorDomain[] = "BasicHttpBinding_OrvaneLoginService01BindingResponseXML";
constexpr char authenticationErrorDomain[] = "Connection Authentication";

// The cookies that a reply's "Set-Cookie" fields set for `url`, checked as a cookie store would
// (domain and path must fit the address).
QList<QNetworkCookie> cookiesSetForUrl(const QNetworkReply* reply, const QUrl& url)
{
    // Qt parses the Set-Cookie fields; a throwaway jar applies its domain and path acceptance
    // rules, and only the cookies it would send back to `url` are returned, with nothing kept
    // between replies.
    const auto setCookies = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    QNetworkCookieJar jar;
    jar.setCookiesFromUrl(setCookies, url);
    return jar.cookiesForUrl(url);
}

} // namespace

BasicHttpBinding_OrvaneLoginService01BindingOperation::BasicHttpBinding_OrvaneLoginService01BindingOperation(
    BasicHttpBinding_OrvaneLoginService01Binding* binding,
    BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate)
    : m_binding(binding)
    , m_delegate(delegate)
{
}

BasicHttpBinding_OrvaneLoginService01BindingOperation::~BasicHttpBinding_OrvaneLoginService01BindingOperation()
{
    // Nothing may report to this operation once it is gone.
    if (m_urlConnection)
        m_urlConnection->disconnect(this);
    // The manager's authenticationRequired connection captures this operation too, so it is cut as
    // well.
    if (m_network)
        m_network->disconnect(this);
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::start()
{
    // Clears any error or body parts left from an earlier run before the subclass's main() sends.
    m_response = {};
    main();
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::sendRequest(const QString& bodyElementName,
                                                                        const OrvaneMessage* parameters,
                                                                        const QString& soapAction)
{
    BasicHttpBinding_OrvaneLoginService01Binding_envelope::Elements bodyElements;
    // With null parameters the Body is left empty; the envelope never gets header elements here.
    if (parameters)
        bodyElements.append({bodyElementName, parameters});
    const QString body =
        BasicHttpBinding_OrvaneLoginService01Binding_envelope::sharedInstance().serializedFormUsingHeaderElements({}, bodyElements);
    // m_binding is a QPointer: if the binding was destroyed, the call ends with the cancelled
    // error and nothing is sent.
    if (!m_binding) {
        fail(OVError{QString::fromLatin1(UrlLoadingError::domain), UrlLoadingError::Cancelled,
                     QStringLiteral("The binding of the operation no longer exists")});
        return;
    }
    m_binding->sendHTTPCallUsingBody(body, soapAction, this);
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::attachConnection(QNetworkAccessManager* network,
                                                                             const QNetworkRequest& request,
                                                                             const QByteArray& body,
                                                                             double timeoutSeconds, bool logXMLInOut)
{
    // The request is copied so its URL and redirect policy can be changed and reused for redirects
    // and logging.
    m_network = network;
    m_request = request;
    // Redirects are judged and followed by followRedirect(), never by Qt on its own.
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_body = body;
    m_logXMLInOut = logXMLInOut;

    // The idle time-out: restarted whenever the connection shows progress, as the URL-loading system
    // measures it. The deadline bounds the whole call, however steadily a server trickles.
    const auto timeOut = [this] {
        if (m_completed)
            return;
        // A reply that has finished is taken as it is, even when its end never reached
        // connectionFinished(): aborting it would do nothing, and the call would never end.
        if (m_urlConnection->isFinished()) {
            connectionFinished();
            return;
        }
        // Set before aborting so that, when the aborted reply finishes, connectionFinished() skips
        // redirects and reports the time-out instead of Qt's abort text.
        m_timedOut = true;
        m_urlConnection->abort();
    };
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    // Example: 30 seconds gives a 30000 ms idle interval and a 300000 ms deadline with factor 10;
    // zero or negative seconds clamp to 1 ms, and huge values to INT_MAX ms so the int cast cannot
    // overflow.
    const double milliseconds = std::ceil(timeoutSeconds * 1000.0);
    m_idleTimer->setInterval(static_cast<int>(std::clamp(milliseconds, 1.0, static_cast<double>(INT_MAX))));
    connect(m_idleTimer, &QTimer::timeout, this, timeOut);
    // The deadline is started once and never restarted, so redirects and steady progress share one
    // bound.
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, timeOut);
    deadline->start(static_cast<int>(std::clamp(milliseconds * BasicHttpBinding_OrvaneLoginService01Binding::callDeadlineFactor,
                                                1.0, static_cast<double>(INT_MAX))));

    // The manager reports challenges for every reply it carries; only the current reply's are
    // answered, so a reply dropped after a redirect is ignored.
    connect(network, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply* challenged, QAuthenticator* authenticator) {
                if (challenged == m_urlConnection)
                    didReceiveAuthenticationChallenge(authenticator);
            });
    // The first request carries the body; whether a redirect resends it is decided by
    // followRedirect().
    sendRequest(m_request, true);
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::sendRequest(const QNetworkRequest& request, bool withBody)
{
    if (QNetworkReply* previous = std::exchange(m_urlConnection, nullptr)) {
        // Disconnected before deleteLater so late signals of the dropped reply cannot reach this
        // operation or touch the new state.
        previous->disconnect(this);
        previous->deleteLater();
    }
    // Nothing of the reply reaches this thread before the handlers below are connected: its events
    // wait in this thread's queue until control returns to the event loop.
    QNetworkReply* reply = HttpTransportRules::send(*m_network, request, withBody ? std::optional(m_body) : std::nullopt,
                                                    BasicHttpBinding_OrvaneLoginService01Binding::maximumReplySize);
    m_urlConnection = reply;
    // The timer is the connections' context object, so they vanish with it; upload, download and
    // header arrival each count as progress.
    const auto restartIdleTimer = [timer = m_idleTimer] { timer->start(); };
    connect(reply, &QNetworkReply::uploadProgress, m_idleTimer, restartIdleTimer);
    connect(reply, &QNetworkReply::downloadProgress, m_idleTimer, restartIdleTimer);
    connect(reply, &QNetworkReply::metaDataChanged, m_idleTimer, restartIdleTimer);
    // Started for every request, so each redirect hop gets the full idle interval.
    m_idleTimer->start();

    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Certificate problems are never ignored: the handshake fails and the call with it.
        m_certificateRejected = true;
        // The flag lets codeForNetworkError() report a certificate failure rather than a generic
        // transport error.
        for (const QSslError& error : errors)
            qCWarning(lcOrvane).noquote() << "TLS error on the login service connection:" << error.errorString();
    });
    // metaDataChanged can fire more than once; didReceiveResponse() acts only on the first with a
    // non-redirect status.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { didReceiveResponse(); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        // readAll() drains Qt's buffer, so connectionFinished() later reads only what remains.
        if (!m_completed)
            didReceiveData(reply->readAll());
    });
    connect(reply, &QNetworkReply::finished, this, [this] { connectionFinished(); });
}

bool BasicHttpBinding_OrvaneLoginService01BindingOperation::followRedirect()
{
    // The judgement sees the reply, the original request and the redirect count so far.
    const HttpTransportRules::Redirect redirect = HttpTransportRules::judgeRedirect(*m_urlConnection, m_request, m_redirects);
    switch (redirect.kind) {
    case HttpTransportRules::Redirect::None:
        return false;
    // A redirect outside the address's origin is logged and ends the call with the
    // too-many-redirects code but the refusal's own text.
    case HttpTransportRules::Redirect::Refused:
        qCWarning(lcOrvane).noquote() << redirect.refusal;
        fail(UrlLoadingError::error(UrlLoadingError::HTTPTooManyRedirects, redirect.refusal));
        return true;
    case HttpTransportRules::Redirect::TooMany:
        fail(UrlLoadingError::error(UrlLoadingError::HTTPTooManyRedirects,
                                    UrlLoadingError::Table::descriptionForCode(UrlLoadingError::HTTPTooManyRedirects)));
        return true;
    case HttpTransportRules::Redirect::Follow:
        // The redirect's own body and header state are dropped so the next hop's reply is read as
        // if it were the first.
        m_responseData.clear();
        m_responseSeen = false;
        sendRequest(redirect.next, redirect.withBody);
        return true;
    }
    // Reached only for a kind outside the enum; the reply is then treated as final.
    return false;
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::didReceiveAuthenticationChallenge(QAuthenticator* authenticator)
{
    if (m_completed)
        return;
    // The first challenge is answered once with the binding's credentials (kept for this call only);
    // a second one means they failed. Without credentials there is nothing to answer with.
    const QString user = m_binding ? m_binding->authUsername() : QString();
    // Example: credentials sent once and challenged again means m_challengedBefore is true, so the
    // call fails with code 0; an empty username or a destroyed binding fails at the first
    // challenge.
    if (m_challengedBefore || user.isEmpty()) {
        fail(OVError{QString::fromLatin1(authenticationErrorDomain), 0, QStringLiteral("Authentication Error")});
        return;
    }
    m_challengedBefore = true;
    authenticator->setUser(user);
    // m_binding is not null here, since a non-empty user could only come from it.
    authenticator->setPassword(m_binding->authPassword());
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::didReceiveResponse()
{
    if (m_completed || m_responseSeen || !m_urlConnection)
        return;
    const QVariant statusAttribute = m_urlConnection->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status yet: the response is judged on a later metaDataChanged or in
    // connectionFinished().
    if (!statusAttribute.isValid())
        return;
    // A redirect is not the response; it is judged when its reply ends.
    const int code = statusAttribute.toInt();
    // A redirect status with a target is left to followRedirect(); a 302 without a target is taken
    // as the final response.
    if ((code == 301 || code == 302 || code == 303 || code == 307 || code == 308)
        && m_urlConnection->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    m_responseSeen = true;
    const int status = statusAttribute.toInt();

    if (m_logXMLInOut) {
        qCInfo(lcOrvane).noquote() << QStringLiteral("ResponseStatus: %1\n").arg(status);
        qCInfo(lcOrvane).noquote()
            << QStringLiteral("ResponseHeaders:\n%1").arg(WireTrace::redactedHeaders(m_urlConnection->rawHeaderPairs()));
    }

    // The binding's cookie list is replaced, not merged, by the cookies this reply sets for the
    // binding's address.
    if (m_binding)
        m_binding->setCookies(cookiesSetForUrl(m_urlConnection, m_binding->address()));

    const QByteArray contentType = m_urlConnection->rawHeader("Content-Type");
    const QString mimeType = HttpTransportRules::mediaType(contentType);
    // Example: status 200 with text/html fails with code 1 naming the type; 404 with text/html
    // fails with code 404 and the status text; a SOAP fault with status 500 and a SOAP type
    // passes.
    if (!HttpTransportRules::isSoapMediaType(contentType)) {
        if (status < 400) {
            fail(OVError{QString::fromLatin1(httpErrorDomain), 1,
                         QStringLiteral("Unexpected response MIME type to SOAP call:%1").arg(mimeType)});
        } else {
            fail(OVError{QString::fromLatin1(httpErrorDomain), status,
                         UrlLoadingError::localizedStringForStatusCode(status)});
        }
        return;
    }
    // A missing or unparsable Content-Length reads as 0, so only an announced size over the limit
    // fails here; the rest is checked as data arrives.
    const qint64 length = m_urlConnection->rawHeader("Content-Length").toLongLong();
    exceedsMaximumReplySize(length);
}

bool BasicHttpBinding_OrvaneLoginService01BindingOperation::exceedsMaximumReplySize(qint64 size)
{
    // Exactly 1048576 bytes is still accepted.
    if (size <= BasicHttpBinding_OrvaneLoginService01Binding::maximumReplySize)
        return false;
    qCWarning(lcOrvane).noquote() << "The reply of the login service at" << HttpTransportRules::origin(m_request.url())
                                  << "exceeds" << BasicHttpBinding_OrvaneLoginService01Binding::maximumReplySize
                                  << "bytes; the call is ended";
    // Releases the buffer's memory, not only its contents.
    m_responseData = QByteArray();
    fail(UrlLoadingError::error(UrlLoadingError::DataLengthExceedsMaximum,
                                UrlLoadingError::Table::descriptionForCode(UrlLoadingError::DataLengthExceedsMaximum)));
    return true;
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::didReceiveData(const QByteArray& data)
{
    // Checked before appending, so the buffer never exceeds the limit: 1048000 held plus 1000 new
    // is 1049000 > 1048576, so the call fails and the chunk is discarded.
    if (m_completed || exceedsMaximumReplySize(qint64(m_responseData.size()) + data.size()))
        return;
    m_responseData.append(data);
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::didFailWithError(const OVError& error)
{
    if (m_completed)
        return;
    if (m_logXMLInOut)
        qCInfo(lcOrvane).noquote() << QStringLiteral("ResponseError:\n%1").arg(error.toString());
    // An error replaces any body parts, so a response never carries both.
    m_response.error = error;
    m_response.bodyParts.clear();
    complete();
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::connectionFinished()
{
    if (m_completed || !m_urlConnection)
        return;
    // An aborted (timed-out) reply is never followed, even when it looked like a redirect.
    if (!m_timedOut && followRedirect())
        return;
    // A reply that finished without a usable earlier metaDataChanged is judged here, so the
    // media-type and size checks still run.
    if (!m_responseSeen)
        didReceiveResponse();
    // didReceiveResponse() may itself have failed the call.
    if (m_completed)
        return;
    // Only a whole reply is read: Qt's errors for statuses of 400 and above leave it whole, so that a
    // SOAP fault sent with status 500 is read, but one that broke off after its headers is not.
    const QNetworkReply::NetworkError failure =
        HttpTransportRules::transportFailure(*m_urlConnection, m_responseData.size());
    if (failure != QNetworkReply::NoError) {
        // The time-out and certificate flags steer which loading-error code the transport failure
        // maps to.
        const int code = UrlLoadingError::codeForNetworkError(failure, m_timedOut, m_certificateRejected);
        // Qt's own text, unless the failure is ours: the time-out, or a body shorter than announced.
        const bool qtsFailure = failure == m_urlConnection->error() && !m_timedOut;
        didFailWithError(UrlLoadingError::error(
            code, qtsFailure ? m_urlConnection->errorString() : UrlLoadingError::Table::descriptionForCode(code)));
        return;
    }
    // The bytes not yet drained by readyRead pass the same size check.
    didReceiveData(m_urlConnection->readAll());
    if (m_completed)
        return;
    connectionDidFinishLoading();
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::connectionDidFinishLoading()
{
    if (m_completed)
        return;
    if (m_logXMLInOut)
        qCInfo(lcOrvane).noquote() << QStringLiteral("ResponseBody:\n%1").arg(WireTrace::redactedXml(m_responseData));
    // An empty body completes with neither error nor body parts.
    if (m_responseData.isEmpty()) {
        complete();
        return;
    }
    const SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(m_responseData);
    if (!doc) {
        m_response.error = OVError{QString::fromLatin1(xmlErrorDomain), 1, QStringLiteral("Errors while parsing returned XML")};
        complete();
        return;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const QString replyName = replyElementName();
    // Every element named Body under the root is read, in any namespace; each one replaces the
    // parts of the one before.
    for (const xmlNode* body = root ? root->children : nullptr; body; body = body->next) {
        if (body->type != XML_ELEMENT_NODE || SoapRuntime::localName(body) != u"Body")
            continue;
        QList<OrvaneBodyPart> parts;
        const xmlChar* bodyPrefix = body->ns ? body->ns->prefix : nullptr;
        for (const xmlNode* child = body->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            const QString name = SoapRuntime::localName(child);
            // The reply element matches by local name only; a Fault counts only when its namespace
            // prefix equals the Body's.
            if (name == replyName) {
                parts.append(readReplyElement(child));
            } else if (name == u"Fault" && child->ns && body->ns && xmlStrEqual(child->ns->prefix, bodyPrefix)) {
                parts.append(OVSOAPFault::deserializeNode(child));
            }
        }
        m_response.bodyParts = parts;
    }
    // A Body holding neither element completes with no parts and no error.
    complete();
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::fail(const OVError& error)
{
    didFailWithError(error);
    // The connection is cancelled by cutting it off from this operation: it is torn down when the
    // operation (which owns it) goes. Aborting it from inside its own signal handlers would make Qt
    // report a second error for the same reply.
    if (m_urlConnection)
        m_urlConnection->disconnect(this);
    if (m_network)
        m_network->disconnect(this);
}

void BasicHttpBinding_OrvaneLoginService01BindingOperation::complete()
{
    // complete() can be reached from several paths (fail, time-out, finish); only the first
    // counts.
    if (m_completed)
        return;
    m_completed = true;
    // The delegate hears before any deletion is scheduled; deleteLater() keeps this object alive
    // until control returns to the event loop, so callers further up the stack can still read it.
    if (m_delegate)
        m_delegate->operation(this, m_response);
    if (m_deleteWhenComplete)
        deleteLater();
}

// GetAuthenticationRequirements

BasicHttpBinding_OrvaneLoginService01Binding_GetAuthenticationRequirements::
    BasicHttpBinding_OrvaneLoginService01Binding_GetAuthenticationRequirements(
        BasicHttpBinding_OrvaneLoginService01Binding* binding,
        BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate,
        const tns1_GetAuthenticationRequirementsRequest& parameters)
    : BasicHttpBinding_OrvaneLoginService01BindingOperation(binding, delegate)
    , m_parameters(parameters)
{
}

void BasicHttpBinding_OrvaneLoginService01Binding_GetAuthenticationRequirements::main()
{
    // The two operations differ only in body element, parameter type, SOAP action and reply
    // element.
    sendRequest(QStringLiteral("GetAuthenticationRequirementsRequest"), &m_parameters,
                OrvaneLoginServiceSvc::getAuthenticationRequirementsAction());
}

QString BasicHttpBinding_OrvaneLoginService01Binding_GetAuthenticationRequirements::replyElementName() const
{
    return QStringLiteral("GetAuthenticationRequirementsResponse");
}

OrvaneBodyPart BasicHttpBinding_OrvaneLoginService01Binding_GetAuthenticationRequirements::readReplyElement(
    const xmlNode* element) const
{
    // The body part comes from the message type's own deserializer for the matched element.
    return tns1_GetAuthenticationRequirementsResponse::deserializeNode(element);
}

// Authenticate

BasicHttpBinding_OrvaneLoginService01Binding_Authenticate::BasicHttpBinding_OrvaneLoginService01Binding_Authenticate(
    BasicHttpBinding_OrvaneLoginService01Binding* binding,
    BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate, const tns1_OVAuthenticateRequest& parameters)
    : BasicHttpBinding_OrvaneLoginService01BindingOperation(binding, delegate)
    , m_parameters(parameters)
{
}

void BasicHttpBinding_OrvaneLoginService01Binding_Authenticate::main()
{
    sendRequest(QStringLiteral("AuthenticateRequest"), &m_parameters, OrvaneLoginServiceSvc::authenticateAction());
}

QString BasicHttpBinding_OrvaneLoginService01Binding_Authenticate::replyElementName() const
{
    return QStringLiteral("AuthenticateResponse");
}

OrvaneBodyPart BasicHttpBinding_OrvaneLoginService01Binding_Authenticate::readReplyElement(const xmlNode* element) const
{
    return tns1_OVAuthenticateResponse::deserializeNode(element);
}

} // namespace orvane
