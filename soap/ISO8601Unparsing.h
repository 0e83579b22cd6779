#pragma once

#include "SoapRuntimeNamespace.h"

#include <QDateTime>
#include <QString>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The formatter's default time separator.
inline constexpr char16_t ISO8601UnparserDefaultTimeSeparatorCharacter = u':';

// Writes a date as ISO 8601 text in UTC, Gregorian calendar, ASCII digits, whatever the user's
// locale. Calendar dates "2024-05-01T08:30:00Z" (or "2024-05-01" without time); week dates
// "2024-W18-03T08:30:00Z"; ordinal dates "2024-122T08:30:00Z". The separator replaces ":" in the time.
class ISO8601Unparsing {
public:
    static QString ISO8601DateString(const QDateTime& date);
    static QString ISO8601DateStringWithTime(const QDateTime& date, bool includeTime);
    static QString ISO8601DateStringWithTimeSeparator(const QDateTime& date, char16_t timeSeparator);
    static QString ISO8601DateStringWithTime(const QDateTime& date, bool includeTime,
                                             char16_t timeSeparator);

    static QString ISO8601WeekDateString(const QDateTime& date);
    static QString ISO8601WeekDateStringWithTime(const QDateTime& date, bool includeTime);
    static QString ISO8601WeekDateStringWithTimeSeparator(const QDateTime& date,
                                                          char16_t timeSeparator);
    static QString ISO8601WeekDateStringWithTime(const QDateTime& date, bool includeTime,
                                                 char16_t timeSeparator);

    static QString ISO8601OrdinalDateString(const QDateTime& date);
    static QString ISO8601OrdinalDateStringWithTime(const QDateTime& date, bool includeTime);
    static QString ISO8601OrdinalDateStringWithTimeSeparator(const QDateTime& date,
                                                             char16_t timeSeparator);
    static QString ISO8601OrdinalDateStringWithTime(const QDateTime& date, bool includeTime,
                                                    char16_t timeSeparator);

    // `format` with every ":" replaced by `timeSeparator` (unchanged for ":").
    static QString prepareDateFormatWithTimeSeparator(const QString& format, char16_t timeSeparator);
};

SOAP_RUNTIME_END_NAMESPACE
