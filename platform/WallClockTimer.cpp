/*
 * Runs each WallClockTimer through a private QObject on the arming thread that owns a single-shot
 * QTimer. The QTimer only wakes it; check() asks Clock::instance() whether the date has come, then
 * fires or waits again for at most maximumStep. A mutex-guarded registry lists every such object
 * for checkAll().
 */
#include "WallClockTimer.h"

#include "Clock.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

namespace {

// Shared by all timers; the default INT_MAX ms (about 24.8 days) is the most QTimer::start takes.
std::atomic<int> maximumStep { std::numeric_limits<int>::max() };

} // namespace

// Lives on the thread that armed the timer; deleted there.
class WallClockTimerImpl : public QObject {
public:
    WallClockTimerImpl(const QDateTime& fireDate, WallClockTimer::Callback callback)
        : m_fireDate(fireDate)
        , m_callback(std::move(callback))
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { check(); });
        QMutexLocker lock(&registryMutex());
        registry().push_back(this);
    }

    ~WallClockTimerImpl() override
    {
        QMutexLocker lock(&registryMutex());
        auto& all = registry();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }

    void start() { wait(); }

    void stop()
    {
        m_active = false;
        m_timer.stop();
    }

    bool isActive() const { return m_active; }

    // Fires when the date has come, otherwise waits for the rest (at most one step).
    void check()
    {
        if (!m_active)
            return;
        if (Clock::instance().now().msecsTo(m_fireDate) > 0) {
            wait();
            return;
        }
        // Cleared before the callback, so a callback calling isActive() or checkAll() does not
        // fire it again.
        m_active = false;
        m_timer.stop();
        // The callback may destroy the timer that owns this object; copy it first.
        const WallClockTimer::Callback callback = m_callback;
        if (callback)
            callback();
    }

    static void checkAllOfThread(QThread* thread)
    {
        // A QPointer turns null when a callback deletes another timer, which is then skipped.
        std::vector<QPointer<WallClockTimerImpl>> mine;
        {
            QMutexLocker lock(&registryMutex());
            for (WallClockTimerImpl* impl : registry())
                if (impl->thread() == thread)
                    mine.emplace_back(impl);
        }
        // Checks run outside the lock because a callback may destroy a timer, whose destructor
        // takes the same mutex.
        for (const QPointer<WallClockTimerImpl>& impl : mine)
            if (impl)
                impl->check();
    }

    // Atomic because the destructor may clear it from another thread.
    std::atomic<bool> m_active { true };

private:
    void wait()
    {
        // Example: 30 days is 2592000000 ms, above INT_MAX, so the first wait is 2147483647 ms. A
        // past date waits 0 ms, firing from the event loop.
        const qint64 remaining = std::max<qint64>(0, Clock::instance().now().msecsTo(m_fireDate));
        m_timer.start(static_cast<int>(std::min<qint64>(remaining, maximumStep.load())));
    }

    static QMutex& registryMutex()
    {
        static QMutex mutex;
        return mutex;
    }
    static std::vector<WallClockTimerImpl*>& registry()
    {
        static std::vector<WallClockTimerImpl*> all;
        return all;
    }

    const QDateTime m_fireDate;
    const WallClockTimer::Callback m_callback;
    QTimer m_timer;
};

WallClockTimer::WallClockTimer(const QDateTime& fireDate, Callback callback)
    : m_fireDate(fireDate)
    , m_impl(new WallClockTimerImpl(fireDate, std::move(callback)))
{
    m_impl->start();
}

WallClockTimer::~WallClockTimer()
{
    // Cleared first so a timeout already queued on the arming thread returns without calling back.
    m_impl->m_active = false;
    if (QThread::currentThread() == m_impl->thread()) {
        delete m_impl;
    } else {
        // Its QTimer belongs to the arming thread; the object goes there to die.
        m_impl->deleteLater();
    }
}

void WallClockTimer::stop()
{
    m_impl->stop();
}

bool WallClockTimer::isActive() const
{
    return m_impl->isActive();
}

void WallClockTimer::checkAll()
{
    WallClockTimerImpl::checkAllOfThread(QThread::currentThread());
}

void WallClockTimer::setMaximumStep(int milliseconds)
{
    maximumStep = milliseconds > 0 ? milliseconds : std::numeric_limits<int>::max();
}
