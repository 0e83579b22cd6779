#pragma once

#include "OICError.h"
#include "OICExternalUserAgent.h"
#include "OICServiceConfiguration.h"

#include <QCborValue>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>

// An OpenID Connect RP-initiated logout request, shown in the external user agent. Immutable.
class OICEndSessionRequest : public OICExternalUserAgentRequest {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICEndSessionRequest>;
    using Parameters = QMap<QString, QString>;

    OICEndSessionRequest(Token);

    // Null (critical log line) without a configuration or without its end-session endpoint.
    static Ptr create(OICServiceConfiguration::Ptr configuration, const QString& idTokenHint,
                      const QUrl& postLogoutRedirectURL, const QString& state,
                      const Parameters& additionalParameters = {});
    // With a generated state; null when the random source fails (*error: general -17).
    static Ptr generate(OICServiceConfiguration::Ptr configuration, const QString& idTokenHint,
                        const QUrl& postLogoutRedirectURL, const Parameters& additionalParameters = {},
                        OICError* error = nullptr);

    const OICServiceConfiguration::Ptr& configuration() const { return m_configuration; }
    const QUrl& postLogoutRedirectURL() const { return m_postLogoutRedirectURL; }
    const QString& idTokenHint() const { return m_idTokenHint; }
    const QString& state() const { return m_state; }
    const Parameters& additionalParameters() const { return m_additionalParameters; }

    QUrl endSessionRequestURL() const;
    QUrl externalUserAgentRequestURL() const override { return endSessionRequestURL(); }
    QString redirectScheme() const override { return m_postLogoutRedirectURL.scheme(); }

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    OICServiceConfiguration::Ptr m_configuration;
    QUrl m_postLogoutRedirectURL;
    QString m_idTokenHint;
    QString m_state;
    Parameters m_additionalParameters;
};
