#pragma once

#include "Error.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QString>

#include <libxml/tree.h>

#include <memory>
#include <optional>

class BasicHttpBinding_RuzeDer5Binding;
class BasicHttpBinding_RuzeDer5BindingOperation;
class BasicHttpBinding_RuzeDer5BindingResponse;
class QAuthenticator;
class QObject;
class QTimer;
class ReplyRecordTaker;
class RuzeDerMessage;
struct RuzeDerStreamKind;
struct SOAPCredential;

// Told when an operation completes: exactly once per call, on the thread that started it.
class BasicHttpBinding_RuzeDer5BindingResponseDelegate {
public:
    virtual ~BasicHttpBinding_RuzeDer5BindingResponseDelegate();
    virtual void operation(BasicHttpBinding_RuzeDer5BindingOperation* operation,
                           const std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse>& response) = 0;
    // Told when the request's body has been handed to the connection whole and the reply is awaited
    // (again after a redirect or a challenge answered). Not for calls that fail before.
    virtual void operationSentRequest(BasicHttpBinding_RuzeDer5BindingOperation* operation);
};

// What distinguishes one operation of the service from another.
struct RuzeDerOperationDescriptor {
    QString operation;      // "Hello"
    QString contract;       // "RodoRod2" ... "RuzeDer6"
    QString bodyElement;    // the request's Body element; empty when the operation sends none
    QString replyElement;   // the reply's Body element
    bool sendsHeader = true;        // AssemblyVersion, FileVersion and Ticket go into soap:Header
    bool readsHelloHeaders = false; // the reply header also carries SiteUrl and VlUsername
    bool signsEnvelope = true;      // a binding's soapSigner signs the envelope
    int parseOptions = 0;           // libxml2 options for the reply
    QString xmlErrorDomain;         // domain of the error for a reply that does not parse

    // The naming rules of the service, with the exceptions of single operations applied.
    static RuzeDerOperationDescriptor make(const QString& operation, const QString& contract);
    // The service namespace URI followed by "<contract>/<operation>".
    QString soapAction() const;
};

// One call of the service: holds the request and its header values, writes the envelope and hands it to
// the binding, receives the HTTP reply, checks its content type and status, reads the reply into header
// values, message objects and faults, and tells its delegate. An operation runs once, on one thread,
// and is always owned by a std::shared_ptr; it holds its binding while it runs.
class BasicHttpBinding_RuzeDer5BindingOperation
    : public std::enable_shared_from_this<BasicHttpBinding_RuzeDer5BindingOperation> {
public:
    static constexpr const char* kNullRequestDomain = "BasicHttpBinding_RuzeDer5BindingNULLRequestExcpetion";
    static constexpr const char* kResponseHTTPDomain = "BasicHttpBinding_RuzeDer5BindingResponseHTTP";
    static constexpr const char* kResponseXMLDomain = "BasicHttpBinding_RuzeDer5BindingResponseXML";
    static constexpr const char* kRuzeDer6ResponseXMLDomain = "BasicHttpBinding_RuzeDer6BindingResponseXML";

    virtual ~BasicHttpBinding_RuzeDer5BindingOperation();
    BasicHttpBinding_RuzeDer5BindingOperation(const BasicHttpBinding_RuzeDer5BindingOperation&) = delete;
    BasicHttpBinding_RuzeDer5BindingOperation& operator=(const BasicHttpBinding_RuzeDer5BindingOperation&) = delete;

    const RuzeDerOperationDescriptor& descriptor() const { return m_descriptor; }
    const std::shared_ptr<BasicHttpBinding_RuzeDer5Binding>& binding() const { return m_binding; }
    const std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse>& response() const { return m_response; }
    const std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate>& delegate() const { return m_delegate; }
    // The reply body received so far; std::nullopt until the first bytes arrive.
    std::optional<QByteArray> responseData() const
    {
        return m_hasResponseData ? std::optional<QByteArray>(m_responseData) : std::nullopt;
    }
    // The HTTP request (owned by the operation); null before main().
    QNetworkReply* urlConnection() const { return m_urlConnection; }
    bool isFinished() const { return m_completed; }
    // Frees a finished call's reply and request body now. For a caller outside the reply's signals
    // (a synchronous call whose wait is over): a thread without an event loop of its own never runs
    // deferred deletions, and each document part would otherwise stay in memory to the end.
    void releaseConnection();

    // SOAP header values; a null string is not sent.
    const QString& AssemblyVersion() const { return m_assemblyVersion; }
    void setAssemblyVersion(const QString& value) { m_assemblyVersion = value; }
    const QString& FileVersion() const { return m_fileVersion; }
    void setFileVersion(const QString& value) { m_fileVersion = value; }
    const QString& Ticket() const { return m_ticket; }
    void setTicket(const QString& value) { m_ticket = value; }

    // The request message, or null.
    virtual std::shared_ptr<RuzeDerMessage> parametersMessage() const = 0;

    // Writes (and signs) the envelope now, so that start() only sends it: a caller builds its next call
    // while the one before travels. Without it, start() writes the envelope.
    void prepare();
    // Runs main() on the calling thread; returns once the request is on its way (or the call has
    // completed with an error). The calling thread must run its event loop for the call to progress.
    void start();
    // Keeps the operation alive until it completes (asynchronous calls, whose caller holds nothing).
    void retainUntilCompleted();
    // Who takes the records of a list reply while it is parsed (see ReplyRecordTaker): not owned, set
    // only while a synchronous caller waits for the call. Null: the reply is read whole.
    void setRecordTaker(ReplyRecordTaker* taker) { m_recordTaker = taker; }

    // Opens the HTTP request (the binding calls this) through `network`, the binding's manager of the
    // calling thread (not owned), with an idle time-out of `timeoutSeconds` and an overall deadline of the binding's deadline factor
    // times that, a reply of at most `maximumReplySize` bytes, redirects within the request's origin
    // only, and this operation as the receiver of every callback.
    void openConnection(QNetworkAccessManager* network, const QNetworkRequest& request, const QByteArray& body,
                        double timeoutSeconds, qint64 maximumReplySize);

    // The connection's callbacks.
    void connectionDidReceiveResponse();
    void connectionDidReceiveData(const QByteArray& data);
    void connectionDidFailWithError(const Error& error);
    void connectionDidFinishLoading();

protected:
    BasicHttpBinding_RuzeDer5BindingOperation(RuzeDerOperationDescriptor descriptor,
                                              std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding,
                                              std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate> delegate);

    // Writes the envelope and sends it through the binding.
    virtual void main();
    // Reads the operation's reply element into its reply class.
    virtual std::shared_ptr<RuzeDerMessage> deserializeReply(const xmlNode* element) const = 0;
    // What the reply class lets a reader that follows the parse take early from a child element
    // named by the `length` bytes at `name`.
    virtual const RuzeDerStreamKind* replyStreamChild(const char* name, size_t length) const = 0;

private:
    void onFinished();
    // Judges the reply's status and content type; fails the call when it cannot be a SOAP reply.
    void checkResponse();
    void onAuthenticationRequired(QAuthenticator* authenticator);
    // Whether a challenge of this method from `host` may be answered, finding credentials on the way.
    bool canAuthenticateAgainstProtectionSpace(bool basic, const QString& host);
    // Answers the challenge from the binding's credentials; false when it must be cancelled.
    bool didReceiveAuthenticationChallenge(bool basic, const QString& host, QAuthenticator* authenticator);
    bool restoreSSLManagerCredentialsForHost(const QString& host);
    // The binding's credentials for a challenge, counting the try; false when there are none or they
    // failed too often.
    bool answerChallengeFromManager(bool basic, const QString& host, SOAPCredential* credential);
    // For a 401 with a realm challenge: answers a Basic challenge of the binding's origin over https by
    // sending the request again with the credentials. False when the reply offers no Basic challenge
    // (Digest alone) or it is turned down (then the call counts as cancelled).
    bool answerBasicChallenge();
    void postSSOChallengeNotification(bool unlessDisplayingSSOLogin);
    void onSslErrors(const QList<QSslError>& errors);
    void restartIdleTimer();
    // Sends the request (again, after a redirect) and makes this operation the receiver of its reply.
    void sendRequest(const QNetworkRequest& request, bool withBody);
    // For a redirect reply: follows it within the origin of the request, or refuses it and fails the
    // call. False when the reply is no redirect.
    bool followRedirect();
    // Fails the call when the reply has grown (or is announced to grow) beyond its limit.
    bool exceedsMaximumReplySize(qint64 size);
    void reportCompletion();
    void parseReply();
    // Takes what the reply has received so far (connectionDidReceiveData()).
    void readAvailableData();

    RuzeDerOperationDescriptor m_descriptor;
    std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> m_binding;
    std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse> m_response;
    std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate> m_delegate;
    QByteArray m_responseData;
    bool m_hasResponseData = false;
    qint64 m_announcedLength = 0;  // Content-Length of a SOAP reply, 0 when not announced
    QString m_assemblyVersion;
    QString m_fileVersion;
    QString m_ticket;

    std::unique_ptr<QObject> m_context; // receiver of the connection's signals
    QPointer<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_urlConnection; // owned by the binding's access manager of this thread
    QTimer* m_idleTimer = nullptr;
    QTimer* m_deadlineTimer = nullptr;
    int m_idleTimeoutMs = 0;
    qint64 m_maximumReplySize = 0;
    ReplyRecordTaker* m_recordTaker = nullptr;
    QNetworkRequest m_request; // the call's first request: redirects are judged against its origin
    QByteArray m_body;
    // The envelope prepare() wrote: signed as text, or else as UTF-8 bytes.
    bool m_prepared = false;
    bool m_preparedSigned = false;
    QString m_preparedSignedEnvelope;
    QByteArray m_preparedEnvelope;
    int m_redirects = 0;
    bool m_responseChecked = false;
    bool m_timedOut = false;
    bool m_certificateRejected = false;
    bool m_completed = false;
    qint64 m_previousFailureCount = 0;
    bool m_challengeDeclined = false;
    bool m_challengeFailed = false;
    std::shared_ptr<BasicHttpBinding_RuzeDer5BindingOperation> m_self;
};

// The typed part of an operation: its request class and reply class.
template <class Request, class Reply>
class RuzeDerOperation : public BasicHttpBinding_RuzeDer5BindingOperation {
public:
    const std::shared_ptr<Request>& parameters() const { return m_parameters; }
    void setParameters(std::shared_ptr<Request> parameters) { m_parameters = std::move(parameters); }
    std::shared_ptr<RuzeDerMessage> parametersMessage() const override { return m_parameters; }

protected:
    RuzeDerOperation(RuzeDerOperationDescriptor descriptor, std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding,
                     std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate> delegate,
                     std::shared_ptr<Request> parameters)
        : BasicHttpBinding_RuzeDer5BindingOperation(std::move(descriptor), std::move(binding), std::move(delegate))
        , m_parameters(std::move(parameters))
    {
    }

    std::shared_ptr<RuzeDerMessage> deserializeReply(const xmlNode* element) const override
    {
        return Reply::deserializeNode(element);
    }
    const RuzeDerStreamKind* replyStreamChild(const char* name, size_t length) const override
    {
        return Reply::streamChild(name, length);
    }

private:
    std::shared_ptr<Request> m_parameters;
};
