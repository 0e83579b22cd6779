#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class TenantStatusService;

// The tenant statuses of the online sites, by site name. A status is reused until its validity
// ends; a fetch that gave no status is remembered for a short while, so that a status service that
// is down does not hold up every call for a site.
//
// Thread-safe. The lock is never held during a fetch: two threads that miss at the same time both
// fetch, and the later result is kept.
class TenantStatusCache {
public:
    // How long a failed fetch is remembered, in seconds.
    static constexpr qint64 kFailureMemorySeconds = 60;

    using Fetcher = std::function<std::shared_ptr<TenantStatusService>(const QString& siteName)>;

    // The cached status of the site while it is valid; otherwise the result of `fetch` (nullptr for
    // none), which is kept when it holds a status. Sites that are not online are never fetched, and
    // neither is a site whose last fetch failed less than kFailureMemorySeconds ago.
    std::shared_ptr<TenantStatusService> statusForSite(const QString& siteName, const Fetcher& fetch);

    // Keeps `status` for the site when it holds a tenant status; anything else is ignored.
    void update(const std::shared_ptr<TenantStatusService>& status, const QString& siteName);

    // The held statuses by site name, and their replacement (failures are forgotten).
    QHash<QString, std::shared_ptr<TenantStatusService>> statuses() const;
    void setStatuses(const QHash<QString, std::shared_ptr<TenantStatusService>>& statuses);

    // Forgets everything about the site.
    void remove(const QString& siteName);

    void clear();

private:
    bool failedRecently(const QString& siteName);

    mutable QMutex m_mutex;
    QHash<QString, std::shared_ptr<TenantStatusService>> m_statuses;
    // Site name -> monotonic second of the last failed fetch.
    QHash<QString, qint64> m_failures;
};
