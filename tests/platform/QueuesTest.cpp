/*
 * Exercises the three dispatch queues through their public calls. SerialQueue runs async items one
 * at a time in submission order on its own thread. A nested event loop inside an item does not
 * start the next item. Destroying the queue lets the running item finish and drops items not yet
 * started. sync from the queue's own thread runs inline. Most tests use an empty queue.sync as a
 * barrier before checking results. MainQueue::post from a worker lands on the main thread, and
 * GlobalQueue::async runs off it.
 */
#include "GlobalQueue.h"
#include "MainQueue.h"
#include "SerialQueue.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <QDeadlineTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>

#include <atomic>

#include <gtest/gtest.h>

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThread)
{
    SerialQueue queue("com.velmora.test_order");
    QMutex mutex;
    QStringList order;
    // Atomic because items write it on the queue's thread while the test thread reads it; since
    // every item stores the same thread, the last write is as good as any.
    std::atomic<QThread*> workThread { nullptr };
    for (int i = 0; i < 20; ++i)
        queue.async([&, i] {
            workThread = QThread::currentThread();
            QMutexLocker locker(&mutex);
            order << QString::number(i);
        });
    // The empty sync is queued behind the 20 items, so once it returns all of them have run and
    // order can be read.
    queue.sync([] {});
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << QString::number(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(workThread.load(), queue.thread());
    // The work ran on the queue's own thread, not on the thread that queued it.
    EXPECT_NE(workThread.load(), QThread::currentThread());
}

TEST(SerialQueue, NestedEventLoopDoesNotStartTheNextItem)
{
    SerialQueue queue("com.velmora.test_nested");
    QMutex mutex;
    QStringList events;
    const auto log = [&](const QString& e) {
        QMutexLocker locker(&mutex);
        events << e;
    };
    std::atomic<bool> timerFired { false };
    // If the queue handed out items from its thread's event loop, the nested loop.exec below could
    // start the second item mid-way; the expected order rules that out.
    queue.async([&] {
        log("first:start");
        // Like a synchronous web-service call: spin a local loop; a timer of this thread fires in it.
        QEventLoop loop;
        // A functor timer with no context object fires on the calling thread, here the queue's
        // thread, so it can only run inside the nested loop at 30 ms, before the 150 ms quit.
        QTimer::singleShot(30, [&] { timerFired = true; });
        QTimer::singleShot(150, &loop, &QEventLoop::quit);
        loop.exec();
        log("first:end");
    });
    queue.async([&] { log("second"); });
    queue.sync([] {});
    EXPECT_TRUE(timerFired.load());
    // "second" must come after "first:end", not between the start and end of the first item.
    EXPECT_EQ(events, (QStringList { "first:start", "first:end", "second" }));
}

TEST(SerialQueue, DestroyingItLetsTheRunningItemFinishItsWait)
{
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
    // Starts true; only the second item running would clear it.
    std::atomic<bool> dropped { true };
    {
        SerialQueue queue("com.velmora.test_stop");
        queue.async([&] {
            started = true;
            // A synchronous call's wait: the loop ends only when its answer (a timer here) arrives.
            QEventLoop loop;
            bool answered = false;
            QTimer::singleShot(200, [&] {
                answered = true;
                loop.quit();
            });
            // exec is re-entered until the timer has answered, so finished means the item waited
            // out its whole 200 ms even while its queue is being destroyed.
            while (!answered)
                loop.exec();
            finished = true;
        });
        queue.async([&] { dropped = false; });
        // The scope must not end before the first item runs, or the destructor would meet no
        // running item at all.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return started.load(); }));
    }
    // The destructor returned only after the running item completed.
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(dropped.load()) << "work not yet started is dropped";
}

// The running item returns while the queue is being destroyed: its thread sees the queue stopping and
// ends by itself, before the destructor wakes it (a task manager replaced while its queue works).
TEST(SerialQueue, ThreadEndingBeforeTheStopWakeLeavesTheDestructorSound)
{
    QSemaphore running;
    QSemaphore returnNow;
    bool endedFirst = false;
    // The hook runs with the queue being stopped: it lets the item return, then waits up to 30 s
    // for the queue's thread to end by itself.
    SerialQueue::setStoppingHook([&](SerialQueue& stopping) {
        returnNow.release();
        endedFirst = stopping.thread()->wait(QDeadlineTimer(30000));
    });
    // Clears the static hook when the test ends, even after a failed assertion, so later queues do
    // not call it.
    const auto noHook = qScopeGuard([] { SerialQueue::setStoppingHook({}); });
    {
        SerialQueue queue("com.velmora.test_stop_race");
        queue.async([&] {
            running.release();
            returnNow.acquire();
        });
        // Blocks until the item is running, so the destructor starts while the item is still
        // waiting on returnNow.
        running.acquire();
    }
    EXPECT_TRUE(endedFirst) << "the queue's thread ends once its running item returns";
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInline)
{
    SerialQueue queue("com.velmora.test_sync");
    std::atomic<int> steps { 0 };
    // A nested sync queued behind the running item could not start until the outer item returned,
    // so it has to run inline.
    queue.sync([&] {
        steps = 1;
        queue.sync([&] { steps = 2; });
        // The inner sync has already run by the time it returns.
        EXPECT_EQ(steps.load(), 2);
        steps = 3;
    });
    EXPECT_EQ(steps.load(), 3);
}

TEST(MainQueue, RunsPostedWorkOnTheMainThreadFromWorkers)
{
    std::atomic<QThread*> ranOn { nullptr };
    SerialQueue queue("com.velmora.test_main");
    queue.async([&] { MainQueue::post([&] { ranOn = QThread::currentThread(); }); });
    // MainQueue::isCurrent holds on the test thread, so the posted work can only run while
    // waitUntil is waiting here.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), QCoreApplication::instance()->thread());
    EXPECT_TRUE(MainQueue::isCurrent());
}

TEST(GlobalQueue, RunsWorkOffTheMainThread)
{
    std::atomic<QThread*> ranOn { nullptr };
    GlobalQueue::async([&] { ranOn = QThread::currentThread(); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_NE(ranOn.load(), QThread::currentThread());
}
