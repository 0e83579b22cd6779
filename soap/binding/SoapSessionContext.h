#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class BasicSSLCredentialsManager;

// What the binding needs to know of the application's login state: the configuration store's site and
// Domain records, the domain passwords in the keychain, and the communication center's single-sign-on
// state. The application installs its implementation once at start-up; until then (and in tests that
// install nothing) a context that knows nothing is used.
//
// Methods are called on the thread that makes the web-service call (any thread), except
// isDisplayingSSOLogin(), which is called on the main thread; implementations must be thread-safe.
// None of them may start a web-service call.
class SoapSessionContext {
public:
    virtual ~SoapSessionContext();

    // The site record of the site that a service URL belongs to (the site-name rule applied to the URL,
    // then the configuration store's lookup); std::nullopt when no such site is configured.
    virtual std::optional<QVariantMap> siteForServiceURL(const QString& serviceURL) const = 0;

    // The Domain record of a single-sign-on host ("Domain", "Username", "AutoLogin"), or std::nullopt.
    virtual std::optional<QVariantMap> domainDictWithName(const QString& host) const = 0;

    // The keychain password of a domain account (service = host, account = user), or std::nullopt.
    virtual std::optional<QString> domainPassword(const QString& user, const QString& host) const = 0;

    // The shared single-sign-on credentials (the communication center's sslManager) when they were
    // established for `host`; null otherwise. Credentials are never handed to another host.
    virtual std::shared_ptr<BasicSSLCredentialsManager> sslManagerForHost(const QString& host) const = 0;
    virtual void setSslManager(std::shared_ptr<BasicSSLCredentialsManager> manager, const QString& host) = 0;

    // Set after a successful single-sign-on domain login.
    virtual bool hasAutenticatedSSO() const = 0;

    // Bookkeeping of hosts whose domain challenge found no credentials (keyed by the URL's host).
    virtual bool unresolvedSSOChallegeForSite(const QString& siteURL) const = 0;
    virtual void setUnresolvedSSOChallengeForSite(const QString& siteURL) = 0;

    // Whether the single-sign-on login panel is showing. Main thread only.
    virtual bool isDisplayingSSOLogin() const = 0;

    // A number that changes whenever a stored site password or a domain password (or its record)
    // changes. Bindings compare it at each call and drop the credentials they cached or restored
    // from the old ones. Contexts that cannot tell keep the default, which never changes.
    virtual quint64 credentialsGeneration() const { return 0; }

    // The installed context, or the one that knows nothing.
    static SoapSessionContext& current();
    // Installs `context` (not owned; it must outlive every call). nullptr restores the empty context.
    static void install(SoapSessionContext* context);
};
