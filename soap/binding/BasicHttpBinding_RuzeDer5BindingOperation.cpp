#include "BasicHttpBinding_RuzeDer5BindingOperation.h"

#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BasicHttpBinding_RuzeDer5Binding_envelope.h"
#include "BasicSSLCredentialsManager.h"
#include "HttpTransportRules.h"
#include "ISO8601Parsing.h"
#include "Log.h"
#include "MBBase64.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "ReplyRecordTaker.h"
#include "RuzeDerEnumerations.h"
#include "RuzeDerFieldKinds.h"
#include "RuzeDerMessage.h"
#include "RuzeDerServerSvc.h"
#include "SOAPSigner.h"
#include "SoapRuntime.h"
#include "SoapSessionContext.h"
#include "SoapTrace.h"
#include "SoapTransportError.h"
#include "TASOAPFault.h"
#include "USAdditions.h"
#include "USGlobals.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <libxml/parser.h>

#include <cstring>
#include <utility>
#include <deque>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr char kSSOChallengeNotification[] = "TAWindowsSSOChallengeNeedsCredentials";
constexpr qint64 kMaxReservedReplyBytes = 16 * 1024 * 1024;
// How far Qt's network thread may read ahead of the reply's readyRead handling.
constexpr qint64 kReadAheadBytes = 4 * 1024 * 1024;

bool samePrefix(const xmlNs* first, const xmlNs* second)
{
    const char* a = first->prefix ? reinterpret_cast<const char*>(first->prefix) : "";
    const char* b = second->prefix ? reinterpret_cast<const char*>(second->prefix) : "";
    return std::strcmp(a, b) == 0;
}

// Follows the parse of a reply and reads the operation's reply elements in the Body early: each record
// inside them as soon as it is complete, after which its content is freed, and each binary field
// straight from the text as it arrives, which never enters the tree. A list reply thus never holds
// its whole tree beside its objects, and a document part is decoded without a copy of its text. The
// tree walk after the parse then finds the values on the elements (RuzeDerEarlyValue) and reads
// everything else as before. Records of elements with an xsi:type are read early as a whole. With a
// taker, the records one level inside each field of the reply element are offered to it as they are
// read, and those it takes are left out.
class EarlyReplyReader final : public SoapParseObserver {
public:
    using ReadReply = std::function<std::shared_ptr<RuzeDerMessage>(const xmlNode*)>;
    using ReplyChild = std::function<const RuzeDerStreamKind*(const char*, size_t)>;

    EarlyReplyReader(const QString& replyElement, ReadReply readReply, ReplyChild replyChild,
                     ReplyRecordTaker* taker)
        : m_replyElement(replyElement.toUtf8())
        , m_readReply(std::move(readReply))
        , m_replyChild(std::move(replyChild))
        , m_taker(taker)
    {
        if (m_taker)
            m_taker->parseStarted();
    }

    void elementStarted(xmlNodePtr element) override
    {
        const Frame parent = m_frames.empty() ? Frame { Role::Outside } : m_frames.back();
        size_t length = 0;
        const char* name = RuzeDerFieldWalk::localName(element, &length);
        Frame frame { Role::Other };
        frame.valuesAtStart = m_values.size();
        switch (parent.role) {
        case Role::Outside:
            frame.role = Role::Root;
            break;
        case Role::Root:
            if (std::strcmp(name, "Body") == 0)
                frame.role = Role::Body;
            break;
        case Role::Body:
            if (std::strcmp(name, m_replyElement.constData()) == 0)
                frame.role = Role::Reply;
            break;
        case Role::Reply:
        case Role::Record:
            if (const RuzeDerStreamKind* kind
                = parent.role == Role::Reply ? m_replyChild(name, length) : parent.kind->child(name, length)) {
                const bool declared = RuzeDerKind::readsAsDeclared(element);
                if (kind->read) {
                    frame.role = Role::Record;
                    frame.kind = kind;
                    frame.depth = parent.depth + 1;
                    // A record of another class (an xsi:type) is read as a whole when complete.
                    frame.descends = declared;
                } else if (kind->bytes && declared) {
                    frame.role = Role::Bytes;
                    m_decoder.emplace();
                    m_sawText = false;
                }
            }
            break;
        default:
            break;
        }
        if ((parent.role == Role::Record && !parent.descends) || parent.role == Role::Bytes)
            frame = Frame { Role::Other, nullptr, true, 0, frame.valuesAtStart };
        m_frames.push_back(frame);
    }

    void elementEnded(xmlNodePtr element) override
    {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        switch (frame.role) {
        case Role::Reply: {
            std::shared_ptr<RuzeDerMessage> reply = m_readReply(element);
            m_values.resize(frame.valuesAtStart);
            keep(element, RuzeDerEarlyValue { std::move(reply), std::nullopt });
            break;
        }
        case Role::Record: {
            std::shared_ptr<RuzeDerMessage> record = frame.kind->read(element);
            // The values read early inside the record are in it now, and their elements go below.
            m_values.resize(frame.valuesAtStart);
            if (m_taker && record) {
                if (frame.depth == 2 && m_taker->take(record))
                    record.reset();
                else if (frame.depth == 1)
                    m_taker->fieldEnded(record);
            }
            keep(element, RuzeDerEarlyValue { std::move(record), std::nullopt });
            break;
        }
        case Role::Bytes:
            keep(element, RuzeDerEarlyValue { nullptr, m_sawText ? m_decoder->finish() : std::nullopt });
            m_decoder.reset();
            return; // its child elements, if any, are nobody's business but stay
        default:
            return;
        }
        // What the record was read from is no longer needed.
        xmlFreeNodeList(element->children);
        element->children = nullptr;
        element->last = nullptr;
    }

    bool takesText(xmlNodePtr, const char* text, qsizetype length) override
    {
        if (m_frames.empty() || m_frames.back().role != Role::Bytes)
            return false;
        m_sawText = true;
        m_decoder->append(QByteArrayView(text, length));
        return true;
    }

    // The megabytes of a document part's text go from the reply straight to the decoder, which checks
    // every byte anyway; anything else in the text (a reference, a byte XML refuses) is left to libxml2.
    bool takesPlainText(xmlNodePtr, const char* text, qsizetype length) override
    {
        if (m_frames.empty() || m_frames.back().role != Role::Bytes
            || !m_decoder->appendPlainText(QByteArrayView(text, length)))
            return false;
        m_sawText = true;
        return true;
    }

private:
    enum class Role { Outside, Root, Body, Reply, Record, Bytes, Other };
    struct Frame {
        Role role;
        const RuzeDerStreamKind* kind = nullptr;
        bool descends = true;
        int depth = 0;             // of a record: 1 for a field of the reply element, 2 inside one
        size_t valuesAtStart = 0;  // the early values made before the element opened
    };

    void keep(xmlNodePtr element, RuzeDerEarlyValue value)
    {
        m_values.push_back(std::move(value));
        element->_private = &m_values.back();
    }

    const QByteArray m_replyElement;
    const ReadReply m_readReply;
    const ReplyChild m_replyChild;
    ReplyRecordTaker* const m_taker;
    std::vector<Frame> m_frames;
    std::deque<RuzeDerEarlyValue> m_values;
    std::optional<MBBase64::Utf8Decoder> m_decoder;
    bool m_sawText = false;
};

} // namespace

BasicHttpBinding_RuzeDer5BindingResponseDelegate::~BasicHttpBinding_RuzeDer5BindingResponseDelegate() = default;

void BasicHttpBinding_RuzeDer5BindingResponseDelegate::operationSentRequest(BasicHttpBinding_RuzeDer5BindingOperation*)
{
}

RuzeDerOperationDescriptor RuzeDerOperationDescriptor::make(const QString& operation, const QString& contract)
{
    const bool ruzeDer6 = contract == QLatin1String("RuzeDer6");
    const bool implicit = operation == QLatin1String("AuthenticateImplicit");
    RuzeDerOperationDescriptor descriptor;
    descriptor.operation = operation;
    descriptor.contract = contract;
    descriptor.bodyElement = implicit ? QString() : ruzeDer6 ? operation + QStringLiteral("Request") : operation;
    descriptor.replyElement = implicit ? QStringLiteral("AuthenticateResponse") : operation + QStringLiteral("Response");
    descriptor.sendsHeader = !implicit && operation != QLatin1String("Authenticate");
    descriptor.readsHelloHeaders = operation == QLatin1String("Hello");
    descriptor.signsEnvelope
        = operation != QLatin1String("CheckoutDocument") && operation != QLatin1String("CheckinDocument");
    descriptor.parseOptions = ruzeDer6 ? 0 : XML_PARSE_NOBLANKS | XML_PARSE_COMPACT;
    descriptor.xmlErrorDomain = QString::fromLatin1(
        ruzeDer6 ? BasicHttpBinding_RuzeDer5BindingOperation::kRuzeDer6ResponseXMLDomain
                 : BasicHttpBinding_RuzeDer5BindingOperation::kResponseXMLDomain);
    return descriptor;
}

QString RuzeDerOperationDescriptor::soapAction() const
{
    return USGlobals::serviceNamespaceURI() + contract + QLatin1Char('/') + operation;
}

BasicHttpBinding_RuzeDer5BindingOperation::BasicHttpBinding_RuzeDer5BindingOperation(
    RuzeDerOperationDescriptor descriptor, std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding,
    std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate> delegate)
    : m_descriptor(std::move(descriptor))
    , m_binding(std::move(binding))
    , m_delegate(std::move(delegate))
{
    // Until a connection opens (and for replies handed over without one), the binding's limit holds.
    if (m_binding && m_binding->maximumReplySize() > 0)
        m_maximumReplySize = m_binding->maximumReplySize();
    else
        m_maximumReplySize = BasicHttpBinding_RuzeDer5Binding::defaultMaximumReplySize;
}

BasicHttpBinding_RuzeDer5BindingOperation::~BasicHttpBinding_RuzeDer5BindingOperation()
{
    if (m_urlConnection) {
        QObject::disconnect(m_urlConnection, nullptr, m_context.get(), nullptr);
        if (m_urlConnection->isRunning())
            m_urlConnection->abort();
        // The binding's access manager lives on; the reply goes with the operation (later, in case
        // this runs inside one of its signals). A finished reply leaves its connection to the next call.
        m_urlConnection->deleteLater();
    }
}

void BasicHttpBinding_RuzeDer5BindingOperation::releaseConnection()
{
    if (QNetworkReply* reply = m_urlConnection.data(); reply && !reply->isRunning()) {
        QObject::disconnect(reply, nullptr, m_context.get(), nullptr);
        delete reply;
    }
    m_body = QByteArray();
    m_responseData = QByteArray();
}

void BasicHttpBinding_RuzeDer5BindingOperation::start()
{
    RuzeDerServerSvc::initialize();
    main();
}

void BasicHttpBinding_RuzeDer5BindingOperation::retainUntilCompleted()
{
    if (!m_completed)
        m_self = shared_from_this();
}

void BasicHttpBinding_RuzeDer5BindingOperation::main()
{
    m_response = std::make_shared<BasicHttpBinding_RuzeDer5BindingResponse>();
    prepare();
    m_prepared = false;
    if (m_preparedSigned) {
        m_binding->sendHTTPCallUsingBody(std::exchange(m_preparedSignedEnvelope, QString()), m_descriptor.soapAction(), this);
        return;
    }
    // Unsigned envelopes stay UTF-8 from the serialiser to the socket (document parts are megabytes).
    m_binding->sendHTTPCallUsingBody(std::exchange(m_preparedEnvelope, QByteArray()), m_descriptor.soapAction(), this);
}

void BasicHttpBinding_RuzeDer5BindingOperation::prepare()
{
    if (m_prepared)
        return;
    RuzeDerServerSvc::initialize();
    m_prepared = true;
    QList<std::pair<QString, QString>> header;
    if (m_descriptor.sendsHeader) {
        if (!m_assemblyVersion.isNull())
            header.append({ QStringLiteral("AssemblyVersion"), m_assemblyVersion });
        if (!m_fileVersion.isNull())
            header.append({ QStringLiteral("FileVersion"), m_fileVersion });
        if (!m_ticket.isNull())
            header.append({ QStringLiteral("Ticket"), m_ticket });
    }
    QHash<QString, std::shared_ptr<RuzeDerMessage>> body;
    QStringList bodyKeys;
    if (std::shared_ptr<RuzeDerMessage> parameters = parametersMessage()) {
        body.insert(m_descriptor.bodyElement, parameters);
        bodyKeys.append(m_descriptor.bodyElement);
    }
    const BasicHttpBinding_RuzeDer5Binding_envelope& writer = BasicHttpBinding_RuzeDer5Binding_envelope::sharedInstance();
    m_preparedSigned = m_binding->soapSigner() && m_descriptor.signsEnvelope;
    if (m_preparedSigned) {
        const QString envelope = writer.serializedFormUsingHeaderElements(header, body, bodyKeys);
        m_preparedSignedEnvelope = m_binding->soapSigner()->signRequest(envelope);
        return;
    }
    m_preparedEnvelope = writer.serializedBytesUsingHeaderElements(header, body, bodyKeys);
}

void BasicHttpBinding_RuzeDer5BindingOperation::openConnection(QNetworkAccessManager* network,
                                                               const QNetworkRequest& request, const QByteArray& body,
                                                               double timeoutSeconds, qint64 maximumReplySize)
{
    // Redirects are judged and followed here (followRedirect()), never by Qt on its own.
    m_request = request;
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_body = body;
    m_maximumReplySize = maximumReplySize > 0 ? maximumReplySize : BasicHttpBinding_RuzeDer5Binding::defaultMaximumReplySize;
    m_context = std::make_unique<QObject>();
    m_network = network;
    QObject* context = m_context.get();
    QObject::connect(network, &QNetworkAccessManager::authenticationRequired, context,
                     [this](QNetworkReply* reply, QAuthenticator* authenticator) {
                         if (reply == m_urlConnection && !m_completed)
                             onAuthenticationRequired(authenticator);
                     });

    // An idle time-out: any progress of the request or the reply starts it again. The deadline bounds
    // the whole call, redirects included, so that a server trickling its reply cannot hold it for ever.
    const double seconds = timeoutSeconds > 0 ? timeoutSeconds : BasicHttpBinding_RuzeDer5Binding::defaultTimeout;
    m_idleTimeoutMs = int(qMin(seconds * 1000.0, double(std::numeric_limits<int>::max())));
    const auto timeOut = [this] {
        if (m_completed)
            return;
        // A reply that has finished is taken as it is, even when its end never reached onFinished():
        // aborting it would do nothing, and the call would never end.
        if (m_urlConnection->isFinished()) {
            onFinished();
            return;
        }
        m_timedOut = true;
        m_urlConnection->abort();
    };
    m_idleTimer = new QTimer(context);
    m_idleTimer->setSingleShot(true);
    QObject::connect(m_idleTimer, &QTimer::timeout, context, timeOut);
    m_deadlineTimer = new QTimer(context);
    m_deadlineTimer->setSingleShot(true);
    QObject::connect(m_deadlineTimer, &QTimer::timeout, context, timeOut);
    m_deadlineTimer->start(int(qMin(seconds * 1000.0 * BasicHttpBinding_RuzeDer5Binding::callDeadlineFactor,
                                    double(std::numeric_limits<int>::max()))));
    sendRequest(m_request, true);
}

void BasicHttpBinding_RuzeDer5BindingOperation::sendRequest(const QNetworkRequest& request, bool withBody)
{
    QObject* context = m_context.get();
    if (QNetworkReply* previous = m_urlConnection.data()) {
        m_urlConnection = nullptr;
        QObject::disconnect(previous, nullptr, context, nullptr);
        previous->deleteLater();
    }
    m_responseData = QByteArray();
    m_hasResponseData = false;
    m_announcedLength = 0;
    m_responseChecked = false;
    // Nothing of the reply reaches this thread before the handlers below are connected: its events
    // wait in this thread's queue until control returns to the event loop.
    m_urlConnection = HttpTransportRules::send(*m_network, request, withBody ? std::optional(m_body) : std::nullopt,
                                               qMin(kReadAheadBytes, m_maximumReplySize));
    QNetworkReply* reply = m_urlConnection;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [this] {
        restartIdleTimer();
        connectionDidReceiveResponse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, context, [this] {
        restartIdleTimer();
        readAvailableData();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, context, [this, withBody](qint64 sent, qint64 total) {
        restartIdleTimer();
        if (withBody && sent == total && total > 0 && !m_completed && m_delegate)
            m_delegate->operationSentRequest(this);
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, context,
                     [this](const QList<QSslError>& errors) { onSslErrors(errors); });
    QObject::connect(reply, &QNetworkReply::finished, context, [this] { onFinished(); });
    m_idleTimer->start(m_idleTimeoutMs);
}

bool BasicHttpBinding_RuzeDer5BindingOperation::followRedirect()
{
    const HttpTransportRules::Redirect redirect = HttpTransportRules::judgeRedirect(*m_urlConnection, m_request, m_redirects);
    switch (redirect.kind) {
    case HttpTransportRules::Redirect::None:
        return false;
    case HttpTransportRules::Redirect::Refused:
        qCWarning(lcSoapBinding).noquote() << redirect.refusal;
        connectionDidFailWithError(Error(QString::fromLatin1(SoapTransportError::kDomain),
                                         SoapTransportError::HTTPTooManyRedirects, redirect.refusal));
        return true;
    case HttpTransportRules::Redirect::TooMany:
        connectionDidFailWithError(SoapTransportError::make(SoapTransportError::HTTPTooManyRedirects));
        return true;
    case HttpTransportRules::Redirect::Follow:
        sendRequest(redirect.next, redirect.withBody);
        return true;
    }
    return false;
}

bool BasicHttpBinding_RuzeDer5BindingOperation::answerBasicChallenge()
{
    // Qt cannot tell a Basic from a Digest challenge to its caller, so realm challenges are judged here
    // from the reply's own header fields: only Basic is ever answered, and only over https from the
    // binding's origin. A Digest challenge alone is one the client cannot answer.
    bool offersBasic = false;
    for (const auto& [name, value] : m_urlConnection->rawHeaderPairs()) {
        if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& challenge : value.split(',')) {
            const QByteArray scheme = challenge.trimmed().split(' ').value(0).toLower();
            offersBasic = offersBasic || scheme == "basic";
        }
    }
    if (!offersBasic)
        return false;
    const QUrl url = m_urlConnection->url();
    SOAPCredential credential;
    if (!canAuthenticateAgainstProtectionSpace(true, url.host())
        || !answerChallengeFromManager(true, url.host(), &credential)) {
        m_challengeDeclined = true;
        return false;
    }
    QNetworkRequest next(m_request);
    next.setUrl(url);
    next.setRawHeader("Authorization",
                      "Basic " + (credential.user + QLatin1Char(':') + credential.password).toUtf8().toBase64());
    sendRequest(next, true);
    return true;
}

bool BasicHttpBinding_RuzeDer5BindingOperation::exceedsMaximumReplySize(qint64 size)
{
    if (size <= m_maximumReplySize)
        return false;
    qCWarning(lcSoapBinding).noquote() << "The reply from" << HttpTransportRules::origin(m_request.url()) << "exceeds"
                                       << m_maximumReplySize << "bytes; the call is ended";
    m_responseData = QByteArray();
    m_hasResponseData = false;
    connectionDidFailWithError(SoapTransportError::make(SoapTransportError::DataLengthExceedsMaximum));
    return true;
}

void BasicHttpBinding_RuzeDer5BindingOperation::restartIdleTimer()
{
    if (m_idleTimer && !m_completed)
        m_idleTimer->start(m_idleTimeoutMs);
}

void BasicHttpBinding_RuzeDer5BindingOperation::connectionDidReceiveResponse()
{
    if (m_completed || m_responseChecked || !m_urlConnection)
        return;
    const int status = m_urlConnection->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 401 or 407 may be one step of an authentication handshake, a 3xx one of a redirection; such a
    // status is judged when the reply ends.
    if (status == 401 || status == 407 || (status >= 300 && status < 400))
        return;
    checkResponse();
}

void BasicHttpBinding_RuzeDer5BindingOperation::checkResponse()
{
    m_responseChecked = true;
    const int status = m_urlConnection->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (m_binding->logXMLInOut()) {
        qCInfo(lcSoapBinding, "ResponseStatus: %d\n", status);
        qCInfo(lcSoapBinding).noquote() << "ResponseHeaders:\n"
                                        << SoapTrace::redactedHeaders(m_urlConnection->rawHeaderPairs());
    }
    const qint64 length = m_urlConnection->rawHeader("Content-Length").toLongLong();
    const QByteArray contentType = m_urlConnection->rawHeader("Content-Type");
    const QString mimeType = HttpTransportRules::mediaType(contentType);
    // Whatever the status: a SOAP fault comes with 500 and is read like any reply.
    if (HttpTransportRules::isSoapMediaType(contentType)) {
        if (exceedsMaximumReplySize(length))
            return;
        // Document parts make replies of megabytes: take the announced length at once (within reason).
        if (length > 0 && !m_hasResponseData) {
            m_responseData.reserve(qsizetype(qMin<qint64>(length, kMaxReservedReplyBytes)));
            m_announcedLength = length;
        }
        return;
    }
    if (m_binding->ignoreEmptyResponse() && length == 0) {
        reportCompletion();
        return;
    }
    const Error error = status < 400
        ? Error(QString::fromLatin1(kResponseHTTPDomain), 1,
                QStringLiteral("Unexpected response MIME type to SOAP call:%1").arg(mimeType))
        : Error(QString::fromLatin1(kResponseHTTPDomain), status,
                SoapTransportError::localizedStringForStatusCode(status));
    connectionDidFailWithError(error);
}

void BasicHttpBinding_RuzeDer5BindingOperation::readAvailableData()
{
    // Into the room reserved for the reply when the bytes fit: one copy fewer than through readAll().
    const qint64 available = m_urlConnection->bytesAvailable();
    const qsizetype size = m_responseData.size();
    // A reply announced larger than the first reservation gets the rest of its room once the bytes
    // have filled that reservation: one step instead of doubling the buffer (and copying it) again
    // and again.
    if (!m_completed && available > m_responseData.capacity() - size && m_responseData.isDetached()
        && qint64(size) + available <= m_announcedLength && m_announcedLength <= m_maximumReplySize)
        m_responseData.reserve(qsizetype(m_announcedLength));
    if (m_completed || available <= 0 || available > m_responseData.capacity() - size || !m_responseData.isDetached()) {
        connectionDidReceiveData(m_urlConnection->readAll());
        return;
    }
    if (exceedsMaximumReplySize(qint64(size) + available))
        return;
    m_responseData.resize(size + qsizetype(available));
    const qint64 got = m_urlConnection->read(m_responseData.data() + size, available);
    m_responseData.resize(size + qsizetype(qMax<qint64>(got, 0)));
    m_hasResponseData = m_hasResponseData || got > 0;
}

void BasicHttpBinding_RuzeDer5BindingOperation::connectionDidReceiveData(const QByteArray& data)
{
    if (m_completed || data.isEmpty() || exceedsMaximumReplySize(qint64(m_responseData.size()) + data.size()))
        return;
    // The first chunk is taken as it is, unless room for the whole reply is waiting.
    if (!m_hasResponseData && m_responseData.capacity() < data.size())
        m_responseData = data;
    else
        m_responseData.append(data);
    m_hasResponseData = true;
}

void BasicHttpBinding_RuzeDer5BindingOperation::connectionDidFailWithError(const Error& error)
{
    if (m_completed)
        return;
    if (m_binding->logXMLInOut())
        qCInfo(lcSoapBinding).noquote() << "ResponseError:\n" << error.toString();
    if (!m_response)
        m_response = std::make_shared<BasicHttpBinding_RuzeDer5BindingResponse>();
    m_response->setError(error);
    reportCompletion();
}

void BasicHttpBinding_RuzeDer5BindingOperation::onFinished()
{
    if (m_completed)
        return;
    if (m_timedOut) {
        qCWarning(lcSoapBinding).noquote() << "No answer from" << m_urlConnection->url().toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                           << "in time (idle" << m_idleTimeoutMs << "ms)";
        connectionDidFailWithError(SoapTransportError::make(SoapTransportError::TimedOut));
        return;
    }
    if (followRedirect())
        return;
    const QNetworkReply::NetworkError networkError = m_urlConnection->error();
    const int status = m_urlConnection->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A challenge this client answered or turned down ends the call as cancelled; a 401 without any
    // challenge it can answer is the server's reply and is judged like any other status.
    bool unansweredChallenge = false;
    if (status == 401 && networkError == QNetworkReply::AuthenticationRequiredError) {
        if (!m_challengeDeclined && answerBasicChallenge())
            return;
        unansweredChallenge = !m_challengeDeclined;
    }
    const bool challengeEnded = !unansweredChallenge
        && (networkError == QNetworkReply::AuthenticationRequiredError
            || networkError == QNetworkReply::ProxyAuthenticationRequiredError);
    // Otherwise only a whole reply is read, whatever its status.
    const QNetworkReply::NetworkError failure = challengeEnded
        ? networkError
        : HttpTransportRules::transportFailure(*m_urlConnection, m_responseData.size());
    if (failure != QNetworkReply::NoError) {
        qCInfo(lcSoapBinding).noquote() << "The call to" << HttpTransportRules::origin(m_request.url()) << "failed:"
                                        << (failure == networkError ? m_urlConnection->errorString()
                                                                    : QStringLiteral("the reply ended before its announced length"));
        connectionDidFailWithError(SoapTransportError::fromNetworkError(failure, m_certificateRejected));
        return;
    }
    if (!m_responseChecked) {
        // A status that was held back (401/407), or a reply that never announced its headers.
        checkResponse();
        if (m_completed)
            return;
    }
    readAvailableData();
    connectionDidFinishLoading();
}

void BasicHttpBinding_RuzeDer5BindingOperation::connectionDidFinishLoading()
{
    if (m_completed)
        return;
    if (!m_response)
        m_response = std::make_shared<BasicHttpBinding_RuzeDer5BindingResponse>();
    // A reply without any bytes completes with the empty response.
    if (m_hasResponseData) {
        if (m_binding->logXMLInOut())
            qCInfo(lcSoapBinding).noquote() << "ResponseBody:\n"
                                            << SoapTrace::redactedXml(m_responseData);
        parseReply();
    }
    reportCompletion();
}

void BasicHttpBinding_RuzeDer5BindingOperation::parseReply()
{
    // One "today" for all the dates of the reply.
    const ISO8601Parsing::TodayScope today;
    // Declared before the document: the values it reads early hang on the document's elements.
    EarlyReplyReader early(
        m_descriptor.replyElement, [this](const xmlNode* element) { return deserializeReply(element); },
        [this](const char* name, size_t length) { return replyStreamChild(name, length); }, m_recordTaker);
    const SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(m_responseData, m_descriptor.parseOptions, &early);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) {
        m_response->setError(Error(m_descriptor.xmlErrorDomain, 1, QStringLiteral("Errors while parsing returned XML")));
        return;
    }
    for (const xmlNode* part = root->children; part; part = part->next) {
        if (part->type != XML_ELEMENT_NODE)
            continue;
        const char* partName = RuzeDerFieldWalk::localName(part);
        if (std::strcmp(partName, "Header") == 0) {
            std::optional<int> responseCode;
            QString message, url, siteUrl, vlUsername;
            for (const xmlNode* entry = part->children; entry; entry = entry->next) {
                if (entry->type != XML_ELEMENT_NODE)
                    continue;
                const std::optional<QString> text = USString::deserializeNode(entry);
                if (!text || text->isEmpty())
                    continue;
                const char* name = RuzeDerFieldWalk::localName(entry);
                if (std::strcmp(name, "ResponseCode") == 0)
                    responseCode = tns1_RodoRod2ResponseCode_enumFromString(*text);
                else if (std::strcmp(name, "Message") == 0)
                    message = *text;
                else if (std::strcmp(name, "Url") == 0)
                    url = *text;
                else if (m_descriptor.readsHelloHeaders && std::strcmp(name, "SiteUrl") == 0)
                    siteUrl = *text;
                else if (m_descriptor.readsHelloHeaders && std::strcmp(name, "VlUsername") == 0)
                    vlUsername = *text;
            }
            QVariantList headers;
            if (responseCode) {
                headers << *responseCode << message << url;
                if (m_descriptor.readsHelloHeaders)
                    headers << QString(QLatin1String("")) << siteUrl << vlUsername;
            }
            m_response->setHeaders(headers);
        } else if (std::strcmp(partName, "Body") == 0) {
            const QByteArray replyElement = m_descriptor.replyElement.toUtf8();
            QList<BasicHttpBinding_RuzeDer5BindingBodyPart> parts;
            for (const xmlNode* child = part->children; child; child = child->next) {
                if (child->type != XML_ELEMENT_NODE)
                    continue;
                const char* name = RuzeDerFieldWalk::localName(child);
                if (std::strcmp(name, replyElement.constData()) == 0) {
                    const RuzeDerEarlyValue* read = RuzeDerEarlyValue::of(child);
                    if (std::shared_ptr<RuzeDerMessage> message = read ? read->record : deserializeReply(child))
                        parts.append(std::move(message));
                } else if (std::strcmp(name, "Fault") == 0 && part->ns && child->ns && samePrefix(part->ns, child->ns)) {
                    parts.append(TASOAPFault::deserializeNode(child));
                }
            }
            m_response->setBodyParts(parts);
        }
    }
}

void BasicHttpBinding_RuzeDer5BindingOperation::reportCompletion()
{
    if (m_completed)
        return;
    m_completed = true;
    if (m_urlConnection) {
        QObject::disconnect(m_urlConnection, nullptr, m_context.get(), nullptr);
        if (m_network)
            QObject::disconnect(m_network, nullptr, m_context.get(), nullptr);
        m_idleTimer->stop();
        m_deadlineTimer->stop();
        if (m_urlConnection->isRunning())
            m_urlConnection->abort();
    }
    // Credentials that failed, or a challenge turned down, must not linger in the binding's cache.
    if (m_challengeFailed || m_challengeDeclined)
        m_binding->clearCachedCredentials();
    if (!m_response)
        m_response = std::make_shared<BasicHttpBinding_RuzeDer5BindingResponse>();
    if (m_delegate)
        m_delegate->operation(this, m_response);
    if (m_self) {
        // Released from the event loop, not from inside the reply's own signal.
        QTimer::singleShot(0, [self = std::move(m_self)] { });
    }
}

void BasicHttpBinding_RuzeDer5BindingOperation::onSslErrors(const QList<QSslError>& errors)
{
    // Verification is never relaxed: the handshake fails and the call reports it.
    for (const QSslError& error : errors) {
        qCWarning(lcSoapBinding).noquote() << "TLS certificate of" << m_urlConnection->url().host() << "rejected:"
                                           << error.errorString();
    }
    if (!errors.isEmpty())
        m_certificateRejected = true;
}

void BasicHttpBinding_RuzeDer5BindingOperation::onAuthenticationRequired(QAuthenticator* authenticator)
{
    // Qt names no method; Basic and Digest challenges carry a realm, NTLM (and Negotiate) ones do not.
    // Realm challenges are left unanswered here: the reply then ends with its 401 and its header fields,
    // from which answerBasicChallenge() answers Basic and never Digest.
    if (authenticator->options().contains(QStringLiteral("realm")))
        return;
    const QString host = m_urlConnection->url().host();
    // Qt may ask more than once for one refused challenge; a challenge left unanswered fails the call,
    // so later questions get the same answer without asking anyone again.
    if (m_challengeDeclined)
        return;
    if (!canAuthenticateAgainstProtectionSpace(false, host) || !didReceiveAuthenticationChallenge(false, host, authenticator))
        m_challengeDeclined = true;
}

bool BasicHttpBinding_RuzeDer5BindingOperation::canAuthenticateAgainstProtectionSpace(bool basic, const QString& host)
{
    VLOG(lcSoapBinding) << "canAuthenticateAgainstProtectionSpace authenticationMethod:" << (basic ? "HTTP Basic" : "NTLM");
    const QUrl& url = m_urlConnection->url();
    if (basic && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        qCWarning(lcSoapBinding).noquote() << "Not sending Basic credentials to" << host << "over an unencrypted connection";
        return false;
    }
    if (!HttpTransportRules::sameOrigin(url, m_binding->address())) {
        qCWarning(lcSoapBinding).noquote() << "Not answering a challenge of" << HttpTransportRules::origin(url)
                                           << "for a call to" << HttpTransportRules::origin(m_binding->address());
        return false;
    }
    SOAPProtectionSpace space;
    space.authenticationMethod = basic ? SOAPAuthenticationMethod::HTTPBasic : SOAPAuthenticationMethod::NTLM;
    space.host = host;
    space.port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);

    if (const std::shared_ptr<BasicSSLCredentialsManager> manager = m_binding->sslManager())
        return manager->canAuthenticateForAuthenticationMethod(space);
    SoapSessionContext& context = SoapSessionContext::current();
    if (context.hasAutenticatedSSO()) {
        if (std::shared_ptr<BasicSSLCredentialsManager> shared = context.sslManagerForHost(host)) {
            m_binding->setRestoredSslManager(shared);
            return shared->canAuthenticateForAuthenticationMethod(space);
        }
    }
    if (restoreSSLManagerCredentialsForHost(host))
        return m_binding->sslManager()->canAuthenticateForAuthenticationMethod(space);
    VLOG(lcSoapBinding) << "Could not restore SSO credentials needs SSO login window";
    postSSOChallengeNotification(false);
    return false;
}

bool BasicHttpBinding_RuzeDer5BindingOperation::restoreSSLManagerCredentialsForHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    SoapSessionContext& context = SoapSessionContext::current();
    const std::optional<QVariantMap> domain = context.domainDictWithName(host);
    const QString user = domain ? domain->value(QStringLiteral("Username")).toString() : QString();
    if (user.isEmpty())
        return false;
    const std::optional<QString> password = context.domainPassword(user, host);
    if (!password)
        return false;
    std::shared_ptr<BasicSSLCredentialsManager> manager = BasicSSLCredentialsManager::managerWithUsername(user, *password);
    m_binding->setRestoredSslManager(manager);
    context.setSslManager(manager, host);
    return true;
}

bool BasicHttpBinding_RuzeDer5BindingOperation::answerChallengeFromManager(bool basic, const QString& host,
                                                                           SOAPCredential* credential)
{
    SOAPAuthenticationChallenge challenge;
    challenge.protectionSpace.authenticationMethod
        = basic ? SOAPAuthenticationMethod::HTTPBasic : SOAPAuthenticationMethod::NTLM;
    challenge.protectionSpace.host = host;
    challenge.previousFailureCount = m_previousFailureCount;
    // Challenged again after an answer: the answer failed.
    if (m_previousFailureCount > 0)
        m_challengeFailed = true;
    const std::shared_ptr<BasicSSLCredentialsManager> manager = m_binding->sslManager();
    if (!manager || !manager->authenticateForChallenge(challenge, credential))
        return false;
    ++m_previousFailureCount;
    return true;
}

bool BasicHttpBinding_RuzeDer5BindingOperation::didReceiveAuthenticationChallenge(bool basic, const QString& host,
                                                                                  QAuthenticator* authenticator)
{
    SOAPCredential credential;
    if (answerChallengeFromManager(basic, host, &credential)) {
        // A fresh authenticator: Qt sends an answer again only when it sees new credentials.
        *authenticator = QAuthenticator();
        authenticator->setUser(credential.user);
        authenticator->setPassword(credential.password);
        return true;
    }
    if (!basic) {
        const QString address = m_binding->address().toString();
        VLOG(lcSoapBinding).noquote() << "didReceiveAuthenticationChallenge: NTLM for address:"
                                      << m_binding->address().toDisplayString(QUrl::RemoveQuery);
        SoapSessionContext& context = SoapSessionContext::current();
        if (!context.unresolvedSSOChallegeForSite(address))
            context.setUnresolvedSSOChallengeForSite(address);
        postSSOChallengeNotification(true);
    }
    // Left unanswered, the challenge is cancelled and the call fails.
    return false;
}

void BasicHttpBinding_RuzeDer5BindingOperation::postSSOChallengeNotification(bool unlessDisplayingSSOLogin)
{
    // Observers show the single-sign-on panel, so the notification always arrives on the main thread.
    // The object only identifies the operation, which may be gone by then.
    const QUrl url = m_binding->address();
    const quintptr operationId = quintptr(this);
    MainQueue::post([url, operationId, unlessDisplayingSSOLogin] {
        if (unlessDisplayingSSOLogin && SoapSessionContext::current().isDisplayingSSOLogin())
            return;
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kSSOChallengeNotification),
                                                 QVariant::fromValue(operationId),
                                                 { { QStringLiteral("url"), url } });
    });
}
