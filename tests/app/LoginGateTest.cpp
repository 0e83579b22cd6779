// The moving-average counter, the login gate built on it and the login-dialog back-off, all on an
// injected clock and random source.
#include "CommunicationTestSupport.h"

#include "TAMovingAverageCounter.h"

#include <gtest/gtest.h>

namespace {

// A counter on a clock the test moves by hand.
class CounterTest : public testing::Test {
protected:
    qint64 now = 1000;
    TAMovingAverageCounter counter { [this] { return now; } };
};

TEST_F(CounterTest, CountsTheWindowAndItsCurrentSecond)
{
    counter.incrementCount(2);
    now += 10;
    EXPECT_EQ(counter.incrementCount(), 1);
    EXPECT_EQ(counter.countLastSecs(10), 3);
    EXPECT_EQ(counter.countLastSecs(9), 1);
    EXPECT_EQ(counter.countLastSecs(0), 1);
    EXPECT_EQ(counter.countLastSecs(-1), 0);
    // More than 60 seconds: all slots.
    EXPECT_EQ(counter.countLastSecs(100), 3);
    // 60 seconds: 61 slots, so the current second counts twice.
    EXPECT_EQ(counter.countLastSecs(60), 4);
    EXPECT_EQ(counter.lastMinuteCount(), 3);
}

TEST_F(CounterTest, ClearsTheSecondsThatPassed)
{
    counter.incrementCount(5);
    now += 30;
    counter.incrementCount(1);
    now += 45; // the first event's slot is reused 60 s later and must be empty by then
    EXPECT_EQ(counter.countLastSecs(100), 1);
    now += 61;
    EXPECT_EQ(counter.countLastSecs(100), 0) << "more than 60 s of silence empties the ring";
    now -= 5; // a clock that went back changes nothing
    EXPECT_EQ(counter.incrementCount(), 1);
}

TEST_F(CounterTest, ConsecutiveErrorsChangeAtMostEveryElevenSeconds)
{
    counter.setConsecutiveErrors(2);
    EXPECT_EQ(counter.consecutiveErrors(), 2);
    now += 10;
    counter.setConsecutiveErrors(5);
    EXPECT_EQ(counter.consecutiveErrors(), 2);
    counter.clearBuffers(); // the reset obeys the rule as well
    EXPECT_EQ(counter.consecutiveErrors(), 2);
    now += 1;
    counter.clearBuffers();
    EXPECT_EQ(counter.consecutiveErrors(), 0);
}

TEST_F(CounterTest, StateChangedOnlyOnARealChange)
{
    counter.setState(0);
    EXPECT_FALSE(counter.stateChanged());
    counter.setState(3);
    EXPECT_TRUE(counter.stateChanged());
}

using LoginGateTest = CommunicationTest;

TEST_F(LoginGateTest, FourFailuresCloseTheGateUntilTheWindowHasRoom)
{
    const QString site = QStringLiteral("https://gate:443/");
    for (int i = 0; i < 3; ++i)
        center->incrementCheckHelloErrorCounterForSite(site);
    EXPECT_EQ(center->checkHelloErrorCounterForSite(site)->countLastSecs(45), 3);
    center->incrementCheckHelloErrorCounterForSite(site);
    EXPECT_FALSE(center->evaluateCheckHelloErrorCounterForSite(site, 45, 3));
    EXPECT_EQ(center->checkHelloErrorCounterForSite(site)->consecutiveErrors(), 1);

    // Once the failures left the window the gate opens, though each evaluation first adds a
    // penalty: a random value below 3c, times c (here 2 x 1).
    randomValue = 2;
    clock.advance(46);
    EXPECT_TRUE(center->evaluateCheckHelloErrorCounterForSite(site, 45, 3));
    ASSERT_FALSE(randomBounds.isEmpty());
    EXPECT_EQ(randomBounds.last(), 3u);
    EXPECT_EQ(center->checkHelloErrorCounterForSite(site)->countLastSecs(0), 2);
    EXPECT_EQ(center->checkHelloErrorCounterForSite(site)->consecutiveErrors(), 0);
}

TEST_F(LoginGateTest, PenaltyGrowsWithConsecutiveRefusals)
{
    const QString site = QStringLiteral("https://penalty:443/");
    auto counter = center->checkHelloErrorCounterForSite(site);
    clock.advance(20);
    counter->setConsecutiveErrors(2);
    randomValue = 5; // arc4random_uniform(6) at most 5, times 2
    EXPECT_FALSE(center->evaluateCheckHelloErrorCounterForSite(site, 45, 3));
    EXPECT_EQ(randomBounds.last(), 6u);
    EXPECT_EQ(counter->countLastSecs(0), 10);

    // Penalty 0: allowed again, and the refusal streak ends (11 s later).
    clock.advance(61);
    randomValue = 0;
    EXPECT_TRUE(center->evaluateCheckHelloErrorCounterForSite(site, 45, 3));
    EXPECT_EQ(counter->consecutiveErrors(), 0);
}

TEST_F(LoginGateTest, HugeRefusalStreaksDoNotOverflow)
{
    const QString site = QStringLiteral("https://streak:443/");
    auto counter = center->checkHelloErrorCounterForSite(site);
    clock.advance(20);
    counter->setConsecutiveErrors(std::numeric_limits<qint32>::max());
    randomValue = std::numeric_limits<quint32>::max() - 1;
    EXPECT_FALSE(center->evaluateCheckHelloErrorCounterForSite(site, 45, 3));
    EXPECT_GT(counter->countLastSecs(0), 0) << "the 64-bit penalty stays positive";
    EXPECT_EQ(counter->consecutiveErrors(), std::numeric_limits<qint32>::max());
}

TEST_F(LoginGateTest, ZeroingClearsTheCountersOfEverySite)
{
    addSite();
    for (int i = 0; i < 5; ++i)
        center->incrementCheckHelloErrorCounterForSite(siteName());
    center->zeroAllErrorCounters();
    EXPECT_EQ(center->checkHelloErrorCounterForSite(siteName())->lastMinuteCount(), 0);
    EXPECT_TRUE(center->evaluateCheckHelloErrorCounterForSite(siteName(), 45, 3));
}

TEST_F(LoginGateTest, EachCancelledLoginDelaysTheNextPromptLonger)
{
    const qint64 expected[] = { 61, 360, 90060 };
    for (qint64 delay : expected) {
        const QDateTime before = clock.now();
        center->SetDelayLoginDialog();
        EXPECT_EQ(before.secsTo(center->DelayUntil()), delay);
    }
    EXPECT_EQ(center->CanceledLoginCounter(), 3.0);

    // From the eighth cancel on 300^n no longer fits in 64 bits; the delay saturates far ahead.
    center->setCanceledLoginCounter(8);
    center->SetDelayLoginDialog();
    const qint64 ninth = clock.now().secsTo(center->DelayUntil());
    EXPECT_GT(ninth, qint64(100) * 365 * 24 * 3600);
    center->SetDelayLoginDialog();
    EXPECT_EQ(clock.now().secsTo(center->DelayUntil()), ninth);

    center->setIsLoginInProgress(true);
    center->ResetDelayLoginDialog();
    EXPECT_EQ(center->CanceledLoginCounter(), 0.0);
    EXPECT_EQ(center->DelayUntil(), clock.now());
    EXPECT_FALSE(center->IsLoginInProgress());
}

TEST_F(LoginGateTest, DeferredCheckIsOneTimerRestartedOnEachCall)
{
    EXPECT_FALSE(center->isDeferredLoginCheckArmed());
    center->CheckAlarmsAndShowLoginIfNeeded();
    center->CheckAlarmsAndShowLoginIfNeeded();
    EXPECT_TRUE(center->isDeferredLoginCheckArmed());
    EXPECT_EQ(center->deferredLoginCheckIntervalMs(), 30000);

    // From another thread it is armed on the main thread.
    center.reset();
    center = std::make_unique<TestCommunicationCenter>();
    QThread* worker = QThread::create([this] { center->CheckAlarmsAndShowLoginIfNeeded(); });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_FALSE(center->isDeferredLoginCheckArmed());
    drainMainQueue();
    EXPECT_TRUE(center->isDeferredLoginCheckArmed());
    EXPECT_TRUE(login->calls().isEmpty()) << "nobody waits for the 30 s";
}

TEST_F(LoginGateTest, BrowserSignInMarkLastsTenMinutes)
{
    const QString site = QStringLiteral("https://mark:443/");
    EXPECT_FALSE(center->siteIsBeingAuthenticated(site));
    center->setSiteIsBeingAuthenticated(site);
    clock.advance(600);
    EXPECT_TRUE(center->siteIsBeingAuthenticated(site));
    clock.advance(1);
    EXPECT_FALSE(center->siteIsBeingAuthenticated(site));
    EXPECT_FALSE(center->sitesProcessingAuthentication().contains(site)) << "the stale mark is gone";
}

TEST_F(LoginGateTest, CancelRegistry)
{
    EXPECT_TRUE(center->continueWithTaskID(QString()));
    center->registerTaskIdForCanceling(QStringLiteral("A"));
    center->registerTaskIdForCanceling(QStringLiteral("A"));
    EXPECT_EQ(center->taskIdsToCancel(), QStringList { QStringLiteral("A") });
    EXPECT_FALSE(center->continueWithTaskID(QStringLiteral("A")));
    EXPECT_TRUE(center->continueWithTaskID(QStringLiteral("B")));
    center->unregisterTaskIdForCanceling(QStringLiteral("A"));
    EXPECT_TRUE(center->continueWithTaskID(QStringLiteral("A")));
}

} // namespace
