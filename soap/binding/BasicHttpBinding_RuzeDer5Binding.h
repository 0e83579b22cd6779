#pragma once

#include "BasicHttpBinding_RuzeDer5BindingOperation.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <memory>

class BasicHttpBinding_RuzeDer5BindingResponse;
class BasicSSLCredentialsManager;
class QEventLoop;
class QNetworkAccessManager;
class SOAPSigner;
class RuzeDerServerSvc_CheckinDocumentRequest;
class RuzeDerServerSvc_CheckoutDocumentRequest;
class RuzeDerServerSvc_GetCheckoutStatusRequest;
class tns1_Authenticate;
class tns1_BeginReadStream;
class tns1_BeginReadTemplateStream;
class tns1_BeginWriteStream;
class tns1_BeginWriteTemplateStream;
class tns1_EndReadStream;
class tns1_EndReadTemplateStream;
class tns1_EndWriteStream;
class tns1_EndWriteTemplateStream;
class tns1_GetAlarms;
class tns1_GetAppointmentSyncDateRange;
class tns1_GetAppointmentsInDateRange;
class tns1_GetDocumentInfo;
class tns1_GetPersonPicture;
class tns1_GetSelectionPersonMembers;
class tns1_GetSelections;
class tns1_GetSystemInfo;
class tns1_Hello;
class tns1_ReadStreamPart;
class tns1_ReadTemplateStreamPart;
class tns1_UploadImportData;
class tns1_WriteStreamPart;
class tns1_WriteTemplateStreamPart;

// The client end of the CRM's "RuzeDer" SOAP 1.1 service for one service URL. One binding per call
// site; it runs one synchronous call at a time. Always owned by a std::shared_ptr (the operations hold
// it while they run): make it with RuzeDerServerSvc's factory or std::make_shared.
//
// Synchronous entries (`HelloUsingParameters` and the rest) block the calling thread while its event
// loop keeps turning (timers and posted work run, user input waits), until the reply is complete or the
// connection has been idle for `timeout` seconds; they work on the main thread and on any thread with a
// Qt event dispatcher (a SerialQueue's thread). Asynchronous entries return at once and tell the
// delegate on the calling thread, whose event loop must run. Asynchronous calls may run side by side,
// each on a connection of its own; OrderedCalls takes their responses in the order they started.
//
// A binding keeps one network access manager per calling thread (made on first use there, destroyed
// with the binding or the thread), so consecutive calls reuse the kept-alive connection to its site.
// Nothing is shared between bindings: each one has its own connections and cached credentials.
// Cached credentials are dropped when the binding gets other credentials (setSslManager), when the
// session context reports changed stored or domain credentials, and when a challenge fails.
//
// Redirects are followed only within the origin (scheme, host and port) of the address; any other
// redirect ends the call with an error and nothing is sent to the other origin. Credentials answer
// only challenges of that origin.
//
// Header values given as null strings are not sent; a null request sends an operation without a Body.
class BasicHttpBinding_RuzeDer5Binding : public BasicHttpBinding_RuzeDer5BindingResponseDelegate,
                                         public std::enable_shared_from_this<BasicHttpBinding_RuzeDer5Binding> {
public:
    using Response = std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse>;
    using Delegate = std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponseDelegate>;

    static constexpr double defaultTimeout = 45.0;
    // Replies are refused above this size: a document part is 1 MiB as Base64, a long list reply tens
    // of MiB.
    static constexpr qint64 defaultMaximumReplySize = qint64(256) * 1024 * 1024;
    // A call ends with the time-out error after this many idle time-outs in all, however steadily the
    // server keeps sending.
    static constexpr int callDeadlineFactor = 10;
    static constexpr const char* kClientVersion = "13.4.4.0";

    // The defaults: no address, 45 s time-out, no cookies, no extra headers, no trace.
    BasicHttpBinding_RuzeDer5Binding();
    // The address "<serviceURL>?Client=VezEdovaMac&Version=13.4.4.0&Username=<user>", where the user is
    // the "Username" of the site that the service URL belongs to ("unknown" when the site has none, "N/A"
    // when there is no such site), percent-encoded.
    explicit BasicHttpBinding_RuzeDer5Binding(const QString& serviceURL);
    ~BasicHttpBinding_RuzeDer5Binding() override;

    const QUrl& address() const { return m_address; }
    void setAddress(const QUrl& address) { m_address = address; }
    // Idle time-out: a call fails with the time-out error after this many seconds without progress,
    // and in any case after callDeadlineFactor times as long.
    double timeout() const { return m_timeout; }
    void setTimeout(double seconds) { m_timeout = seconds; }
    // The largest reply body a call accepts, in bytes; a larger one fails the call with the
    // data-length error and what was read is freed.
    qint64 maximumReplySize() const { return m_maximumReplySize; }
    void setMaximumReplySize(qint64 bytes) { m_maximumReplySize = bytes; }
    const QList<QNetworkCookie>& cookies() const { return m_cookies; }
    // Appends a cookie; one without a name is ignored.
    void addCookie(const QNetworkCookie& cookie);
    // Extra request headers, sent in the order of their names.
    const QMap<QByteArray, QByteArray>& customHeaders() const { return m_customHeaders; }
    void setCustomHeaders(const QMap<QByteArray, QByteArray>& headers) { m_customHeaders = headers; }
    // Trace of requests and replies in the log (secrets redacted).
    bool logXMLInOut() const { return m_logXMLInOut; }
    void setLogXMLInOut(bool on) { m_logXMLInOut = on; }
    // Accept a reply of another content type when its length is 0.
    bool ignoreEmptyResponse() const { return m_ignoreEmptyResponse; }
    void setIgnoreEmptyResponse(bool on) { m_ignoreEmptyResponse = on; }
    bool synchronousOperationComplete() const { return m_synchronousOperationComplete; }
    void setSynchronousOperationComplete(bool complete) { m_synchronousOperationComplete = complete; }
    // Answers the server's Basic and NTLM challenges. Other credentials than before drop the cached ones.
    const std::shared_ptr<BasicSSLCredentialsManager>& sslManager() const { return m_sslManager; }
    void setSslManager(std::shared_ptr<BasicSSLCredentialsManager> manager);
    // The credentials restored from the site's Domain record and keychain password for a challenge;
    // they are restored afresh after the stored credentials change.
    void setRestoredSslManager(std::shared_ptr<BasicSSLCredentialsManager> manager);

    // The calling thread's network access manager of this binding (the transport uses it).
    QNetworkAccessManager* networkForCurrentThread();
    // Forgets the credentials the network access managers cached from earlier challenges (and the
    // connections they authenticated), so that the next challenge is answered anew.
    void clearCachedCredentials();
    const std::shared_ptr<SOAPSigner>& soapSigner() const { return m_soapSigner; }
    void setSoapSigner(std::shared_ptr<SOAPSigner> signer) { m_soapSigner = std::move(signer); }
    // Held only; no operation reads them.
    const QString& authUsername() const { return m_authUsername; }
    void setAuthUsername(const QString& user) { m_authUsername = user; }
    const QString& authPassword() const { return m_authPassword; }
    void setAuthPassword(const QString& password) { m_authPassword = password; }

    static QString MIMEType() { return QStringLiteral("text/xml"); }

    // Starts the operation and waits (event loop turning) until it completes; returns its response.
    Response performSynchronousOperation(const std::shared_ptr<BasicHttpBinding_RuzeDer5BindingOperation>& operation);
    // Starts the operation and returns at once; its delegate is told on completion.
    void performAsynchronousOperation(const std::shared_ptr<BasicHttpBinding_RuzeDer5BindingOperation>& operation);
    // The binding as the delegate of its synchronous operations.
    void operation(BasicHttpBinding_RuzeDer5BindingOperation* operation, const Response& response) override;

    // Builds the HTTP request for the envelope and opens it for the operation. A null envelope fails
    // the operation with the NULL-request error and sends nothing.
    void sendHTTPCallUsingBody(const QString& envelope, const QString& soapAction,
                               BasicHttpBinding_RuzeDer5BindingOperation* operation);
    // The same with the envelope as UTF-8 bytes.
    void sendHTTPCallUsingBody(const QByteArray& envelope, const QString& soapAction,
                               BasicHttpBinding_RuzeDer5BindingOperation* operation);

    Response AuthenticateImplicitUsing();
    void AuthenticateImplicitAsyncUsingDelegate(Delegate delegate);
    Response AuthenticateUsingParameters(std::shared_ptr<tns1_Authenticate> parameters);
    void AuthenticateAsyncUsingParameters(std::shared_ptr<tns1_Authenticate> parameters, Delegate delegate);
    Response HelloUsingParameters(std::shared_ptr<tns1_Hello> parameters, const QString& AssemblyVersion,
                                  const QString& FileVersion, const QString& Ticket);
    void HelloAsyncUsingParameters(std::shared_ptr<tns1_Hello> parameters, const QString& AssemblyVersion,
                                   const QString& FileVersion, const QString& Ticket, Delegate delegate);
    Response GetDocumentInfoUsingParameters(std::shared_ptr<tns1_GetDocumentInfo> parameters,
                                            const QString& AssemblyVersion, const QString& FileVersion,
                                            const QString& Ticket);
    void GetDocumentInfoAsyncUsingParameters(std::shared_ptr<tns1_GetDocumentInfo> parameters,
                                             const QString& AssemblyVersion, const QString& FileVersion,
                                             const QString& Ticket, Delegate delegate);
    Response BeginReadStreamUsingParameters(std::shared_ptr<tns1_BeginReadStream> parameters,
                                            const QString& AssemblyVersion, const QString& FileVersion,
                                            const QString& Ticket);
    void BeginReadStreamAsyncUsingParameters(std::shared_ptr<tns1_BeginReadStream> parameters,
                                             const QString& AssemblyVersion, const QString& FileVersion,
                                             const QString& Ticket, Delegate delegate);
    Response ReadStreamPartUsingParameters(std::shared_ptr<tns1_ReadStreamPart> parameters,
                                           const QString& AssemblyVersion, const QString& FileVersion,
                                           const QString& Ticket);
    void ReadStreamPartAsyncUsingParameters(std::shared_ptr<tns1_ReadStreamPart> parameters,
                                            const QString& AssemblyVersion, const QString& FileVersion,
                                            const QString& Ticket, Delegate delegate);
    Response EndReadStreamUsingParameters(std::shared_ptr<tns1_EndReadStream> parameters,
                                          const QString& AssemblyVersion, const QString& FileVersion,
                                          const QString& Ticket);
    void EndReadStreamAsyncUsingParameters(std::shared_ptr<tns1_EndReadStream> parameters,
                                           const QString& AssemblyVersion, const QString& FileVersion,
                                           const QString& Ticket, Delegate delegate);
    Response BeginWriteStreamUsingParameters(std::shared_ptr<tns1_BeginWriteStream> parameters,
                                             const QString& AssemblyVersion, const QString& FileVersion,
                                             const QString& Ticket);
    void BeginWriteStreamAsyncUsingParameters(std::shared_ptr<tns1_BeginWriteStream> parameters,
                                              const QString& AssemblyVersion, const QString& FileVersion,
                                              const QString& Ticket, Delegate delegate);
    Response WriteStreamPartUsingParameters(std::shared_ptr<tns1_WriteStreamPart> parameters,
                                            const QString& AssemblyVersion, const QString& FileVersion,
                                            const QString& Ticket);
    void WriteStreamPartAsyncUsingParameters(std::shared_ptr<tns1_WriteStreamPart> parameters,
                                             const QString& AssemblyVersion, const QString& FileVersion,
                                             const QString& Ticket, Delegate delegate);
    Response EndWriteStreamUsingParameters(std::shared_ptr<tns1_EndWriteStream> parameters,
                                           const QString& AssemblyVersion, const QString& FileVersion,
                                           const QString& Ticket);
    void EndWriteStreamAsyncUsingParameters(std::shared_ptr<tns1_EndWriteStream> parameters,
                                            const QString& AssemblyVersion, const QString& FileVersion,
                                            const QString& Ticket, Delegate delegate);
    Response GetSystemInfoUsingParameters(std::shared_ptr<tns1_GetSystemInfo> parameters,
                                          const QString& AssemblyVersion, const QString& FileVersion,
                                          const QString& Ticket);
    void GetSystemInfoAsyncUsingParameters(std::shared_ptr<tns1_GetSystemInfo> parameters,
                                           const QString& AssemblyVersion, const QString& FileVersion,
                                           const QString& Ticket, Delegate delegate);
    Response GetAlarmsUsingParameters(std::shared_ptr<tns1_GetAlarms> parameters, const QString& AssemblyVersion,
                                      const QString& FileVersion, const QString& Ticket);
    void GetAlarmsAsyncUsingParameters(std::shared_ptr<tns1_GetAlarms> parameters, const QString& AssemblyVersion,
                                       const QString& FileVersion, const QString& Ticket, Delegate delegate);
    Response GetAppointmentSyncDateRangeUsingParameters(std::shared_ptr<tns1_GetAppointmentSyncDateRange> parameters,
                                                        const QString& AssemblyVersion, const QString& FileVersion,
                                                        const QString& Ticket);
    void GetAppointmentSyncDateRangeAsyncUsingParameters(std::shared_ptr<tns1_GetAppointmentSyncDateRange> parameters,
                                                         const QString& AssemblyVersion,
                                                         const QString& FileVersion, const QString& Ticket,
                                                         Delegate delegate);
    Response GetAppointmentsInDateRangeUsingParameters(std::shared_ptr<tns1_GetAppointmentsInDateRange> parameters,
                                                       const QString& AssemblyVersion, const QString& FileVersion,
                                                       const QString& Ticket);
    void GetAppointmentsInDateRangeAsyncUsingParameters(std::shared_ptr<tns1_GetAppointmentsInDateRange> parameters,
                                                        const QString& AssemblyVersion, const QString& FileVersion,
                                                        const QString& Ticket, Delegate delegate);
    Response GetSelectionsUsingParameters(std::shared_ptr<tns1_GetSelections> parameters,
                                          const QString& AssemblyVersion, const QString& FileVersion,
                                          const QString& Ticket);
    void GetSelectionsAsyncUsingParameters(std::shared_ptr<tns1_GetSelections> parameters,
                                           const QString& AssemblyVersion, const QString& FileVersion,
                                           const QString& Ticket, Delegate delegate);
    Response GetSelectionPersonMembersUsingParameters(std::shared_ptr<tns1_GetSelectionPersonMembers> parameters,
                                                      const QString& AssemblyVersion, const QString& FileVersion,
                                                      const QString& Ticket);
    void GetSelectionPersonMembersAsyncUsingParameters(std::shared_ptr<tns1_GetSelectionPersonMembers> parameters,
                                                       const QString& AssemblyVersion, const QString& FileVersion,
                                                       const QString& Ticket, Delegate delegate);
    Response GetPersonPictureUsingParameters(std::shared_ptr<tns1_GetPersonPicture> parameters,
                                             const QString& AssemblyVersion, const QString& FileVersion,
                                             const QString& Ticket);
    void GetPersonPictureAsyncUsingParameters(std::shared_ptr<tns1_GetPersonPicture> parameters,
                                              const QString& AssemblyVersion, const QString& FileVersion,
                                              const QString& Ticket, Delegate delegate);
    Response UploadImportDataUsingParameters(std::shared_ptr<tns1_UploadImportData> parameters,
                                             const QString& AssemblyVersion, const QString& FileVersion,
                                             const QString& Ticket);
    void UploadImportDataAsyncUsingParameters(std::shared_ptr<tns1_UploadImportData> parameters,
                                              const QString& AssemblyVersion, const QString& FileVersion,
                                              const QString& Ticket, Delegate delegate);
    Response BeginReadTemplateStreamUsingParameters(std::shared_ptr<tns1_BeginReadTemplateStream> parameters,
                                                    const QString& AssemblyVersion, const QString& FileVersion,
                                                    const QString& Ticket);
    void BeginReadTemplateStreamAsyncUsingParameters(std::shared_ptr<tns1_BeginReadTemplateStream> parameters,
                                                     const QString& AssemblyVersion, const QString& FileVersion,
                                                     const QString& Ticket, Delegate delegate);
    Response ReadTemplateStreamPartUsingParameters(std::shared_ptr<tns1_ReadTemplateStreamPart> parameters,
                                                   const QString& AssemblyVersion, const QString& FileVersion,
                                                   const QString& Ticket);
    void ReadTemplateStreamPartAsyncUsingParameters(std::shared_ptr<tns1_ReadTemplateStreamPart> parameters,
                                                    const QString& AssemblyVersion, const QString& FileVersion,
                                                    const QString& Ticket, Delegate delegate);
    Response EndReadTemplateStreamUsingParameters(std::shared_ptr<tns1_EndReadTemplateStream> parameters,
                                                  const QString& AssemblyVersion, const QString& FileVersion,
                                                  const QString& Ticket);
    void EndReadTemplateStreamAsyncUsingParameters(std::shared_ptr<tns1_EndReadTemplateStream> parameters,
                                                   const QString& AssemblyVersion, const QString& FileVersion,
                                                   const QString& Ticket, Delegate delegate);
    Response BeginWriteTemplateStreamUsingParameters(std::shared_ptr<tns1_BeginWriteTemplateStream> parameters,
                                                     const QString& AssemblyVersion, const QString& FileVersion,
                                                     const QString& Ticket);
    void BeginWriteTemplateStreamAsyncUsingParameters(std::shared_ptr<tns1_BeginWriteTemplateStream> parameters,
                                                      const QString& AssemblyVersion, const QString& FileVersion,
                                                      const QString& Ticket, Delegate delegate);
    Response WriteTemplateStreamPartUsingParameters(std::shared_ptr<tns1_WriteTemplateStreamPart> parameters,
                                                    const QString& AssemblyVersion, const QString& FileVersion,
                                                    const QString& Ticket);
    void WriteTemplateStreamPartAsyncUsingParameters(std::shared_ptr<tns1_WriteTemplateStreamPart> parameters,
                                                     const QString& AssemblyVersion, const QString& FileVersion,
                                                     const QString& Ticket, Delegate delegate);
    Response EndWriteTemplateStreamUsingParameters(std::shared_ptr<tns1_EndWriteTemplateStream> parameters,
                                                   const QString& AssemblyVersion, const QString& FileVersion,
                                                   const QString& Ticket);
    void EndWriteTemplateStreamAsyncUsingParameters(std::shared_ptr<tns1_EndWriteTemplateStream> parameters,
                                                    const QString& AssemblyVersion, const QString& FileVersion,
                                                    const QString& Ticket, Delegate delegate);
    Response GetCheckoutStatusUsingParameters(std::shared_ptr<RuzeDerServerSvc_GetCheckoutStatusRequest> parameters,
                                              const QString& AssemblyVersion, const QString& FileVersion,
                                              const QString& Ticket);
    void GetCheckoutStatusAsyncUsingParameters(std::shared_ptr<RuzeDerServerSvc_GetCheckoutStatusRequest> parameters,
                                               const QString& AssemblyVersion, const QString& FileVersion,
                                               const QString& Ticket, Delegate delegate);
    Response CheckoutDocumentUsingParameters(std::shared_ptr<RuzeDerServerSvc_CheckoutDocumentRequest> parameters,
                                             const QString& AssemblyVersion, const QString& FileVersion,
                                             const QString& Ticket);
    void CheckoutDocumentAsyncUsingParameters(std::shared_ptr<RuzeDerServerSvc_CheckoutDocumentRequest> parameters,
                                              const QString& AssemblyVersion, const QString& FileVersion,
                                              const QString& Ticket, Delegate delegate);
    Response CheckinDocumentUsingParameters(std::shared_ptr<RuzeDerServerSvc_CheckinDocumentRequest> parameters,
                                            const QString& AssemblyVersion, const QString& FileVersion,
                                            const QString& Ticket);
    void CheckinDocumentAsyncUsingParameters(std::shared_ptr<RuzeDerServerSvc_CheckinDocumentRequest> parameters,
                                             const QString& AssemblyVersion, const QString& FileVersion,
                                             const QString& Ticket, Delegate delegate);

private:
    template <class Op, class Request>
    Response callSynchronously(std::shared_ptr<Request> parameters, const QString& assemblyVersion,
                               const QString& fileVersion, const QString& ticket);
    template <class Op, class Request>
    void callAsynchronously(std::shared_ptr<Request> parameters, const QString& assemblyVersion,
                            const QString& fileVersion, const QString& ticket, Delegate delegate);
    static void failNullRequest(BasicHttpBinding_RuzeDer5BindingOperation* operation);
    void sendHTTPCall(const QByteArray& body, const QString& soapAction,
                      BasicHttpBinding_RuzeDer5BindingOperation* operation);

    // A synchronous call waiting for its operation.
    struct SyncWait {
        const BasicHttpBinding_RuzeDer5BindingOperation* operation;
        QEventLoop* loop;
        bool done;
    };

    QUrl m_address;
    double m_timeout = defaultTimeout;
    qint64 m_maximumReplySize = defaultMaximumReplySize;
    QList<QNetworkCookie> m_cookies;
    QMap<QByteArray, QByteArray> m_customHeaders;
    bool m_logXMLInOut = false;
    bool m_ignoreEmptyResponse = false;
    bool m_synchronousOperationComplete = false;
    std::shared_ptr<BasicSSLCredentialsManager> m_sslManager;
    std::shared_ptr<SOAPSigner> m_soapSigner;
    QString m_authUsername;
    QString m_authPassword;
    QList<SyncWait*> m_syncWaits;

    // The network access managers of the binding, one per thread; shared with the threads' clean-up.
    struct NetworkTable;
    std::shared_ptr<NetworkTable> m_networks;
    bool m_sslManagerRestored = false;
    quint64 m_credentialsGeneration = 0;
};
