#pragma once

#include <QMutex>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class QThread;
class SerialQueueWorker;

// A thread with its own event loop that runs submitted work one item at a time, in submission order.
//
// Work may spin a nested event loop (a synchronous web-service call does); the next item never starts
// inside it, but only when the current item has returned. Timers and queued calls owned by the
// queue's thread still run inside such a nested loop.
//
// The queue's thread stops when the queue is destroyed: work not yet started is dropped, and the
// destructor waits until the running item has returned.
class SerialQueue {
public:
    explicit SerialQueue(const QString& label);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    // Queues `work` and returns at once.
    void async(std::function<void()> work);

    // Runs `work` on the queue and waits for it. Called from the queue's own thread (from inside a
    // work item), it runs inline instead, so it cannot deadlock.
    void sync(const std::function<void()>& work);

    // Whether the calling thread is this queue's thread.
    bool isCurrent() const;

    QThread* thread() const;

    // Called by the destructor on its own thread once the queue's thread may stop, before the thread
    // is told to; for tests that let that thread end first. An empty function removes it.
    static void setStoppingHook(std::function<void(SerialQueue&)> hook);

private:
    friend class SerialQueueWorker;
    void drain();

    QString m_label;
    QMutex m_mutex;
    std::deque<std::function<void()>> m_pending;
    bool m_stopping = false; // guarded by m_mutex
    bool m_busy = false; // only touched on the queue's thread
    QThread* m_thread = nullptr;
    SerialQueueWorker* m_worker = nullptr;
};
