#pragma once

#include <QDateTime>

// Where "now" comes from. Production code asks Clock::instance(); tests install a clock of their own
// (tests/support ManualClock) so that nothing depends on the wall clock and no test waits.
//
// Thread-safe: instance() may be called from any thread. A clock installed with setInstance must
// outlive every use; tests install it before the code under test starts and restore the system clock
// (setInstance(nullptr)) afterwards.
class Clock {
public:
    virtual ~Clock() = default;

    // The current time in UTC.
    virtual QDateTime now() const = 0;

    // Whole seconds of a clock that never jumps backwards and keeps counting while the machine
    // sleeps (CLOCK_BOOTTIME on Linux). Used for back-off and rate counting.
    virtual qint64 monotonicSeconds() const = 0;

    static Clock& instance();

    // Installs `clock` (not owned); nullptr restores the system clock.
    static void setInstance(Clock* clock);
};

// The real clock.
class SystemClock : public Clock {
public:
    QDateTime now() const override;
    qint64 monotonicSeconds() const override;
};
