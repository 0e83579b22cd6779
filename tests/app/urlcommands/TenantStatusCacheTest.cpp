/*
 * Checks the time rules of TenantStatusCache under a ManualClock that a Scope installs: a fetched
 * status is reused until its ValidUntil time, a failed fetch is remembered for 60 seconds, an
 * onsite address is never fetched, and a service without a status is not kept. ScriptedFetch
 * supplies the fetcher; it counts every call and hands out a service holding the scripted record,
 * or nullptr when no record is set.
 */
#include "ManualClock.h"
#include "TenantStatusCache.h"
#include "TenantStatusService.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

constexpr const char* kSite = "https://eu.tenants.test:443/Cust12345";

// Counts fetches; hands out services with the scripted record (none: the fetch fails).
struct ScriptedFetch {
    std::optional<OnlineTenantStatus> record;
    int fetches = 0;

    // The lambda captures this, so the ScriptedFetch must outlive every use of the fetcher; each
    // test keeps it on the stack for its whole body.
    TenantStatusCache::Fetcher fetcher()
    {
        return [this](const QString& site) -> std::shared_ptr<TenantStatusService> {
            ++fetches;
            if (!record)
                return nullptr;
            auto service = std::make_shared<TenantStatusService>(site);
            service->setTenantStatus(record);
            return service;
        };
    }
};

OnlineTenantStatus running(const QString& validUntil)
{
    return OnlineTenantStatus(std::nullopt, QStringLiteral("Cust12345"), std::nullopt, TenantState::Running, true,
                              validUntil);
}

TEST(TenantStatusCacheTest, ReusesAStatusUntilItsValidityEnds)
{
    // The clock starts at 2030-01-01 00:00 UTC and the record is valid until 00:10, which is 600
    // seconds.
    ManualClock clock(QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc()));
    ManualClock::Scope scope(clock);
    TenantStatusCache cache;
    ScriptedFetch fetch { running("2030-01-01T00:10:00.0000000+0000") };

    const auto first = cache.statusForSite(kSite, fetch.fetcher());
    ASSERT_TRUE(first);
    // At 599 seconds the cached pointer comes back without a fetch; at 600 seconds the status has
    // expired and a new service is fetched.
    clock.advance(599);
    EXPECT_EQ(cache.statusForSite(kSite, fetch.fetcher()), first);
    EXPECT_EQ(fetch.fetches, 1);
    clock.advance(1);
    EXPECT_NE(cache.statusForSite(kSite, fetch.fetcher()), first);
    EXPECT_EQ(fetch.fetches, 2);
}

TEST(TenantStatusCacheTest, FailedFetchIsRememberedForAMinute)
{
    ManualClock clock;
    ManualClock::Scope scope(clock);
    TenantStatusCache cache;
    ScriptedFetch fetch;

    // With no record the fetch fails. The failure is still remembered at 59 seconds and fetched
    // again at 60 seconds.
    EXPECT_FALSE(cache.statusForSite(kSite, fetch.fetcher()));
    clock.advance(59);
    EXPECT_FALSE(cache.statusForSite(kSite, fetch.fetcher()));
    EXPECT_EQ(fetch.fetches, 1);
    clock.advance(1);
    fetch.record = running("2099-01-01T00:00:00.0000000+0000");
    EXPECT_TRUE(cache.statusForSite(kSite, fetch.fetcher()));
    EXPECT_EQ(fetch.fetches, 2);
}

TEST(TenantStatusCacheTest, OnsiteSitesAreNeverFetched)
{
    TenantStatusCache cache;
    ScriptedFetch fetch { running("2099-01-01T00:00:00.0000000+0000") };
    // This address has no tenant form, so the cache answers nothing without calling the fetcher.
    EXPECT_FALSE(cache.statusForSite("https://crm.test:443/crm", fetch.fetcher()));
    EXPECT_EQ(fetch.fetches, 0);
}

TEST(TenantStatusCacheTest, KeepsOnlyServicesThatHoldAStatus)
{
    ManualClock clock;
    ManualClock::Scope scope(clock);
    TenantStatusCache cache;
    // A service built from an unparsable address holds no status. Even after update puts it in the
    // cache, the next lookup fetches anew.
    auto empty = std::make_shared<TenantStatusService>("https://[bad/Cust12345");
    cache.update(empty, kSite);
    ScriptedFetch fetch { running("2099-01-01T00:00:00.0000000+0000") };
    EXPECT_NE(cache.statusForSite(kSite, fetch.fetcher()), empty);
    EXPECT_EQ(fetch.fetches, 1);
}

} // namespace
