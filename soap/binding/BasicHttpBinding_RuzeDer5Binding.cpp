/*
 * Sends SOAP requests for one service binding and runs each request as an operation object.
 * Synchronous calls spin a local event loop until operation() reports that operation's completion;
 * asynchronous calls leave the operation to keep itself alive. sendHTTPCall builds the request
 * from the binding's address, cookies, headers, timeout and size limit and opens it on the calling
 * thread's own QNetworkAccessManager. Managers sit in a per-thread table shared with
 * thread-finished handlers. A credentials generation, checked on each call, drops restored SSL
 * credentials and clears the managers' access caches when the credentials change.
 */
#include "BasicHttpBinding_RuzeDer5Binding.h"

#include "BasicHttpBinding_RuzeDer5BindingOperations.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BasicSSLCredentialsManager.h"
#include "ReplyRecordTaker.h"
#include "RuzeDerServerSvc.h"
#include "SOAPSigner.h"
#include "SoapSessionContext.h"
#include "SoapTrace.h"

#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>

// Held by shared_ptr so that thread-finished handlers, which keep only a weak_ptr, reach the table
// while the binding lives and skip it once the binding is gone. The mutex guards the managers
// because calls and thread exits can come from any thread.
struct BasicHttpBinding_RuzeDer5Binding::NetworkTable {
    QMutex mutex;
    QHash<QThread*, QNetworkAccessManager*> managers;
};

// Records the credentials generation at construction, so the first sendHTTPCall sees a change only
// if the credentials change after this point.
BasicHttpBinding_RuzeDer5Binding::BasicHttpBinding_RuzeDer5Binding()
    : m_networks(std::make_shared<NetworkTable>())
{
    RuzeDerServerSvc::initialize();
    m_credentialsGeneration = SoapSessionContext::current().credentialsGeneration();
}

BasicHttpBinding_RuzeDer5Binding::BasicHttpBinding_RuzeDer5Binding(const QString& serviceURL)
    : BasicHttpBinding_RuzeDer5Binding()
{
    // "N/A" marks a service URL with no known site, and a site with an empty Username gets
    // "unknown".
    QString user = QStringLiteral("N/A");
    if (const std::optional<QVariantMap> site = SoapSessionContext::current().siteForServiceURL(serviceURL)) {
        user = site->value(QStringLiteral("Username")).toString();
        if (user.isEmpty())
            user = QStringLiteral("unknown");
    }
    // The user name is free text: percent-encoded so that it cannot change the query.
    const QString text = QStringLiteral("%1?Client=VezEdovaMac&Version=%2&Username=%3")
                             .arg(serviceURL, QLatin1String(kClientVersion),
                                  QString::fromLatin1(QUrl::toPercentEncoding(user)));
    m_address = QUrl(text);
}

BasicHttpBinding_RuzeDer5Binding::~BasicHttpBinding_RuzeDer5Binding()
{
    // The managers are swapped out under the lock and deleted after the lock is released, so no
    // QObject destructor runs while the table is locked.
    QHash<QThread*, QNetworkAccessManager*> managers;
    {
        QMutexLocker locker(&m_networks->mutex);
        managers.swap(m_networks->managers);
    }
    // Each manager goes on its own thread; this one's at once.
    for (auto it = managers.cbegin(); it != managers.cend(); ++it) {
        // A QObject is deleted on the thread it lives in; deleteLater queues the deletion to the
        // owning thread's event loop.
        if (it.key() == QThread::currentThread())
            delete it.value();
        else
            it.value()->deleteLater();
    }
}

QNetworkAccessManager* BasicHttpBinding_RuzeDer5Binding::networkForCurrentThread()
{
    QThread* const thread = QThread::currentThread();
    QMutexLocker locker(&m_networks->mutex);
    // value() gives nullptr for a thread not seen before, so each thread gets its own manager on
    // first use.
    if (QNetworkAccessManager* manager = m_networks->managers.value(thread))
        return manager;
    auto* manager = new QNetworkAccessManager;
    m_networks->managers.insert(thread, manager);
    // A thread that ends takes its manager with it; the binding may be gone by then.
    QObject::connect(thread, &QThread::finished, manager,
                     [table = std::weak_ptr<NetworkTable>(m_networks), thread, manager] {
                         // lock() fails once the binding and its table are gone; the manager is
                         // then deleted without touching the table.
                         if (const std::shared_ptr<NetworkTable> networks = table.lock()) {
                             QMutexLocker tableLocker(&networks->mutex);
                             networks->managers.remove(thread);
                         }
                         delete manager;
                     },
                     Qt::DirectConnection);
    return manager;
}

void BasicHttpBinding_RuzeDer5Binding::clearCachedCredentials()
{
    QMutexLocker locker(&m_networks->mutex);
    // Runs under the table lock. Managers on other threads get the call queued to their own event
    // loop, so each clearAccessCache runs on its manager's thread.
    for (auto it = m_networks->managers.cbegin(); it != m_networks->managers.cend(); ++it) {
        QNetworkAccessManager* manager = it.value();
        if (it.key() == QThread::currentThread())
            manager->clearAccessCache();
        else
            QMetaObject::invokeMethod(manager, [manager] { manager->clearAccessCache(); }, Qt::QueuedConnection);
    }
}

void BasicHttpBinding_RuzeDer5Binding::setSslManager(std::shared_ptr<BasicSSLCredentialsManager> manager)
{
    // Every explicit set clears the restored mark, so only setRestoredSslManager, which sets the
    // mark afterwards, leaves a manager that a credentials change will drop.
    m_sslManagerRestored = false;
    if (manager == m_sslManager)
        return;
    const bool hadCredentials = m_sslManager != nullptr;
    m_sslManager = std::move(manager);
    // Caches are cleared only when a previous manager is replaced or removed with nullptr; setting
    // the first manager clears nothing.
    if (hadCredentials)
        clearCachedCredentials();
}

void BasicHttpBinding_RuzeDer5Binding::setRestoredSslManager(std::shared_ptr<BasicSSLCredentialsManager> manager)
{
    setSslManager(std::move(manager));
    m_sslManagerRestored = true;
}

void BasicHttpBinding_RuzeDer5Binding::addCookie(const QNetworkCookie& cookie)
{
    // Cookies with an empty name are dropped; duplicates are kept, and every stored cookie goes
    // with each request.
    if (!cookie.name().isEmpty())
        m_cookies.append(cookie);
}

BasicHttpBinding_RuzeDer5Binding::Response BasicHttpBinding_RuzeDer5Binding::performSynchronousOperation(
    const std::shared_ptr<BasicHttpBinding_RuzeDer5BindingOperation>& operation)
{
    m_synchronousOperationComplete = false;
    QEventLoop loop;
    // Each synchronous call keeps its own wait record in this stack frame. operation() marks and
    // quits only the matching record, so nested calls started by timers each end their own loop.
    SyncWait wait { operation.get(), &loop, false };
    m_syncWaits.append(&wait);
    // The taker in scope serves this call, and none that a timer starts while it waits.
    operation->setRecordTaker(ReplyRecordTaker::current());
    {
        const ReplyRecordTaker::Scope none(nullptr);
        operation->start();
        // The operation can finish inside start(), and quitting a loop that is not yet running has
        // no effect. exec is therefore skipped when done is already set, since it would otherwise
        // never return.
        if (!wait.done)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The wait record lives in this stack frame, so it is unregistered before the function
    // returns. The response is read before the connection is released.
    m_syncWaits.removeOne(&wait);
    operation->setRecordTaker(nullptr);
    const Response response = operation->response();
    operation->releaseConnection();
    return response;
}

void BasicHttpBinding_RuzeDer5Binding::performAsynchronousOperation(
    const std::shared_ptr<BasicHttpBinding_RuzeDer5BindingOperation>& operation)
{
    // Nothing here holds the operation after return, so it keeps itself alive until it completes.
    operation->retainUntilCompleted();
    operation->start();
}

void BasicHttpBinding_RuzeDer5Binding::operation(BasicHttpBinding_RuzeDer5BindingOperation* operation, const Response&)
{
    // Any completion sets the flag, but loops are ended only by matching the operation pointer.
    m_synchronousOperationComplete = true;
    // Timers may start another call on this binding while one waits; each wait ends with its own operation.
    for (SyncWait* wait : std::as_const(m_syncWaits)) {
        if (wait->operation == operation) {
            wait->done = true;
            wait->loop->quit();
        }
    }
}

void BasicHttpBinding_RuzeDer5Binding::sendHTTPCallUsingBody(const QString& envelope, const QString& soapAction,
                                                             BasicHttpBinding_RuzeDer5BindingOperation* operation)
{
    // Only a null QString fails the operation without sending a request; an empty envelope is
    // still sent.
    if (envelope.isNull()) {
        failNullRequest(operation);
        return;
    }
    sendHTTPCall(envelope.toUtf8(), soapAction, operation);
}

void BasicHttpBinding_RuzeDer5Binding::sendHTTPCallUsingBody(const QByteArray& envelope, const QString& soapAction,
                                                             BasicHttpBinding_RuzeDer5BindingOperation* operation)
{
    if (envelope.isNull()) {
        failNullRequest(operation);
        return;
    }
    sendHTTPCall(envelope, soapAction, operation);
}

void BasicHttpBinding_RuzeDer5Binding::failNullRequest(BasicHttpBinding_RuzeDer5BindingOperation* operation)
{
    // Reported as an error in the operation's null-request domain, with code 0 and an empty
    // description.
    operation->connectionDidFailWithError(
        Error(QString::fromLatin1(BasicHttpBinding_RuzeDer5BindingOperation::kNullRequestDomain), 0, QString()));
}

void BasicHttpBinding_RuzeDer5Binding::sendHTTPCall(const QByteArray& body, const QString& soapAction,
                                                    BasicHttpBinding_RuzeDer5BindingOperation* operation)
{
    // Stored or domain credentials changed since the last call: what was cached or restored from the
    // old ones must not answer the next challenge.
    const quint64 generation = SoapSessionContext::current().credentialsGeneration();
    // For example, if the context's generation moves from 3 to 4, the next call stores 4, drops an
    // SSL manager that was restored but keeps one set explicitly, and clears every manager's
    // access cache.
    if (generation != m_credentialsGeneration) {
        m_credentialsGeneration = generation;
        if (m_sslManagerRestored) {
            m_sslManager.reset();
            m_sslManagerRestored = false;
        }
        clearCachedCredentials();
    }
    QNetworkRequest request(m_address);
    // Each SOAP call goes to the network, and no reply is stored in the HTTP cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!m_cookies.isEmpty())
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(m_cookies));
    request.setRawHeader("User-Agent", "ZerAvoz");
    request.setRawHeader("SOAPAction", soapAction.toUtf8());
    // The header value is MIMEType() followed by the charset, converted to Latin-1.
    request.setRawHeader("Content-Type", (MIMEType() + QStringLiteral("; charset=utf-8")).toLatin1());
    // "Content-Length" and "Host" (with the port) are the HTTP stack's to set.
    for (auto it = m_customHeaders.cbegin(); it != m_customHeaders.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    // Headers are read back from the finished request, so the log includes custom headers too.
    // Both headers and body pass through SoapTrace's redaction before they are logged.
    if (m_logXMLInOut) {
        QList<std::pair<QByteArray, QByteArray>> headers;
        for (const QByteArray& name : request.rawHeaderList())
            headers.append({ name, request.rawHeader(name) });
        qCInfo(lcSoapBinding).noquote() << "OutputHeaders:\n" << SoapTrace::redactedHeaders(headers);
        qCInfo(lcSoapBinding).noquote() << "OutputBody:\n" << SoapTrace::redactedXml(body);
    }
    // The manager belongs to the calling thread, so the reply is handled on the thread that sent
    // the request. The timeout and the reply size limit go with each call.
    operation->openConnection(networkForCurrentThread(), request, body, m_timeout, m_maximumReplySize);
}

template <class Op, class Request>
BasicHttpBinding_RuzeDer5Binding::Response BasicHttpBinding_RuzeDer5Binding::callSynchronously(
    std::shared_ptr<Request> parameters, const QString& assemblyVersion, const QString& fileVersion,
    const QString& ticket)
{
    // The binding fills both the binding slot and the delegate slot, which holds the delegate in
    // the asynchronous form, so its operation() learns of completion. shared_from_this requires
    // the binding to be owned by a std::shared_ptr.
    return performSynchronousOperation(std::make_shared<Op>(shared_from_this(), shared_from_this(),
                                                            std::move(parameters), assemblyVersion, fileVersion, ticket));
}

template <class Op, class Request>
void BasicHttpBinding_RuzeDer5Binding::callAsynchronously(std::shared_ptr<Request> parameters,
                                                          const QString& assemblyVersion, const QString& fileVersion,
                                                          const QString& ticket, Delegate delegate)
{
    performAsynchronousOperation(std::make_shared<Op>(shared_from_this(), std::move(delegate), std::move(parameters),
                                                      assemblyVersion, fileVersion, ticket));
}

BasicHttpBinding_RuzeDer5Binding::Response BasicHttpBinding_RuzeDer5Binding::AuthenticateImplicitUsing()
{
    // Takes no request and no header values, unlike the entries below.
    return performSynchronousOperation(
        std::make_shared<BasicHttpBinding_RuzeDer5Binding_AuthenticateImplicit>(shared_from_this(), shared_from_this()));
}

void BasicHttpBinding_RuzeDer5Binding::AuthenticateImplicitAsyncUsingDelegate(Delegate delegate)
{
    performAsynchronousOperation(
        std::make_shared<BasicHttpBinding_RuzeDer5Binding_AuthenticateImplicit>(shared_from_this(), std::move(delegate)));
}

BasicHttpBinding_RuzeDer5Binding::Response
BasicHttpBinding_RuzeDer5Binding::AuthenticateUsingParameters(std::shared_ptr<tns1_Authenticate> parameters)
{
    // Takes only the request, without the three header values that the macro-made entries pass.
    return performSynchronousOperation(std::make_shared<BasicHttpBinding_RuzeDer5Binding_Authenticate>(
        shared_from_this(), shared_from_this(), std::move(parameters)));
}

void BasicHttpBinding_RuzeDer5Binding::AuthenticateAsyncUsingParameters(std::shared_ptr<tns1_Authenticate> parameters,
                                                                        Delegate delegate)
{
    performAsynchronousOperation(std::make_shared<BasicHttpBinding_RuzeDer5Binding_Authenticate>(
        shared_from_this(), std::move(delegate), std::move(parameters)));
}

// The entries of the operations with the three header values: a synchronous one and its twin.
#define VELMORA_RUZEDER_ENTRIES(Operation, OperationClass, RequestClass)                                        \
    BasicHttpBinding_RuzeDer5Binding::Response BasicHttpBinding_RuzeDer5Binding::Operation##UsingParameters(      \
        std::shared_ptr<RequestClass> parameters, const QString& AssemblyVersion, const QString& FileVersion,     \
        const QString& Ticket)                                                                                   \
    {                                                                                                            \
        return callSynchronously<OperationClass>(std::move(parameters), AssemblyVersion, FileVersion, Ticket);   \
    }                                                                                                            \
    void BasicHttpBinding_RuzeDer5Binding::Operation##AsyncUsingParameters(                                      \
        std::shared_ptr<RequestClass> parameters, const QString& AssemblyVersion, const QString& FileVersion,     \
        const QString& Ticket, Delegate delegate)                                                                \
    {                                                                                                            \
        callAsynchronously<OperationClass>(std::move(parameters), AssemblyVersion, FileVersion, Ticket,          \
                                           std::move(delegate));                                                 \
    }

// Each line expands to the synchronous and asynchronous entries of one operation. The last three
// use operation classes of the RuzeDer6 binding with their own request types.
VELMORA_RUZEDER_ENTRIES(Hello, BasicHttpBinding_RuzeDer5Binding_Hello, tns1_Hello)
VELMORA_RUZEDER_ENTRIES(GetDocumentInfo, BasicHttpBinding_RuzeDer5Binding_GetDocumentInfo, tns1_GetDocumentInfo)
VELMORA_RUZEDER_ENTRIES(BeginReadStream, BasicHttpBinding_RuzeDer5Binding_BeginReadStream, tns1_BeginReadStream)
VELMORA_RUZEDER_ENTRIES(ReadStreamPart, BasicHttpBinding_RuzeDer5Binding_ReadStreamPart, tns1_ReadStreamPart)
VELMORA_RUZEDER_ENTRIES(EndReadStream, BasicHttpBinding_RuzeDer5Binding_EndReadStream, tns1_EndReadStream)
VELMORA_RUZEDER_ENTRIES(BeginWriteStream, BasicHttpBinding_RuzeDer5Binding_BeginWriteStream, tns1_BeginWriteStream)
VELMORA_RUZEDER_ENTRIES(WriteStreamPart, BasicHttpBinding_RuzeDer5Binding_WriteStreamPart, tns1_WriteStreamPart)
VELMORA_RUZEDER_ENTRIES(EndWriteStream, BasicHttpBinding_RuzeDer5Binding_EndWriteStream, tns1_EndWriteStream)
VELMORA_RUZEDER_ENTRIES(GetSystemInfo, BasicHttpBinding_RuzeDer5Binding_GetSystemInfo, tns1_GetSystemInfo)
VELMORA_RUZEDER_ENTRIES(GetAlarms, BasicHttpBinding_RuzeDer5Binding_GetAlarms, tns1_GetAlarms)
VELMORA_RUZEDER_ENTRIES(GetAppointmentSyncDateRange, BasicHttpBinding_RuzeDer5Binding_GetAppointmentSyncDateRange,
                        tns1_GetAppointmentSyncDateRange)
VELMORA_RUZEDER_ENTRIES(GetAppointmentsInDateRange, BasicHttpBinding_RuzeDer5Binding_GetAppointmentsInDateRange,
                        tns1_GetAppointmentsInDateRange)
VELMORA_RUZEDER_ENTRIES(GetSelections, BasicHttpBinding_RuzeDer5Binding_GetSelections, tns1_GetSelections)
VELMORA_RUZEDER_ENTRIES(GetSelectionPersonMembers, BasicHttpBinding_RuzeDer5Binding_GetSelectionPersonMembers,
                        tns1_GetSelectionPersonMembers)
VELMORA_RUZEDER_ENTRIES(GetPersonPicture, BasicHttpBinding_RuzeDer5Binding_GetPersonPicture, tns1_GetPersonPicture)
VELMORA_RUZEDER_ENTRIES(UploadImportData, BasicHttpBinding_RuzeDer5Binding_UploadImportData, tns1_UploadImportData)
VELMORA_RUZEDER_ENTRIES(BeginReadTemplateStream, BasicHttpBinding_RuzeDer5Binding_BeginReadTemplateStream,
                        tns1_BeginReadTemplateStream)
VELMORA_RUZEDER_ENTRIES(ReadTemplateStreamPart, BasicHttpBinding_RuzeDer5Binding_ReadTemplateStreamPart,
                        tns1_ReadTemplateStreamPart)
VELMORA_RUZEDER_ENTRIES(EndReadTemplateStream, BasicHttpBinding_RuzeDer5Binding_EndReadTemplateStream,
                        tns1_EndReadTemplateStream)
VELMORA_RUZEDER_ENTRIES(BeginWriteTemplateStream, BasicHttpBinding_RuzeDer5Binding_BeginWriteTemplateStream,
                        tns1_BeginWriteTemplateStream)
VELMORA_RUZEDER_ENTRIES(WriteTemplateStreamPart, BasicHttpBinding_RuzeDer5Binding_WriteTemplateStreamPart,
                        tns1_WriteTemplateStreamPart)
VELMORA_RUZEDER_ENTRIES(EndWriteTemplateStream, BasicHttpBinding_RuzeDer5Binding_EndWriteTemplateStream,
                        tns1_EndWriteTemplateStream)
VELMORA_RUZEDER_ENTRIES(GetCheckoutStatus, BasicHttpBinding_RuzeDer6Binding_GetCheckoutStatus,
                        RuzeDerServerSvc_GetCheckoutStatusRequest)
VELMORA_RUZEDER_ENTRIES(CheckoutDocument, BasicHttpBinding_RuzeDer6Binding_CheckoutDocument,
                        RuzeDerServerSvc_CheckoutDocumentRequest)
VELMORA_RUZEDER_ENTRIES(CheckinDocument, BasicHttpBinding_RuzeDer6Binding_CheckinDocument,
                        RuzeDerServerSvc_CheckinDocumentRequest)

#undef VELMORA_RUZEDER_ENTRIES
