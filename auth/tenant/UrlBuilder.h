#pragma once

#include <QString>

#include <optional>

// Classifies site addresses of the hosted (online) CRM service: whether a site is an online tenant,
// which online environment hosts it and what its context identifier is; builds the online login
// (issuer) URL and the tenant-status URL from these. Pure functions of their arguments and of the
// build's host settings; callable from any thread.
class UrlBuilder {
public:
    // The online environments, by raw value.
    enum class Environment {
        UNKNOWN = 0,
        VLD = 1,
        STAGE = 2,
        PRODUCTION = 4,
    };

    // The environment of a raw value; none for 3 and for any value other than 0, 1, 2 and 4.
    static std::optional<Environment> environmentFromRawValue(int rawValue);

    // The hosted service's addresses. Base URLs have the form "https://host/"; each host pattern is
    // prefix + "[0-9]*" + "." + onlineDomain, searched case-insensitively anywhere in a host name.
    struct Hosts {
        QString productionBaseUrl;
        QString stageBaseUrl;
        QString developmentBaseUrl;
        QString onlineDomain;
        QString stagingHostPrefix;
        QString qaHostPrefix;
        QString developmentHostPrefix;
    };

    // The addresses in force: the build's settings, or the test override.
    static Hosts hosts();
    // Tests only: replaces the build's settings (e.g. by loopback addresses); nullopt restores them.
    static void setHostsForTesting(std::optional<Hosts> hosts);

    // The base URL of an environment; the empty text for UNKNOWN.
    static QString GetOnlineDomainFor(Environment environment);

    // The base URL of the site's environment followed by "login/".
    static QString GetOnlineLoginUrlForSiteUrl(const QString& siteUrl);

    // The first "/Cust" followed by at least four digits (letters in any case) anywhere in the text,
    // without its leading "/" and with the letter case of the text; empty when there is none.
    static QString GetContextIdentifierFromUrl(const QString& url);

    // Whether the text holds a context identifier; an empty text is not online.
    static bool GetIsOnlineUrlFromUrl(const QString& url);

    // base URL + "api/state/" + identifier + "/"; empty for UNKNOWN.
    static QString BuildTenantStatusUrl(Environment environment, const QString& contextIdentifier);

    // The tenant-status URL of a site.
    static QString GetTenantStatusUrl(const QString& siteUrl);

    UrlBuilder() = delete;

private:
    // STAGE for a staging or QA host, VLD for a development host, else PRODUCTION.
    static Environment GetEnvironment(const QString& url);
};
