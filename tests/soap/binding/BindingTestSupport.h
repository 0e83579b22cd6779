#pragma once

#include "BasicSSLCredentialsManager.h"
#include "SoapSessionContext.h"

#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <atomic>

// A session context for tests: sites by service URL, Domain records by host, domain passwords from the
// real keychain, and the single-sign-on state, all set by the test. Installs itself while it lives.
class TestSessionContext final : public SoapSessionContext {
public:
    TestSessionContext() { SoapSessionContext::install(this); }
    ~TestSessionContext() override { SoapSessionContext::install(nullptr); }

    std::optional<QVariantMap> siteForServiceURL(const QString& serviceURL) const override
    {
        QMutexLocker locker(&m_mutex);
        if (!m_sites.contains(serviceURL))
            return std::nullopt;
        return m_sites.value(serviceURL);
    }
    std::optional<QVariantMap> domainDictWithName(const QString& host) const override
    {
        QMutexLocker locker(&m_mutex);
        if (!m_domains.contains(host))
            return std::nullopt;
        return m_domains.value(host);
    }
    std::optional<QString> domainPassword(const QString& user, const QString& host) const override;
    std::shared_ptr<BasicSSLCredentialsManager> sslManagerForHost(const QString& host) const override
    {
        QMutexLocker locker(&m_mutex);
        return host == m_sslManagerHost ? m_sslManager : nullptr;
    }
    void setSslManager(std::shared_ptr<BasicSSLCredentialsManager> manager, const QString& host) override
    {
        QMutexLocker locker(&m_mutex);
        m_sslManager = std::move(manager);
        m_sslManagerHost = host;
    }
    bool hasAutenticatedSSO() const override { return ssoAuthenticated; }
    bool unresolvedSSOChallegeForSite(const QString& siteURL) const override
    {
        QMutexLocker locker(&m_mutex);
        return m_unresolved.contains(QUrl(siteURL).host());
    }
    void setUnresolvedSSOChallengeForSite(const QString& siteURL) override
    {
        QMutexLocker locker(&m_mutex);
        m_unresolved.insert(QUrl(siteURL).host());
    }
    bool isDisplayingSSOLogin() const override { return displayingSSOLogin; }
    quint64 credentialsGeneration() const override { return generation; }

    void addSite(const QString& serviceURL, const QVariantMap& record)
    {
        QMutexLocker locker(&m_mutex);
        m_sites.insert(serviceURL, record);
    }
    void addDomain(const QString& host, const QVariantMap& record)
    {
        QMutexLocker locker(&m_mutex);
        m_domains.insert(host, record);
    }
    std::shared_ptr<BasicSSLCredentialsManager> sharedSslManager() const
    {
        QMutexLocker locker(&m_mutex);
        return m_sslManager;
    }
    QSet<QString> unresolvedHosts() const
    {
        QMutexLocker locker(&m_mutex);
        return m_unresolved;
    }

    std::atomic<bool> ssoAuthenticated { false };
    std::atomic<bool> displayingSSOLogin { false };
    // Tests bump it when they change a stored password.
    std::atomic<quint64> generation { 0 };

private:
    mutable QMutex m_mutex;
    QMap<QString, QVariantMap> m_sites;
    QMap<QString, QVariantMap> m_domains;
    std::shared_ptr<BasicSSLCredentialsManager> m_sslManager;
    QString m_sslManagerHost;
    QSet<QString> m_unresolved;
};

// The service namespace URI that SOAPActions start with.
QString serviceNamespace();
