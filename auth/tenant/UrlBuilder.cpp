/*
 * Works out an online site's facts from its address text. The context identifier comes from a
 * /Cust pattern, and the environment from matching the host against prefix and domain patterns.
 * From the environment's base URL it builds the login and tenant-status addresses. Host settings
 * come from build macros unless a test override is set, and a mutex guards only that override.
 */
#include "UrlBuilder.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Guards hostsOverride, which tests may set while other threads call hosts().
QMutex hostsMutex;
std::optional<UrlBuilder::Hosts> hostsOverride;

// Applied case-insensitively, so /cust0042 matches as well.
const QString contextIdentifierPattern = QStringLiteral("/Cust[0-9]{4,}");

// Compiled on each call on purpose: the patterns depend on settings that tests replace.
bool hostMatches(const QString& host, const QString& prefix, const QString& domain)
{
    // An empty setting matches nothing; otherwise the pattern would match nearly any host.
    if (prefix.isEmpty() || domain.isEmpty())
        return false;
    // Prefix and domain are used as regular-expression text without anchors, so the match is a
    // search: prefix stg with domain example.com matches both stg12.example.com and
    // a.stg.example.com.
    const QRegularExpression pattern(prefix + QStringLiteral("[0-9]*.") + domain,
                                     QRegularExpression::CaseInsensitiveOption);
    // A pattern that does not compile never matches.
    return pattern.isValid() && pattern.match(host).hasMatch();
}

} // namespace

std::optional<UrlBuilder::Environment> UrlBuilder::environmentFromRawValue(int rawValue)
{
    switch (rawValue) {
    case 0:
        return Environment::UNKNOWN;
    case 1:
        return Environment::VLD;
    case 2:
        return Environment::STAGE;
    case 4:
        return Environment::PRODUCTION;
    default:
        return std::nullopt;
    }
}

UrlBuilder::Hosts UrlBuilder::hosts()
{
    {
        QMutexLocker lock(&hostsMutex);
        // Returns a copy, so a caller keeps one consistent set even if a test replaces the
        // override afterwards.
        if (hostsOverride)
            return *hostsOverride;
    }
    return Hosts {
        QStringLiteral(VELMORA_ONLINE_PRODUCTION_BASE_URL),
        QStringLiteral(VELMORA_ONLINE_STAGE_BASE_URL),
        QStringLiteral(VELMORA_ONLINE_DEVELOPMENT_BASE_URL),
        QStringLiteral(VELMORA_ONLINE_DOMAIN),
        QStringLiteral(VELMORA_ONLINE_STAGING_HOST_PREFIX),
        QStringLiteral(VELMORA_ONLINE_QA_HOST_PREFIX),
        QStringLiteral(VELMORA_ONLINE_DEVELOPMENT_HOST_PREFIX),
    };
}

void UrlBuilder::setHostsForTesting(std::optional<Hosts> hosts)
{
    QMutexLocker lock(&hostsMutex);
    hostsOverride = std::move(hosts);
}

UrlBuilder::Environment UrlBuilder::GetEnvironment(const QString& url)
{
    const QString host = QUrl(url).host();
    const Hosts settings = hosts();
    // Staging and QA are checked before development. A host that matches none is PRODUCTION,
    // including the empty host of text without a scheme, so this never returns UNKNOWN.
    if (hostMatches(host, settings.stagingHostPrefix, settings.onlineDomain)
        || hostMatches(host, settings.qaHostPrefix, settings.onlineDomain))
        return Environment::STAGE;
    if (hostMatches(host, settings.developmentHostPrefix, settings.onlineDomain))
        return Environment::VLD;
    return Environment::PRODUCTION;
}

QString UrlBuilder::GetOnlineDomainFor(Environment environment)
{
    switch (environment) {
    case Environment::VLD:
        return hosts().developmentBaseUrl;
    case Environment::STAGE:
        return hosts().stageBaseUrl;
    case Environment::PRODUCTION:
        return hosts().productionBaseUrl;
    case Environment::UNKNOWN:
        break;
    }
    return QString();
}

QString UrlBuilder::GetOnlineLoginUrlForSiteUrl(const QString& siteUrl)
{
    return GetOnlineDomainFor(GetEnvironment(siteUrl)) + QStringLiteral("login/");
}

QString UrlBuilder::GetContextIdentifierFromUrl(const QString& url)
{
    const QRegularExpression pattern(contextIdentifierPattern, QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(url);
    if (!match.hasMatch())
        return QString();
    QString identifier = match.captured(0);
    if (identifier.startsWith(QLatin1Char('/')))
        identifier.remove(0, 1);
    return identifier;
}

bool UrlBuilder::GetIsOnlineUrlFromUrl(const QString& url)
{
    if (url.isEmpty())
        return false;
    return !GetContextIdentifierFromUrl(url).isEmpty();
}

QString UrlBuilder::BuildTenantStatusUrl(Environment environment, const QString& contextIdentifier)
{
    const QString base = GetOnlineDomainFor(environment);
    // UNKNOWN, or an empty base setting, gives an empty URL rather than a bare relative api/state/
    // path.
    if (base.isEmpty())
        return QString();
    return base + QStringLiteral("api/state/") + contextIdentifier + QStringLiteral("/");
}

QString UrlBuilder::GetTenantStatusUrl(const QString& siteUrl)
{
    const QString identifier = GetContextIdentifierFromUrl(siteUrl);
    return BuildTenantStatusUrl(GetEnvironment(siteUrl), identifier);
}
