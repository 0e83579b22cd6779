/*
 * Writes QDateTimes as ISO 8601 calendar, week and ordinal date text. Each short overload only
 * fills in includeTime = true and/or the default ":" separator, then lands in one of three full
 * functions. Those convert the date to UTC first, so the date fields and the time tail describe
 * the same instant. The shared helpers zero-pad fields and build the "THH:mm:ssZ" tail with the
 * chosen separator. An invalid input date gives a null QString.
 */
#include "ISO8601Unparsing.h"

#include <QTimeZone>

SOAP_RUNTIME_BEGIN_NAMESPACE

namespace {

// Pads to a width of two but never cuts: 5 gives "05", while 123 stays "123".
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// "'T'HH:mm:ss'Z'" with the separator applied, in UTC.
QString timePart(const QDateTime& utc, char16_t timeSeparator)
{
    const QTime time = utc.time();
    const QChar separator(timeSeparator);
    return QLatin1Char('T') + twoDigits(time.hour()) + separator + twoDigits(time.minute())
        + separator + twoDigits(time.second()) + QLatin1Char('Z');
}

// Years are written unsigned, as the week and ordinal forms always were; the identity library's copy
// does the arithmetic in 64 bits.
#ifdef ORVANE_RUNTIME
using YearNumber = quint64;
#else
using YearNumber = quint32;
#endif

// The year goes through qint64 into the unsigned YearNumber, so a negative year wraps: with
// quint32, year -1 is written as "4294967295".
QString unsignedYear(int year)
{
    return QString::number(static_cast<YearNumber>(static_cast<qint64>(year)));
}

} // namespace

QString ISO8601Unparsing::ISO8601DateString(const QDateTime& date)
{
    return ISO8601DateStringWithTime(date, true, ISO8601UnparserDefaultTimeSeparatorCharacter);
}

QString ISO8601Unparsing::ISO8601DateStringWithTime(const QDateTime& date, bool includeTime)
{
    return ISO8601DateStringWithTime(date, includeTime, ISO8601UnparserDefaultTimeSeparatorCharacter);
}

QString ISO8601Unparsing::ISO8601DateStringWithTimeSeparator(const QDateTime& date,
                                                             char16_t timeSeparator)
{
    return ISO8601DateStringWithTime(date, true, timeSeparator);
}

QString ISO8601Unparsing::ISO8601DateStringWithTime(const QDateTime& date, bool includeTime,
                                                    char16_t timeSeparator)
{
    // An invalid date gives a null QString rather than any digits.
    if (!date.isValid())
        return QString();
    // The conversion comes before the day is read, so the written day is the UTC day:
    // 2024-05-01T01:00 at +02:00 becomes 2024-04-30T23:00Z and is written as April 30.
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    // This year field is zero-padded to four digits (year 987 gives "0987") and goes through arg
    // as a signed int, unlike the unsigned year of the week and ordinal forms.
    QString text = QStringLiteral("%1-%2-%3")
                       .arg(day.year(), 4, 10, QLatin1Char('0'))
                       .arg(twoDigits(day.month()), twoDigits(day.day()));
    if (includeTime)
        text += timePart(utc, timeSeparator);
    return text;
}

QString ISO8601Unparsing::ISO8601WeekDateString(const QDateTime& date)
{
    return ISO8601WeekDateStringWithTime(date, true, ISO8601UnparserDefaultTimeSeparatorCharacter);
}

QString ISO8601Unparsing::ISO8601WeekDateStringWithTime(const QDateTime& date, bool includeTime)
{
    return ISO8601WeekDateStringWithTime(date, includeTime,
                                         ISO8601UnparserDefaultTimeSeparatorCharacter);
}

QString ISO8601Unparsing::ISO8601WeekDateStringWithTimeSeparator(const QDateTime& date,
                                                                 char16_t timeSeparator)
{
    return ISO8601WeekDateStringWithTime(date, true, timeSeparator);
}

QString ISO8601Unparsing::ISO8601WeekDateStringWithTime(const QDateTime& date, bool includeTime,
                                                        char16_t timeSeparator)
{
    if (!date.isValid())
        return QString();
    const QDateTime utc = date.toUTC();
    int weekYear = 0;
    // weekNumber writes the ISO week-numbering year into weekYear, and near New Year it can differ
    // from the calendar year: 2024-12-30 is week 1 of 2025 and is written "2025-W01-01".
    const int week = utc.date().weekNumber(&weekYear);
    // dayOfWeek runs from 1 (Monday) to 7 (Sunday) and is written with two digits, so Wednesday is
    // "03".
    return unsignedYear(weekYear) + QStringLiteral("-W") + twoDigits(week) + QLatin1Char('-')
        + twoDigits(utc.date().dayOfWeek()) + (includeTime ? timePart(utc, timeSeparator) : QString());
}

QString ISO8601Unparsing::ISO8601OrdinalDateString(const QDateTime& date)
{
    return ISO8601OrdinalDateStringWithTime(date, true, ISO8601UnparserDefaultTimeSeparatorCharacter);
}

QString ISO8601Unparsing::ISO8601OrdinalDateStringWithTime(const QDateTime& date, bool includeTime)
{
    return ISO8601OrdinalDateStringWithTime(date, includeTime,
                                            ISO8601UnparserDefaultTimeSeparatorCharacter);
}

QString ISO8601Unparsing::ISO8601OrdinalDateStringWithTimeSeparator(const QDateTime& date,
                                                                    char16_t timeSeparator)
{
    return ISO8601OrdinalDateStringWithTime(date, true, timeSeparator);
}

QString ISO8601Unparsing::ISO8601OrdinalDateStringWithTime(const QDateTime& date,
                                                           bool includeTime,
                                                           char16_t timeSeparator)
{
    if (!date.isValid())
        return QString();
    const QDateTime utc = date.toUTC();
    // The day of the year is padded to three digits: February 1 gives "032".
    return unsignedYear(utc.date().year()) + QLatin1Char('-')
        + QStringLiteral("%1").arg(utc.date().dayOfYear(), 3, 10, QLatin1Char('0'))
        + (includeTime ? timePart(utc, timeSeparator) : QString());
}

QString ISO8601Unparsing::prepareDateFormatWithTimeSeparator(const QString& format,
                                                             char16_t timeSeparator)
{
    // With ":" as the separator the format is returned untouched and the replace is skipped.
    if (timeSeparator == u':')
        return format;
    QString prepared = format;
    // Every ":" in the format is replaced, including a colon that does not belong to the time.
    prepared.replace(QLatin1Char(':'), QChar(timeSeparator));
    return prepared;
}

SOAP_RUNTIME_END_NAMESPACE
