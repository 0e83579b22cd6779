/*
 * Holds the process-wide clock as an atomic pointer that falls back to a function-local
 * SystemClock, which reads UTC wall time and boot-time seconds.
 */
#include "Clock.h"

#include <atomic>
#include <ctime>

namespace {

SystemClock& systemClock()
{
    static SystemClock clock;
    return clock;
}

std::atomic<Clock*> installedClock{nullptr};

} // namespace

Clock& Clock::instance()
{
    Clock* clock = installedClock.load(std::memory_order_acquire);
    return clock ? *clock : systemClock();
}

void Clock::setInstance(Clock* clock)
{
    installedClock.store(clock, std::memory_order_release);
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

qint64 SystemClock::monotonicSeconds() const
{
    timespec ts{};
    // CLOCK_BOOTTIME also counts suspended time; if the kernel rejects it, CLOCK_MONOTONIC is read
    // instead, which does not.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec);
}
