/*
 * Exercises a notification center that calls observers synchronously on the posting thread.
 * Observers are chosen by name and, optionally, by object. The tests cover removal by id,
 * automatic removal when an owning QObject is deleted, callbacks that remove themselves or post
 * again, posting from several threads while other threads add and remove observers, and removal
 * that blocks until a delivery running on another thread has finished.
 */
#include "NotificationCenter.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(NotificationCenter, DeliversByNameAndObjectOnThePostingThread)
{
    NotificationCenter center;
    QStringList seen;
    // No object is given, so this observer receives every post of the name, whatever its object.
    const auto anyId = center.addObserver("SiteListChangedNotification", [&](const Notification& n) {
        seen << "any:" + n.object.toString() + ":" + n.userInfo.value("k").toString();
    });
    std::thread::id deliveredOn;
    center.addObserver("SiteListChangedNotification", [&](const Notification& n) {
        seen << "site-a:" + n.object.toString();
        deliveredOn = std::this_thread::get_id();
    }, QString("a"));
    center.addObserver("OtherNotification", [&](const Notification&) { seen << "other"; });

    center.post("SiteListChangedNotification", QString("a"), { { "k", QString("v") } });
    center.post("SiteListChangedNotification", QString("b"));
    center.removeObserver(anyId);
    center.post("SiteListChangedNotification", QString("a"));

    // The first post reaches both observers, in the order they were added. The post for "b"
    // reaches only the unfiltered one, with an empty value for the missing key. After removal,
    // only the "a" observer is left. OtherNotification is never posted.
    EXPECT_EQ(seen, (QStringList { "any:a:v", "site-a:a", "any:b:", "site-a:a" }));

    // Observers run on the posting thread: here, then on a worker.
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    std::thread worker([&] { center.post("SiteListChangedNotification", QString("a")); });
    // The id is read before join, because a joined std::thread reports a default id.
    const std::thread::id workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(deliveredOn, workerId);
}

TEST(NotificationCenter, ObserverGoesAwayWithItsOwner)
{
    NotificationCenter center;
    int calls = 0;
    auto* owner = new QObject;
    // Tied to owner: once owner is deleted, the second post finds no observer, so calls stays at
    // 1.
    center.addObserver(owner, "N", [&](const Notification&) { ++calls; });
    center.post("N");
    delete owner;
    center.post("N");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ObserverMayRemoveItselfAndPostFromItsCallback)
{
    NotificationCenter center;
    int outer = 0;
    int inner = 0;
    // Declared before the lambda, which captures it by reference. The lambda therefore sees the id
    // assigned on the next line by the time it runs.
    NotificationCenter::ObserverId self = 0;
    self = center.addObserver("Outer", [&](const Notification&) {
        ++outer;
        center.removeObserver(self);
        center.post("Inner");
    });
    center.addObserver("Inner", [&](const Notification&) { ++inner; });
    // The first Outer post counts once, removes its observer and posts Inner once. The second
    // Outer post reaches nobody, so both counters end at 1.
    center.post("Outer");
    center.post("Outer");
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
}

TEST(NotificationCenter, PostingFromThreadsWhileObserversComeAndGo)
{
    NotificationCenter center;
    std::atomic<int> delivered { 0 };
    std::atomic<bool> stop { false };
    // A permanent observer must see every post.
    center.addObserver("Tick", [&](const Notification&) { delivered.fetch_add(1); });

    // Keeps changing the observer list while posts are being delivered.
    std::thread churn([&] {
        while (!stop.load()) {
            const auto id = center.addObserver("Tick", [](const Notification&) {});
            center.removeObserver(id);
        }
    });
    constexpr int kThreads = 4;
    constexpr int kPosts = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                center.post("Tick");
        });
    for (auto& thread : posters)
        thread.join();
    stop = true;
    churn.join();
    // 4 threads times 2000 posts gives 8000 deliveries to the permanent observer.
    EXPECT_EQ(delivered.load(), kThreads * kPosts);
}

TEST(NotificationCenter, RemovalWaitsForADeliveryOnAnotherThread)
{
    NotificationCenter center;
    std::atomic<bool> inCallback { false };
    std::atomic<bool> release { false };
    std::atomic<bool> finished { false };
    const auto id = center.addObserver("Slow", [&](const Notification&) {
        inCallback = true;
        while (!release.load())
            std::this_thread::yield();
        finished = true;
    });
    std::thread poster([&] { center.post("Slow"); });
    while (!inCallback.load())
        std::this_thread::yield();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    // The callback is still spinning on the poster thread until the releaser sets release after 50
    // ms. finished can be true here only if removeObserver waited for that delivery to end.
    center.removeObserver(id);
    EXPECT_TRUE(finished.load());
    poster.join();
    releaser.join();
}
