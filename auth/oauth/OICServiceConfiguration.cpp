/*
 * Holds the endpoints a client talks to and keeps one rule: the authorization and token endpoints
 * are absolute URLs. Direct construction, fromDiscoveryDocument and fromCbor all end in create, so
 * a configuration read from a discovery document or an archive passes the same check. The issuer,
 * registration and end-session endpoints are stored as given and may be empty.
 */
#include "OICServiceConfiguration.h"

#include "OICArchive.h"
#include "OICDefines.h"

namespace {
const QString className = QStringLiteral("OICServiceConfiguration");

// Valid and not relative, meaning it has a scheme: a URL with a scheme passes, while a bare path
// such as /authorize does not.
bool isAbsolute(const QUrl& url)
{
    return url.isValid() && !url.isRelative();
}
} // namespace

OICServiceConfiguration::OICServiceConfiguration(Token, QUrl authorizationEndpoint, QUrl tokenEndpoint, QUrl issuer,
                                                 QUrl registrationEndpoint, QUrl endSessionEndpoint,
                                                 OICServiceDiscovery::Ptr discoveryDocument)
    : m_authorizationEndpoint(std::move(authorizationEndpoint))
    , m_tokenEndpoint(std::move(tokenEndpoint))
    , m_issuer(std::move(issuer))
    , m_registrationEndpoint(std::move(registrationEndpoint))
    , m_endSessionEndpoint(std::move(endSessionEndpoint))
    , m_discoveryDocument(std::move(discoveryDocument))
{
}

OICServiceConfiguration::Ptr OICServiceConfiguration::create(const QUrl& authorizationEndpoint, const QUrl& tokenEndpoint,
                                                             const QUrl& issuer, const QUrl& registrationEndpoint,
                                                             const QUrl& endSessionEndpoint,
                                                             OICServiceDiscovery::Ptr discoveryDocument)
{
    // Only these two endpoints are checked, and a refusal is also logged at critical level.
    if (!isAbsolute(authorizationEndpoint) || !isAbsolute(tokenEndpoint)) {
        qCCritical(lcOAuth) << "A service configuration needs an authorization and a token endpoint.";
        return nullptr;
    }
    return std::make_shared<const OICServiceConfiguration>(Token(), authorizationEndpoint, tokenEndpoint, issuer,
                                                           registrationEndpoint, endSessionEndpoint,
                                                           std::move(discoveryDocument));
}

OICServiceConfiguration::Ptr OICServiceConfiguration::fromDiscoveryDocument(OICServiceDiscovery::Ptr discoveryDocument)
{
    // A null document gives null with no log line, unlike a failed create.
    if (!discoveryDocument)
        return nullptr;
    const OICServiceDiscovery& document = *discoveryDocument;
    // The same pointer is passed on, so the configuration and any other holder share one parsed
    // document.
    return create(document.authorizationEndpoint(), document.tokenEndpoint(), document.issuer(),
                  document.registrationEndpoint(), document.endSessionEndpoint(), discoveryDocument);
}

QString OICServiceConfiguration::description() const
{
    // The issuer is not part of this text, and a missing discovery document prints as (null).
    return QStringLiteral("OICServiceConfiguration authorizationEndpoint: %1, tokenEndpoint: %2, "
                          "registrationEndpoint: %3, endSessionEndpoint: %4, discoveryDocument: [%5]")
        .arg(m_authorizationEndpoint.toString(), m_tokenEndpoint.toString(), m_registrationEndpoint.toString(),
             m_endSessionEndpoint.toString(),
             m_discoveryDocument ? m_discoveryDocument->description() : QStringLiteral("(null)"));
}

QCborValue OICServiceConfiguration::toCbor() const
{
    QCborMap map = OICArchive::begin(className);
    OICArchive::writeUrl(map, QStringLiteral("authorizationEndpoint"), m_authorizationEndpoint);
    OICArchive::writeUrl(map, QStringLiteral("tokenEndpoint"), m_tokenEndpoint);
    OICArchive::writeUrl(map, QStringLiteral("issuer"), m_issuer);
    OICArchive::writeUrl(map, QStringLiteral("registrationEndpoint"), m_registrationEndpoint);
    // The discovery document is archived only when present, nested as its own CBOR value.
    if (m_discoveryDocument)
        map.insert(QStringLiteral("discoveryDocument"), m_discoveryDocument->toCbor());
    OICArchive::writeUrl(map, QStringLiteral("endSessionEndpoint"), m_endSessionEndpoint);
    return map;
}

OICServiceConfiguration::Ptr OICServiceConfiguration::fromCbor(const QCborValue& archive)
{
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    const QCborMap map = archive.toMap();
    QUrl authorization, token, issuer, registration, endSession;
    OICServiceDiscovery::Ptr document;
    // Reading stops at the first failure and gives null. The values then go through create, so an
    // archive holding a relative authorization or token endpoint also yields null.
    if (!OICArchive::readUrl(map, QStringLiteral("authorizationEndpoint"), authorization)
        || !OICArchive::readUrl(map, QStringLiteral("tokenEndpoint"), token)
        || !OICArchive::readUrl(map, QStringLiteral("issuer"), issuer)
        || !OICArchive::readUrl(map, QStringLiteral("registrationEndpoint"), registration)
        || !OICArchive::readUrl(map, QStringLiteral("endSessionEndpoint"), endSession)
        || !OICArchive::readObject<OICServiceDiscovery>(map, QStringLiteral("discoveryDocument"), document))
        return nullptr;
    return create(authorization, token, issuer, registration, endSession, document);
}
