/*
 * Keeps one tenant status service per online site name behind a single mutex, plus a map of
 * monotonic failure times that stops a site from being fetched again for kFailureMemorySeconds.
 * statusForSite copies the cached entry out under the lock, then checks its validity and the
 * failure map, and calls the caller's fetcher with no lock held. A failed fetch is stamped in the
 * failure map; a good one is stored through update. Storing, replacing or removing a site's status
 * also drops its failure stamp.
 */
#include "TenantStatusCache.h"

#include "Clock.h"
#include "TenantStatusService.h"
#include "UrlBuilder.h"

#include <QMutexLocker>

std::shared_ptr<TenantStatusService> TenantStatusCache::statusForSite(const QString& siteName, const Fetcher& fetch)
{
    if (!UrlBuilder::GetIsOnlineUrlFromUrl(siteName))
        return nullptr;
    std::shared_ptr<TenantStatusService> cached;
    {
        QMutexLocker lock(&m_mutex);
        cached = m_statuses.value(siteName);
    }
    // A cached service holds its record, so reading its validity fetches nothing.
    if (cached && cached->ValidUntil() > Clock::instance().now())
        return cached;
    if (failedRecently(siteName))
        return nullptr;

    std::shared_ptr<TenantStatusService> fresh = fetch(siteName);
    // A service that comes back without a tenant status counts as a failure, the same as nullptr.
    if (fresh && !fresh->TenantStatus())
        fresh.reset();
    if (!fresh) {
        QMutexLocker lock(&m_mutex);
        m_failures.insert(siteName, Clock::instance().monotonicSeconds());
        return nullptr;
    }
    update(fresh, siteName);
    return fresh;
}

bool TenantStatusCache::failedRecently(const QString& siteName)
{
    QMutexLocker lock(&m_mutex);
    const auto failure = m_failures.constFind(siteName);
    // Example: a failure stamped at second 100 blocks fetches at 159 (59 < 60) but not at 160.
    return failure != m_failures.cend() && Clock::instance().monotonicSeconds() - *failure < kFailureMemorySeconds;
}

void TenantStatusCache::update(const std::shared_ptr<TenantStatusService>& status, const QString& siteName)
{
    // For a service without a record this fetches, before the lock is taken.
    if (!status || !status->TenantStatus())
        return;
    QMutexLocker lock(&m_mutex);
    m_statuses.insert(siteName, status);
    m_failures.remove(siteName);
}

QHash<QString, std::shared_ptr<TenantStatusService>> TenantStatusCache::statuses() const
{
    QMutexLocker lock(&m_mutex);
    return m_statuses;
}

void TenantStatusCache::setStatuses(const QHash<QString, std::shared_ptr<TenantStatusService>>& statuses)
{
    QMutexLocker lock(&m_mutex);
    m_statuses = statuses;
    m_failures.clear();
}

void TenantStatusCache::remove(const QString& siteName)
{
    QMutexLocker lock(&m_mutex);
    m_statuses.remove(siteName);
    m_failures.remove(siteName);
}

void TenantStatusCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_statuses.clear();
    m_failures.clear();
}
