#pragma once

#include "OICHTTPRequest.h"
#include "OICServiceConfiguration.h"
#include "OICURLQueryComponent.h"

#include <QCborValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// A request to the token endpoint: code exchange or refresh (RFC 6749 sections 4.1.3 and 6).
// Immutable.
class OICTokenRequest {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICTokenRequest>;
    using Parameters = QMap<QString, QString>;

    OICTokenRequest(Token);

    // Null (and a critical log line) for the code grant without a redirect URL, or without a
    // configuration.
    static Ptr create(OICServiceConfiguration::Ptr configuration, const QString& grantType,
                      const QString& authorizationCode, const QUrl& redirectURL, const QString& clientID,
                      const QString& clientSecret, const QString& scope, const QString& refreshToken,
                      const QString& codeVerifier, const Parameters& additionalParameters = {},
                      const Parameters& additionalHeaders = {});
    // The same with the scopes as a list (null for an illegal scope).
    static Ptr create(OICServiceConfiguration::Ptr configuration, const QString& grantType,
                      const QString& authorizationCode, const QUrl& redirectURL, const QString& clientID,
                      const QString& clientSecret, const QStringList& scopes, const QString& refreshToken,
                      const QString& codeVerifier, const Parameters& additionalParameters = {},
                      const Parameters& additionalHeaders = {});

    const OICServiceConfiguration::Ptr& configuration() const { return m_configuration; }
    const QString& grantType() const { return m_grantType; }
    const QString& authorizationCode() const { return m_authorizationCode; }
    const QUrl& redirectURL() const { return m_redirectURL; }
    const QString& clientID() const { return m_clientID; }
    const QString& clientSecret() const { return m_clientSecret; }
    const QString& scope() const { return m_scope; }
    const QString& refreshToken() const { return m_refreshToken; }
    const QString& codeVerifier() const { return m_codeVerifier; }
    const Parameters& additionalParameters() const { return m_additionalParameters; }
    const Parameters& additionalHeaders() const { return m_additionalHeaders; }

    QUrl tokenRequestURL() const;
    OICURLQueryComponent tokenRequestBody() const;
    // POST, form body; client_secret_basic (RFC 6749 section 2.3.1) when there is a secret, else
    // "client_id" in the body; the additional headers last, so they can replace the Authorization.
    OICHTTPRequest URLRequest() const;

    // URL and body with every secret redacted; the Authorization header never shows.
    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    OICURLQueryComponent bodyParameters() const;

    OICServiceConfiguration::Ptr m_configuration;
    QString m_grantType;
    QString m_authorizationCode;
    QUrl m_redirectURL;
    QString m_clientID;
    QString m_clientSecret;
    QString m_scope;
    QString m_refreshToken;
    QString m_codeVerifier;
    Parameters m_additionalParameters;
    Parameters m_additionalHeaders;
};
