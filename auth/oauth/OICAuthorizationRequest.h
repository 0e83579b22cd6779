#pragma once

#include "OICError.h"
#include "OICExternalUserAgent.h"
#include "OICServiceConfiguration.h"

#include <QCborValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// An authorization request of the code flow (RFC 6749 section 4.1) with PKCE (RFC 7636, S256) and
// the OpenID Connect nonce. Immutable. The client secret and the code verifier are kept for the token
// request and never put into the request URL.
class OICAuthorizationRequest : public OICExternalUserAgentRequest {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICAuthorizationRequest>;
    using Parameters = QMap<QString, QString>;

    OICAuthorizationRequest(Token);

    // Null (and a critical log line) for an unsupported response type or a missing configuration.
    static Ptr create(OICServiceConfiguration::Ptr configuration, const QString& clientId, const QString& clientSecret,
                      const QString& scope, const QUrl& redirectURL, const QString& responseType, const QString& state,
                      const QString& nonce, const QString& codeVerifier, const QString& codeChallenge,
                      const QString& codeChallengeMethod, const Parameters& additionalParameters);

    // Generates state, nonce and an S256 PKCE pair. Null when the random source fails (*error:
    // general -17) or a scope is illegal.
    static Ptr generate(OICServiceConfiguration::Ptr configuration, const QString& clientId,
                        const QString& clientSecret, const QStringList& scopes, const QUrl& redirectURL,
                        const QString& responseType, const Parameters& additionalParameters = {},
                        OICError* error = nullptr);
    // The same without a client secret and with the caller's nonce.
    static Ptr generateWithNonce(OICServiceConfiguration::Ptr configuration, const QString& clientId,
                                 const QStringList& scopes, const QUrl& redirectURL, const QString& responseType,
                                 const QString& nonce, const Parameters& additionalParameters = {},
                                 OICError* error = nullptr);

    static bool isSupportedResponseType(const QString& responseType);
    // 32 random bytes as unpadded base64url (43 characters); null when the random source fails.
    static QString generateCodeVerifier();
    static QString generateState();
    static QString codeChallengeS256ForVerifier(const QString& codeVerifier);

    const OICServiceConfiguration::Ptr& configuration() const { return m_configuration; }
    const QString& responseType() const { return m_responseType; }
    const QString& clientID() const { return m_clientID; }
    const QString& clientSecret() const { return m_clientSecret; }
    const QString& scope() const { return m_scope; }
    const QUrl& redirectURL() const { return m_redirectURL; }
    const QString& state() const { return m_state; }
    const QString& nonce() const { return m_nonce; }
    const QString& codeVerifier() const { return m_codeVerifier; }
    const QString& codeChallenge() const { return m_codeChallenge; }
    const QString& codeChallengeMethod() const { return m_codeChallengeMethod; }
    const Parameters& additionalParameters() const { return m_additionalParameters; }

    QUrl authorizationRequestURL() const;
    QUrl externalUserAgentRequestURL() const override { return authorizationRequestURL(); }
    QString redirectScheme() const override { return m_redirectURL.scheme(); }

    // The request URL with state, nonce and challenge redacted.
    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    OICServiceConfiguration::Ptr m_configuration;
    QString m_responseType;
    QString m_clientID;
    QString m_clientSecret;
    QString m_scope;
    QUrl m_redirectURL;
    QString m_state;
    QString m_nonce;
    QString m_codeVerifier;
    QString m_codeChallenge;
    QString m_codeChallengeMethod;
    Parameters m_additionalParameters;
};
