#pragma once

#include "Clock.h"

#include <QMutex>
#include <QMutexLocker>

// A clock that moves only when a test moves it. Install it with ManualClock::Scope so the system clock
// comes back at the end of the test.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC),
                         qint64 monotonicStart = 1000)
        : m_now(start.toUTC()), m_monotonic(monotonicStart) {}

    QDateTime now() const override { QMutexLocker lock(&m_mutex); return m_now; }
    qint64 monotonicSeconds() const override { QMutexLocker lock(&m_mutex); return m_monotonic; }

    void set(const QDateTime& now) { QMutexLocker lock(&m_mutex); m_now = now.toUTC(); }

    // Moves both the wall clock and the monotonic clock forward.
    void advance(qint64 seconds)
    {
        QMutexLocker lock(&m_mutex);
        m_now = m_now.addSecs(seconds);
        m_monotonic += seconds;
    }

    class Scope {
    public:
        explicit Scope(ManualClock& clock) { Clock::setInstance(&clock); }
        ~Scope() { Clock::setInstance(nullptr); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

private:
    mutable QMutex m_mutex;
    QDateTime m_now;
    qint64 m_monotonic;
};
