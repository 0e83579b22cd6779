/*
 * Counts events per second in a 60-slot ring and per minute in a second 60-slot ring, both indexed
 * by clock seconds modulo 60. Every counting or reading call that moves time first runs
 * advanceLocked, which zeroes the slots of seconds that passed since the last such call, so old
 * counts drop out of the window. The same lock also guards a consecutive-error number that changes
 * at most once every 11 seconds, and a state value with a sticky changed flag.
 */
#include "TAMovingAverageCounter.h"

#include "Clock.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCommunication)

TAMovingAverageCounter::TAMovingAverageCounter(SecondsSource clock)
    : m_clock(std::move(clock))
{
    const qint64 created = now();
    m_currentSec = created;
    m_currentMin = slot(created / 60);
}

qint64 TAMovingAverageCounter::now() const
{
    // With no injected clock, it falls back to the shared monotonic clock.
    return m_clock ? m_clock() : Clock::instance().monotonicSeconds();
}

// The gap is measured from m_currenttime, which incrementCount and countLastSecs set after
// advancing. For example, with m_currenttime 100 and now 103, slots 41, 42 and 43 are zeroed. A
// gap of zero or a clock that went backwards clears nothing.
void TAMovingAverageCounter::advanceLocked(qint64 now, bool clearHourOnLongGap)
{
    const qint64 passed = now - m_currenttime;
    if (passed <= 0)
        return;
    // The hour ring is only wiped when more than an hour passed and the caller asks for it. Its
    // individual minute slots are not zeroed here.
    if (passed >= 3601 && clearHourOnLongGap)
        m_hourBuffer.fill(0);
    // After 61 seconds or more, every slot is stale, so the whole ring is cleared instead of
    // looping.
    if (passed >= 61) {
        m_minuteBuffer.fill(0);
        return;
    }
    for (qint64 second = m_currenttime + 1; second <= now; ++second)
        m_minuteBuffer[size_t(slot(second))] = 0;
}

qint64 TAMovingAverageCounter::incrementCount(qint64 count)
{
    QMutexLocker lock(&m_mutex);
    const qint64 current = now();
    advanceLocked(current, true);
    // With current 125, the count goes to minute-ring slot 5 and to hour-ring slot 2, because 125
    // / 60 = 2.
    qint64& value = m_minuteBuffer[size_t(slot(current))];
    value += count;
    m_hourBuffer[size_t(slot(current / 60))] += count;
    m_currenttime = current;
    return value;
}

qint64 TAMovingAverageCounter::countLastSecs(qint64 seconds)
{
    QMutexLocker lock(&m_mutex);
    const qint64 current = now();
    // Reading never wipes the hour ring, even after a long gap.
    advanceLocked(current, false);
    m_currenttime = current;
    if (seconds < 0)
        return 0;
    qint64 sum = 0;
    if (seconds > 60) {
        for (qint64 value : m_minuteBuffer)
            sum += value;
        return sum;
    }
    // seconds + 1 slots: with 60 the slot of now is counted twice.
    for (qint64 second = current - seconds; second <= current; ++second)
        sum += m_minuteBuffer[size_t(slot(second))];
    return sum;
}

// Sums the ring as it stands, without advancing first, so slots of seconds passed since the last
// increment or countLastSecs are still included.
qint64 TAMovingAverageCounter::lastMinuteCount() const
{
    QMutexLocker lock(&m_mutex);
    qint64 sum = 0;
    for (qint64 value : m_minuteBuffer)
        sum += value;
    return sum;
}

qint64 TAMovingAverageCounter::lastHourCount() const
{
    QMutexLocker lock(&m_mutex);
    qint64 sum = 0;
    for (qint64 value : m_hourBuffer)
        sum += value;
    return sum;
}

void TAMovingAverageCounter::clearMinuteBuffer()
{
    QMutexLocker lock(&m_mutex);
    m_minuteBuffer.fill(0);
}

void TAMovingAverageCounter::clearHourBuffer()
{
    QMutexLocker lock(&m_mutex);
    m_hourBuffer.fill(0);
}

// The lock is released before setConsecutiveErrors, which takes the same non-recursive mutex
// itself.
void TAMovingAverageCounter::clearBuffers()
{
    {
        QMutexLocker lock(&m_mutex);
        m_minuteBuffer.fill(0);
        m_hourBuffer.fill(0);
    }
    setConsecutiveErrors(0);
}

qint32 TAMovingAverageCounter::consecutiveErrors() const
{
    QMutexLocker lock(&m_mutex);
    return m_consecutiveErrors;
}

void TAMovingAverageCounter::setConsecutiveErrors(qint32 value)
{
    QMutexLocker lock(&m_mutex);
    const qint64 current = now();
    // m_lastConsecutiveErrorsIncrement starts at 0, so while the clock reads below 11 even the
    // first change is refused.
    if (current - m_lastConsecutiveErrorsIncrement < 11)
        return;
    m_lastConsecutiveErrorsIncrement = current;
    m_consecutiveErrors = value;
}

qint32 TAMovingAverageCounter::state() const
{
    QMutexLocker lock(&m_mutex);
    return m_state;
}

void TAMovingAverageCounter::setState(qint32 state)
{
    QMutexLocker lock(&m_mutex);
    // The flag is only raised, never lowered here: it stays set until setStateChanged(false).
    if (state != m_state)
        m_stateChanged = true;
    m_state = state;
}

bool TAMovingAverageCounter::stateChanged() const
{
    QMutexLocker lock(&m_mutex);
    return m_stateChanged;
}

void TAMovingAverageCounter::setStateChanged(bool changed)
{
    QMutexLocker lock(&m_mutex);
    m_stateChanged = changed;
}

namespace {

// A ring as one log entry: a title line, then one line per slot.
void logRing(const QString& title, qint64 start, const std::array<qint64, 60>& ring)
{
    QString text = QStringLiteral("\n******** %1 StartTime: %2 ********\n").arg(title).arg(start);
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("i: %1 value: %2\n").arg(i).arg(ring[size_t(i)]);
    qCInfo(lcCommunication).noquote() << text;
}

} // namespace

void TAMovingAverageCounter::printBuffer() const
{
    QMutexLocker lock(&m_mutex);
    // The start shown is the slot index of the current second, not the clock value.
    logRing(QStringLiteral("MAC Buffer"), slot(now()), m_minuteBuffer);
}

void TAMovingAverageCounter::printHourBuffer() const
{
    QMutexLocker lock(&m_mutex);
    logRing(QStringLiteral("MAC Hour Buffer"), slot(now() / 60), m_hourBuffer);
}
