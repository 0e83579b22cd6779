#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

#include "BasicHttpBinding_OrvaneLoginService01BindingResponse.h"

class QEventLoop;

namespace orvane {

class BasicHttpBinding_OrvaneLoginService01BindingOperation;
class tns1_GetAuthenticationRequirementsRequest;
class tns1_OVAuthenticateRequest;

// Receives the outcome of an operation (operation:completedWithResponse:). Called once per operation,
// on the thread that started it.
class BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate {
public:
    virtual ~BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate() = default;
    virtual void operation(BasicHttpBinding_OrvaneLoginService01BindingOperation* operation,
                           const BasicHttpBinding_OrvaneLoginService01BindingResponse& response) = 0;
};

// The SOAP 1.1 binding of the identity login service at one address. A binding serves one call on
// the thread that makes it; it is not shared between threads.
//
// A call follows redirects only within the origin (scheme, host and port) of the address, accepts a
// reply of at most maximumReplySize bytes, and ends with the time-out error after defaultTimeout
// seconds without progress or callDeadlineFactor times that in all.
class BasicHttpBinding_OrvaneLoginService01Binding : public QObject,
                                                     public BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate {
    Q_OBJECT
public:
    // The login service answers in a few kilobytes.
    static constexpr qint64 maximumReplySize = 1024 * 1024;
    static constexpr int callDeadlineFactor = 10;

    BasicHttpBinding_OrvaneLoginService01Binding();
    explicit BasicHttpBinding_OrvaneLoginService01Binding(const QString& address);
    ~BasicHttpBinding_OrvaneLoginService01Binding() override;

    // Appends a cookie sent with later requests.
    void addCookie(const QNetworkCookie& cookie);

    // Starts `operation` and blocks until it completes, while the calling thread's event loop keeps
    // running timers and posted events (user input excluded). Returns the operation's response. In a
    // program without a QCoreApplication no event loop can turn: the call is not made, one line is
    // logged and the response at once carries the cancelled error.
    BasicHttpBinding_OrvaneLoginService01BindingResponse
    performSynchronousOperation(BasicHttpBinding_OrvaneLoginService01BindingOperation& operation);
    // Starts `operation` and returns at once; the operation reports to its delegate and then deletes
    // itself. Ownership passes to the operation itself.
    void performAsynchronousOperation(BasicHttpBinding_OrvaneLoginService01BindingOperation* operation);

    // Marks the synchronous call complete.
    void operation(BasicHttpBinding_OrvaneLoginService01BindingOperation* operation,
                   const BasicHttpBinding_OrvaneLoginService01BindingResponse& response) override;

    // The GetAuthenticationRequirements call, synchronous (see performSynchronousOperation).
    BasicHttpBinding_OrvaneLoginService01BindingResponse
    GetAuthenticationRequirementsUsingParameters(const tns1_GetAuthenticationRequirementsRequest& parameters);
    // The same call, asynchronous: `delegate` (not owned; must outlive the call) gets the response.
    void GetAuthenticationRequirementsAsyncUsingParameters(const tns1_GetAuthenticationRequirementsRequest& parameters,
                                                           BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate);
    BasicHttpBinding_OrvaneLoginService01BindingResponse
    AuthenticateUsingParameters(const tns1_OVAuthenticateRequest& parameters);
    void AuthenticateAsyncUsingParameters(const tns1_OVAuthenticateRequest& parameters,
                                          BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate);

    // Sends `body` as a SOAP request with `soapAction` to the address; `operation` receives the reply.
    void sendHTTPCallUsingBody(const QString& body, const QString& soapAction,
                               BasicHttpBinding_OrvaneLoginService01BindingOperation* operation);

    const QUrl& address() const { return m_address; }
    void setAddress(const QUrl& address) { m_address = address; }
    // Idle time-out of a call in seconds; 30 unless changed.
    double defaultTimeout() const { return m_defaultTimeout; }
    void setDefaultTimeout(double seconds) { m_defaultTimeout = seconds; }
    const QList<QNetworkCookie>& cookies() const { return m_cookies; }
    void setCookies(const QList<QNetworkCookie>& cookies) { m_cookies = cookies; }
    // Writes requests and replies to the log (passwords, claim values and cookies redacted).
    bool logXMLInOut() const { return m_logXMLInOut; }
    void setLogXMLInOut(bool on) { m_logXMLInOut = on; }
    bool synchronousOperationComplete() const { return m_synchronousOperationComplete; }
    void setSynchronousOperationComplete(bool complete) { m_synchronousOperationComplete = complete; }
    // Credentials answered to the server's first HTTP authentication challenge.
    const QString& authUsername() const { return m_authUsername; }
    void setAuthUsername(const QString& user) { m_authUsername = user; }
    const QString& authPassword() const { return m_authPassword; }
    void setAuthPassword(const QString& password) { m_authPassword = password; }

private:
    QUrl m_address;
    double m_defaultTimeout = 30.0;
    QList<QNetworkCookie> m_cookies;
    bool m_logXMLInOut = false;
    bool m_synchronousOperationComplete = false;
    QString m_authUsername;
    QString m_authPassword;
    QEventLoop* m_waitLoop = nullptr;
};

} // namespace orvane
