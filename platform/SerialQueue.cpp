#include "SerialQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QThread>

namespace {

QMutex stoppingHookMutex;
std::function<void(SerialQueue&)> stoppingHook; // guarded by stoppingHookMutex

} // namespace

// Lives on the queue's thread; a queued call to it wakes the queue up.
class SerialQueueWorker : public QObject {
public:
    explicit SerialQueueWorker(SerialQueue* queue)
        : m_queue(queue)
    {
    }
    void wake()
    {
        QMetaObject::invokeMethod(this, [this] { m_queue->drain(); }, Qt::QueuedConnection);
    }

private:
    SerialQueue* m_queue;
};

SerialQueue::SerialQueue(const QString& label)
    : m_label(label)
    , m_thread(new QThread)
{
    m_thread->setObjectName(label);
    m_worker = new SerialQueueWorker(this);
    // The worker lives until the destructor has woken it and the thread has ended: the thread may end
    // on its own as soon as it sees the queue stopping (after its running item), before that wake.
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

SerialQueue::~SerialQueue()
{
    {
        QMutexLocker locker(&m_mutex);
        m_pending.clear();
        m_stopping = true;
    }
    // The thread is told to stop by the queue itself once the running item has returned: stopping it
    // while the item waits in a nested event loop would end that loop for good, and the item (a
    // synchronous web-service call) would never see its reply.
    std::function<void(SerialQueue&)> hook;
    {
        QMutexLocker locker(&stoppingHookMutex);
        hook = stoppingHook;
    }
    if (hook)
        hook(*this);
    m_worker->wake();
    m_thread->wait();
    // The thread has ended: nothing runs on it any more, and its worker may go from here.
    delete m_worker;
    delete m_thread;
}

void SerialQueue::setStoppingHook(std::function<void(SerialQueue&)> hook)
{
    QMutexLocker locker(&stoppingHookMutex);
    stoppingHook = std::move(hook);
}

void SerialQueue::async(std::function<void()> work)
{
    {
        QMutexLocker locker(&m_mutex);
        m_pending.push_back(std::move(work));
    }
    m_worker->wake();
}

void SerialQueue::sync(const std::function<void()>& work)
{
    if (isCurrent()) {
        work();
        return;
    }
    QSemaphore done;
    async([&work, &done] {
        work();
        done.release();
    });
    done.acquire();
}

bool SerialQueue::isCurrent() const
{
    return QThread::currentThread() == m_thread;
}

QThread* SerialQueue::thread() const
{
    return m_thread;
}

void SerialQueue::drain()
{
    // A wake-up delivered inside a nested event loop of a running item finds the queue busy and
    // returns; the outer drain picks the new item up once the running item has returned.
    if (m_busy)
        return;
    m_busy = true;
    for (;;) {
        std::function<void()> work;
        {
            QMutexLocker locker(&m_mutex);
            if (m_pending.empty()) {
                if (m_stopping)
                    QThread::currentThread()->quit();
                break;
            }
            work = std::move(m_pending.front());
            m_pending.pop_front();
        }
        work();
    }
    m_busy = false;
}
