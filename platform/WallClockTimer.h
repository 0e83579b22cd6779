#pragma once

#include <QDateTime>

#include <functional>

class WallClockTimerImpl;

// A one-shot timer for a moment of wall-clock time as Clock::instance() tells it.
//
// QTimer counts elapsed time in int milliseconds, so a date more than about 24 days away is reached
// in steps: each time the timer runs out it compares the clock with the date and either fires or
// waits again. checkAll() makes every active timer of the calling thread look at the clock at once;
// tests call it after moving their ManualClock, so no test waits for a real timer.
//
// A WallClockTimer belongs to the thread that creates it (it needs that thread's event loop) and is
// started, stopped and checked there. It may be destroyed on any thread: after the destructor has
// begun, the callback is never called again.
class WallClockTimer {
public:
    using Callback = std::function<void()>;

    // Arms the timer for `fireDate`; a date that is not in the future fires from the event loop
    // right away (never inline).
    WallClockTimer(const QDateTime& fireDate, Callback callback);
    ~WallClockTimer();

    WallClockTimer(const WallClockTimer&) = delete;
    WallClockTimer& operator=(const WallClockTimer&) = delete;

    // Stops the timer; the callback is not called afterwards.
    void stop();

    // Whether the timer is armed and has not fired or been stopped.
    bool isActive() const;

    QDateTime fireDate() const { return m_fireDate; }

    // Every active timer of the calling thread compares its date with the clock now; those that are
    // due fire, inline.
    static void checkAll();

    // The longest single wait in milliseconds (the most a QTimer holds); tests shorten it to see the
    // stepping. 0 restores the default.
    static void setMaximumStep(int milliseconds);

private:
    const QDateTime m_fireDate;
    WallClockTimerImpl* m_impl;
};
