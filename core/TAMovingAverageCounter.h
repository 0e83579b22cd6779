#pragma once

#include <QMutex>
#include <QtGlobal>

#include <array>
#include <functional>

// Counts events in a moving window: a ring of 60 per-second slots and a ring of 60 per-minute slots,
// both indexed by the seconds of a monotonic clock. Also keeps the number of consecutive refusals of
// the login gate, which changes at most once every 11 seconds.
//
// Thread-safe: every member takes the counter's own lock. The clock is called under it, so it must
// not call back into the counter.
class TAMovingAverageCounter {
public:
    using SecondsSource = std::function<qint64()>;

    // The clock defaults to the whole seconds of Clock::instance().monotonicSeconds().
    explicit TAMovingAverageCounter(SecondsSource clock = {});

    qint64 incrementCount() { return incrementCount(1); }
    // Adds `count` to the slot of the current second; returns that slot's value afterwards.
    qint64 incrementCount(qint64 count);
    // The events of the last `seconds` seconds and of the current one (seconds + 1 slots; more than
    // 60: all slots; negative: 0).
    qint64 countLastSecs(qint64 seconds);
    qint64 lastMinuteCount() const;
    qint64 lastHourCount() const;

    void clearMinuteBuffer();
    void clearHourBuffer();
    // Both rings, then setConsecutiveErrors(0) (which obeys the 11-second rule).
    void clearBuffers();

    qint32 consecutiveErrors() const;
    // Accepted only when at least 11 seconds passed since the last accepted change.
    void setConsecutiveErrors(qint32 value);

    qint32 state() const;
    void setState(qint32 state);
    bool stateChanged() const;
    void setStateChanged(bool changed);

    // Debugging aids: log the rings as one entry each.
    void printBuffer() const;
    void printHourBuffer() const;

    TAMovingAverageCounter(const TAMovingAverageCounter&) = delete;
    TAMovingAverageCounter& operator=(const TAMovingAverageCounter&) = delete;

private:
    qint64 now() const;
    // Clears the slots of the seconds passed since the last access. Expects the lock held.
    void advanceLocked(qint64 now, bool clearHourOnLongGap);
    static int slot(qint64 value) { return int(((value % 60) + 60) % 60); }

    mutable QMutex m_mutex;
    SecondsSource m_clock;
    qint64 m_currenttime = 0;
    std::array<qint64, 60> m_minuteBuffer {};
    std::array<qint64, 60> m_hourBuffer {};
    qint64 m_currentSec = 0;
    qint64 m_currentMin = 0;
    qint64 m_lastConsecutiveErrorsIncrement = 0;
    qint32 m_consecutiveErrors = 0;
    bool m_stateChanged = false;
    qint32 m_state = 0;
};
