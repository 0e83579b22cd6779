#pragma once

#include "OICHTTPRequest.h"
#include "OICServiceConfiguration.h"

#include <QCborValue>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

// A dynamic client registration request (RFC 7591) of a native application. Immutable.
class OICRegistrationRequest {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICRegistrationRequest>;

    OICRegistrationRequest(Token);

    // Null without a configuration. Empty lists and null strings count as "not given".
    static Ptr create(OICServiceConfiguration::Ptr configuration, const QList<QUrl>& redirectURIs,
                      const QStringList& responseTypes, const QStringList& grantTypes, const QString& subjectType,
                      const QString& tokenEndpointAuthMethod, const QString& initialAccessToken = {},
                      const QVariantMap& additionalParameters = {});

    const OICServiceConfiguration::Ptr& configuration() const { return m_configuration; }
    const QString& initialAccessToken() const { return m_initialAccessToken; }
    const QString& applicationType() const { return m_applicationType; }
    const QList<QUrl>& redirectURIs() const { return m_redirectURIs; }
    const QStringList& responseTypes() const { return m_responseTypes; }
    const QStringList& grantTypes() const { return m_grantTypes; }
    const QString& subjectType() const { return m_subjectType; }
    const QString& tokenEndpointAuthenticationMethod() const { return m_tokenEndpointAuthenticationMethod; }
    const QVariantMap& additionalParameters() const { return m_additionalParameters; }

    // The JSON body; nullopt when it cannot be made.
    std::optional<QByteArray> JSONString() const;
    // POST to the registration endpoint; nullopt without an endpoint or a body.
    std::optional<OICHTTPRequest> URLRequest() const;

    // The body with no initial access token shown.
    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    OICServiceConfiguration::Ptr m_configuration;
    QString m_initialAccessToken;
    QString m_applicationType;
    QList<QUrl> m_redirectURIs;
    QStringList m_responseTypes;
    QStringList m_grantTypes;
    QString m_subjectType;
    QString m_tokenEndpointAuthenticationMethod;
    QVariantMap m_additionalParameters;
};
