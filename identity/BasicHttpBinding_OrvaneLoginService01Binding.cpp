/*
 * Runs login-service SOAP calls over HTTP to one service address, either blocking the caller or in
 * the background. Each call builds an operation object that sends its request through
 * sendHTTPCallUsingBody. A blocking call passes the binding itself as the operation's delegate. It
 * then spins a local event loop until operation() marks completion and quits that loop, and
 * returns the operation's response. Cookies added to the binding, its timeout and its logging flag
 * apply to every later request.
 */
#include "BasicHttpBinding_OrvaneLoginService01Binding.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

#include "BasicHttpBinding_OrvaneLoginService01BindingOperation.h"
#include "OrvaneLog.h"
#include "OrvaneLoginServiceSvc.h"
#include "UrlLoadingError.h"
#include "WireTrace.h"

namespace orvane {

BasicHttpBinding_OrvaneLoginService01Binding::BasicHttpBinding_OrvaneLoginService01Binding()
{
    // Both constructors run this; the address constructor gets it by delegating.
    OrvaneLoginServiceSvc::initialize();
}

BasicHttpBinding_OrvaneLoginService01Binding::BasicHttpBinding_OrvaneLoginService01Binding(const QString& address)
    : BasicHttpBinding_OrvaneLoginService01Binding()
{
    m_address = QUrl(address);
}

BasicHttpBinding_OrvaneLoginService01Binding::~BasicHttpBinding_OrvaneLoginService01Binding() = default;

void BasicHttpBinding_OrvaneLoginService01Binding::addCookie(const QNetworkCookie& cookie)
{
    m_cookies.append(cookie);
}

BasicHttpBinding_OrvaneLoginService01BindingResponse
BasicHttpBinding_OrvaneLoginService01Binding::performSynchronousOperation(
    BasicHttpBinding_OrvaneLoginService01BindingOperation& operation)
{
    // Cleared first, since the previous call left it set.
    m_synchronousOperationComplete = false;
    if (!QCoreApplication::instance()) {
        // Without an application object no event loop turns: the call could never end.
        qCWarning(lcOrvane) << "A login-service call needs a QCoreApplication; none exists, so the call is not made";
        // Returns at once with a Cancelled error in the URL-loading domain, without starting the
        // operation.
        BasicHttpBinding_OrvaneLoginService01BindingResponse response;
        response.error = OVError{QString::fromLatin1(UrlLoadingError::domain), UrlLoadingError::Cancelled,
                                 QStringLiteral("No application event loop to run the call")};
        return response;
    }
    QEventLoop loop;
    // The previous wait loop is saved and put back on return, so a call made while another call
    // waits hands m_waitLoop back to it.
    QEventLoop* const outerLoop = m_waitLoop;
    m_waitLoop = &loop;
    operation.start();
    // The operation may complete inside start() (a request that cannot be sent); otherwise the loop
    // turns until operation() reports completion.
    while (!m_synchronousOperationComplete)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_waitLoop = outerLoop;
    return operation.response();
}

void BasicHttpBinding_OrvaneLoginService01Binding::performAsynchronousOperation(
    BasicHttpBinding_OrvaneLoginService01BindingOperation* operation)
{
    // No pointer to the operation is kept here; only its m_deleteWhenComplete flag is set.
    operation->m_deleteWhenComplete = true;
    operation->start();
}

void BasicHttpBinding_OrvaneLoginService01Binding::operation(BasicHttpBinding_OrvaneLoginService01BindingOperation*,
                                                             const BasicHttpBinding_OrvaneLoginService01BindingResponse&)
{
    // Reached through the blocking calls, which pass the binding as the operation's delegate. The
    // response is ignored here; the caller reads it from the operation afterwards.
    m_synchronousOperationComplete = true;
    if (m_waitLoop)
        m_waitLoop->quit();
}

BasicHttpBinding_OrvaneLoginService01BindingResponse
BasicHttpBinding_OrvaneLoginService01Binding::GetAuthenticationRequirementsUsingParameters(
    const tns1_GetAuthenticationRequirementsRequest& parameters)
{
    BasicHttpBinding_OrvaneLoginService01Binding_GetAuthenticationRequirements operation(this, this, parameters);
    return performSynchronousOperation(operation);
}

void BasicHttpBinding_OrvaneLoginService01Binding::GetAuthenticationRequirementsAsyncUsingParameters(
    const tns1_GetAuthenticationRequirementsRequest& parameters,
    BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate)
{
    performAsynchronousOperation(
        new BasicHttpBinding_OrvaneLoginService01Binding_GetAuthenticationRequirements(this, delegate, parameters));
}

BasicHttpBinding_OrvaneLoginService01BindingResponse
BasicHttpBinding_OrvaneLoginService01Binding::AuthenticateUsingParameters(const tns1_OVAuthenticateRequest& parameters)
{
    BasicHttpBinding_OrvaneLoginService01Binding_Authenticate operation(this, this, parameters);
    return performSynchronousOperation(operation);
}

void BasicHttpBinding_OrvaneLoginService01Binding::AuthenticateAsyncUsingParameters(
    const tns1_OVAuthenticateRequest& parameters, BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate)
{
    performAsynchronousOperation(new BasicHttpBinding_OrvaneLoginService01Binding_Authenticate(this, delegate, parameters));
}

void BasicHttpBinding_OrvaneLoginService01Binding::sendHTTPCallUsingBody(
    const QString& body, const QString& soapAction, BasicHttpBinding_OrvaneLoginService01BindingOperation* operation)
{
    const QByteArray bodyBytes = body.toUtf8();

    QNetworkRequest request(m_address);
    // Every request goes to the network, and its reply is not stored in the cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!m_cookies.isEmpty())
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(m_cookies));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Orvane"));
    request.setRawHeader(QByteArrayLiteral("SOAPAction"), soapAction.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
    // Qt writes "Content-Length" (the body's length in bytes) and "Host" (the address's host and
    // port) itself.

    if (m_logXMLInOut) {
        QList<std::pair<QByteArray, QByteArray>> headers;
        for (const QByteArray& name : request.rawHeaderList())
            headers.append({name, request.rawHeader(name)});
        qCInfo(lcOrvane).noquote() << QStringLiteral("OutputHeaders:\n%1").arg(WireTrace::redactedHeaders(headers));
        qCInfo(lcOrvane).noquote() << QStringLiteral("OutputBody:\n%1").arg(WireTrace::redactedXml(bodyBytes));
    }

    // One network access manager per call, on the calling thread, owned by the operation: nothing
    // (connections, cookies, credentials) carries over to another call.
    auto* network = new QNetworkAccessManager(operation);
    // The operation receives the request, the body bytes, the default timeout and the logging
    // flag, along with the manager it owns.
    operation->attachConnection(network, request, bodyBytes, m_defaultTimeout, m_logXMLInOut);
}

} // namespace orvane
