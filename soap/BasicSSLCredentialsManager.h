#pragma once

#include "SoapRuntimeNamespace.h"

#include <QString>

#include <memory>

SOAP_RUNTIME_BEGIN_NAMESPACE

// Authentication methods of an HTTP challenge, as the transport reports them.
enum class SOAPAuthenticationMethod {
    Default,
    HTTPBasic,
    HTTPDigest,
    HTMLForm,
    NTLM,
    Negotiate,
    ClientCertificate,
    ServerTrust,
};

struct SOAPProtectionSpace {
    SOAPAuthenticationMethod authenticationMethod = SOAPAuthenticationMethod::Default;
    QString host;
    int port = 0;
};

struct SOAPAuthenticationChallenge {
    SOAPProtectionSpace protectionSpace;
    qint64 previousFailureCount = 0;
};

// The answer to a challenge: user name and password, kept for the session.
struct SOAPCredential {
    QString user;
    QString password;
};

// A user name and password pair that answers the HTTP authentication challenges (NTLM, Basic and the
// default method) of a service connection. Shared between the binding and the communication center.
// Immutable after creation, so it may be read from any thread. The password never reaches the log.
class BasicSSLCredentialsManager {
public:
    BasicSSLCredentialsManager(const QString& username, const QString& password); // initWithUsername
    static std::shared_ptr<BasicSSLCredentialsManager> managerWithUsername(const QString& username,
                                                                           const QString& password);

    const QString& username() const { return m_username; }
    const QString& password() const { return m_password; }

    // True for HTTP Basic and NTLM; false for anything else (server trust is left to the transport's
    // own TLS verification, client certificates are not offered).
    bool canAuthenticateForAuthenticationMethod(const SOAPProtectionSpace& space) const;

    // True when the challenge is answered: *credential holds the user name and password. False means
    // the caller cancels the challenge: it failed 3 or more times already, or its method is not NTLM,
    // Basic or the default method.
    bool authenticateForChallenge(const SOAPAuthenticationChallenge& challenge,
                                  SOAPCredential* credential) const;

private:
    QString m_username;
    QString m_password;
};

SOAP_RUNTIME_END_NAMESPACE
