// Fuzz target: the event reader and writer of the calendar store. Whatever reads must write an event
// that reads back with the same fields.
#include "EventStore.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<CalendarEvent> event = EventStore::parse(input);
    if (!event)
        return 0;
    const QDateTime now(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    const std::optional<CalendarEvent> again = EventStore::parse(EventStore::render(*event, now));
    if (!again || !again->sameFields(*event))
        abort();
    return 0;
}
