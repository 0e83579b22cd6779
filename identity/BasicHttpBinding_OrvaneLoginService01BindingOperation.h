#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <libxml/tree.h>

#include "BasicHttpBinding_OrvaneLoginService01BindingResponse.h"
#include "OrvaneLoginServiceMessages.h"

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace orvane {

class BasicHttpBinding_OrvaneLoginService01Binding;
class BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate;

// One call of the login service: builds the request, sends it through its binding and reads the
// reply into a response. Lives on the thread that starts it and completes exactly once.
class BasicHttpBinding_OrvaneLoginService01BindingOperation : public QObject {
    Q_OBJECT
public:
    ~BasicHttpBinding_OrvaneLoginService01BindingOperation() override;

    // Runs main(): sends the request; completion follows on this thread's event loop.
    void start();
    bool isFinished() const { return m_completed; }

    BasicHttpBinding_OrvaneLoginService01Binding* binding() const { return m_binding; }
    const BasicHttpBinding_OrvaneLoginService01BindingResponse& response() const { return m_response; }
    const QByteArray& responseData() const { return m_responseData; }
    QNetworkReply* urlConnection() const { return m_urlConnection; }

    // The URL connection's events (connection:didReceiveAuthenticationChallenge: and the others).
    void didReceiveAuthenticationChallenge(QAuthenticator* authenticator);
    void didReceiveResponse();
    void didReceiveData(const QByteArray& data);
    void didFailWithError(const OVError& error);
    void connectionDidFinishLoading();

protected:
    BasicHttpBinding_OrvaneLoginService01BindingOperation(BasicHttpBinding_OrvaneLoginService01Binding* binding,
                                                          BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate);

    // Builds the envelope and hands it to the binding.
    virtual void main() = 0;
    // Local name of the reply element in the Body ("GetAuthenticationRequirementsResponse").
    virtual QString replyElementName() const = 0;
    // Reads the reply element into a body part.
    virtual OrvaneBodyPart readReplyElement(const xmlNode* element) const = 0;

    // Serializes `parameters` under `bodyElementName` and sends it with `soapAction`.
    void sendRequest(const QString& bodyElementName, const OrvaneMessage* parameters, const QString& soapAction);

private:
    friend class BasicHttpBinding_OrvaneLoginService01Binding;

    // Sends the request through `network` (owned by this operation) and wires the connection's
    // signals to this operation; the binding calls it.
    void attachConnection(QNetworkAccessManager* network, const QNetworkRequest& request, const QByteArray& body,
                          double timeoutSeconds, bool logXMLInOut);
    // Sends (or, after a redirect, sends again) the request; the previous reply is dropped.
    void sendRequest(const QNetworkRequest& request, bool withBody);
    // For a redirect reply: follows it within the origin of the address, or refuses it and fails.
    // False when the reply is no redirect.
    bool followRedirect();
    void connectionFinished();
    // Fails the call when the reply has grown (or is announced to grow) beyond the binding's limit.
    bool exceedsMaximumReplySize(qint64 size);
    // Completes with `error`, then drops the connection.
    void fail(const OVError& error);
    void complete();

    QPointer<BasicHttpBinding_OrvaneLoginService01Binding> m_binding;
    BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* m_delegate;
    BasicHttpBinding_OrvaneLoginService01BindingResponse m_response;
    QByteArray m_responseData;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_urlConnection = nullptr;
    QNetworkRequest m_request;
    QByteArray m_body;
    int m_redirects = 0;
    QTimer* m_idleTimer = nullptr;
    bool m_logXMLInOut = false;
    bool m_completed = false;
    bool m_responseSeen = false;
    bool m_challengedBefore = false;
    bool m_timedOut = false;
    bool m_certificateRejected = false;
    bool m_deleteWhenComplete = false;
};

// GetAuthenticationRequirements: body element "GetAuthenticationRequirementsRequest", reply element
// "GetAuthenticationRequirementsResponse".
class BasicHttpBinding_OrvaneLoginService01Binding_GetAuthenticationRequirements final
    : public BasicHttpBinding_OrvaneLoginService01BindingOperation {
    Q_OBJECT
public:
    BasicHttpBinding_OrvaneLoginService01Binding_GetAuthenticationRequirements(
        BasicHttpBinding_OrvaneLoginService01Binding* binding,
        BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate,
        const tns1_GetAuthenticationRequirementsRequest& parameters);

    const tns1_GetAuthenticationRequirementsRequest& parameters() const { return m_parameters; }

protected:
    void main() override;
    QString replyElementName() const override;
    OrvaneBodyPart readReplyElement(const xmlNode* element) const override;

private:
    tns1_GetAuthenticationRequirementsRequest m_parameters;
};

// Authenticate: body element "AuthenticateRequest", reply element "AuthenticateResponse".
class BasicHttpBinding_OrvaneLoginService01Binding_Authenticate final
    : public BasicHttpBinding_OrvaneLoginService01BindingOperation {
    Q_OBJECT
public:
    BasicHttpBinding_OrvaneLoginService01Binding_Authenticate(
        BasicHttpBinding_OrvaneLoginService01Binding* binding,
        BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate* delegate,
        const tns1_OVAuthenticateRequest& parameters);

    const tns1_OVAuthenticateRequest& parameters() const { return m_parameters; }

protected:
    void main() override;
    QString replyElementName() const override;
    OrvaneBodyPart readReplyElement(const xmlNode* element) const override;

private:
    tns1_OVAuthenticateRequest m_parameters;
};

} // namespace orvane
