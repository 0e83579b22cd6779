/*
 * Declares the immutable endpoint set that requests are built against, shared through a pointer to
 * const so holders cannot change it.
 */
#pragma once

#include "OICServiceDiscovery.h"

#include <QCborValue>
#include <QUrl>

#include <memory>

// The endpoints requests are built against. Immutable.
class OICServiceConfiguration {
    // A private tag: the constructor is public for make_shared but needs a Token, which only this
    // class can make, so the checks in create cannot be bypassed.
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICServiceConfiguration>;

    // Stores the arguments without any checks; create is where the endpoints are validated.
    OICServiceConfiguration(Token, QUrl authorizationEndpoint, QUrl tokenEndpoint, QUrl issuer,
                            QUrl registrationEndpoint, QUrl endSessionEndpoint, OICServiceDiscovery::Ptr discoveryDocument);

    // Null when the authorization or token endpoint is not an absolute URL.
    static Ptr create(const QUrl& authorizationEndpoint, const QUrl& tokenEndpoint, const QUrl& issuer = {},
                      const QUrl& registrationEndpoint = {}, const QUrl& endSessionEndpoint = {},
                      OICServiceDiscovery::Ptr discoveryDocument = {});
    // The endpoints of a discovery document, which the configuration keeps.
    static Ptr fromDiscoveryDocument(OICServiceDiscovery::Ptr discoveryDocument);

    const QUrl& authorizationEndpoint() const { return m_authorizationEndpoint; }
    const QUrl& tokenEndpoint() const { return m_tokenEndpoint; }
    const QUrl& issuer() const { return m_issuer; }
    const QUrl& registrationEndpoint() const { return m_registrationEndpoint; }
    const QUrl& endSessionEndpoint() const { return m_endSessionEndpoint; }
    // Null when the configuration was made without a discovery document.
    const OICServiceDiscovery::Ptr& discoveryDocument() const { return m_discoveryDocument; }

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    QUrl m_authorizationEndpoint;
    QUrl m_tokenEndpoint;
    QUrl m_issuer;
    QUrl m_registrationEndpoint;
    QUrl m_endSessionEndpoint;
    OICServiceDiscovery::Ptr m_discoveryDocument;
};
