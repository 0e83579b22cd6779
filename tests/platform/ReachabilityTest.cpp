// The network monitor: reachable unless the system says otherwise, and the override tests use.
#include "Reachability.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Only a backend that definitely reports Disconnected gives NotReachable.
TEST(ReachabilityTest, OnlyADefiniteDisconnectIsUnreachable)
{
    auto monitor = Reachability::reachabilityForInternetConnection();
    EXPECT_TRUE(monitor->startNotifier());
    // Lets events queued while the notifier started run before the status is read.
    QCoreApplication::processEvents();
    // Without a backend (as in the test session) nothing is known, which counts as reachable.
    const QNetworkInformation* information = QNetworkInformation::instance();
    // No QNetworkInformation instance, or any reachability other than Disconnected, is expected to
    // read as Reachable.
    const bool down = information && information->reachability() == QNetworkInformation::Reachability::Disconnected;
    EXPECT_EQ(monitor->currentReachabilityStatus(), down ? Reachability::NotReachable : Reachability::Reachable);
    EXPECT_FALSE(monitor->connectionRequired());
}

TEST(ReachabilityTest, OverrideAppliesToEveryMonitorOnAnyThread)
{
    auto monitor = Reachability::reachabilityForInternetConnection();
    // The override is static state: it is set on this thread and read on the worker below.
    Reachability::setStatusOverride(Reachability::NotReachable);
    Reachability::NetworkStatus seen = Reachability::Reachable;
    QThread* worker = QThread::create([&] { seen = monitor->currentReachabilityStatus(); });
    worker->start();
    // The worker is waited for before seen is read, so the test never reads it while the worker
    // writes it.
    worker->wait();
    delete worker;
    EXPECT_EQ(seen, Reachability::NotReachable);
    Reachability::setStatusOverride(Reachability::Reachable);
    EXPECT_EQ(monitor->currentReachabilityStatus(), Reachability::Reachable);
    // Clearing the override gives later tests the system's status again.
    Reachability::setStatusOverride(std::nullopt);
}

TEST(ReachabilityTest, MonitorMadeOnAWorkerThreadStartsOnTheMainThread)
{
    std::unique_ptr<Reachability> monitor;
    QThread* worker = QThread::create([&] {
        // The monitor is created and started on a worker thread that ends before the status is
        // read.
        monitor = Reachability::reachabilityForInternetConnection();
        monitor->startNotifier();
    });
    worker->start();
    worker->wait();
    delete worker;
    // Several passes, so work the worker queued for the main thread gets to run before the check.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QNetworkInformation* information = QNetworkInformation::instance();
    const bool down = information && information->reachability() == QNetworkInformation::Reachability::Disconnected;
    EXPECT_EQ(monitor->currentReachabilityStatus(), down ? Reachability::NotReachable : Reachability::Reachable);
}

} // namespace
