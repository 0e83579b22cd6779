/*
 * Holds one user name and password and hands them out as the answer to HTTP authentication
 * challenges. managerWithUsername wraps the constructor in a shared_ptr.
 * canAuthenticateForAuthenticationMethod screens a protection space, and authenticateForChallenge
 * fills the credential after checking the failure count and the method.
 */
#include "BasicSSLCredentialsManager.h"

#include "SoapRuntime.h"

SOAP_RUNTIME_BEGIN_NAMESPACE

BasicSSLCredentialsManager::BasicSSLCredentialsManager(const QString& username,
                                                       const QString& password)
    : m_username(username)
    , m_password(password)
{
}

std::shared_ptr<BasicSSLCredentialsManager>
BasicSSLCredentialsManager::managerWithUsername(const QString& username, const QString& password)
{
    return std::make_shared<BasicSSLCredentialsManager>(username, password);
}

bool BasicSSLCredentialsManager::canAuthenticateForAuthenticationMethod(
    const SOAPProtectionSpace& space) const
{
    return space.authenticationMethod == SOAPAuthenticationMethod::HTTPBasic
        || space.authenticationMethod == SOAPAuthenticationMethod::NTLM;
}

bool BasicSSLCredentialsManager::authenticateForChallenge(
    const SOAPAuthenticationChallenge& challenge, SOAPCredential* credential) const
{
    // Counts 0, 1 and 2 are answered, so the same credential is offered at most three times before
    // the challenge is refused.
    if (challenge.previousFailureCount >= 3) {
        qCInfo(lcSoapRuntime, "challenge previous failure count: %lld",
               static_cast<long long>(challenge.previousFailureCount));
        return false;
    }
    switch (challenge.protectionSpace.authenticationMethod) {
    case SOAPAuthenticationMethod::NTLM:
    case SOAPAuthenticationMethod::HTTPBasic:
    case SOAPAuthenticationMethod::Default:
        // A null credential still gets true, so a caller can ask whether the challenge would be
        // answered without taking the credential.
        if (credential)
            *credential = SOAPCredential{m_username, m_password};
        return true;
    default:
        return false;
    }
}

SOAP_RUNTIME_END_NAMESPACE
