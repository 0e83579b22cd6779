/*
 * Turns ISO 8601 style text into a UTC QDateTime, or std::nullopt when the text fits no shape.
 * Every dateWithString overload and dateWithAsciiString lead to parseUtf8. It skips leading space
 * and lets readDate pick the date shape from the count of leading hyphens and digits, with
 * readMonthRun and readWeekDate for the runs that follow. It then reads an optional time and zone
 * and builds the instant. Fields the text leaves out come from a Today, which asks the clock (or
 * the test reference date, under g_referenceMutex) at most once per parse, or once per TodayScope
 * on the calling thread.
 */
#include "ISO8601Parsing.h"

#include "SoapRuntime.h"

#include <QMutex>

#include <cfloat>

SOAP_RUNTIME_BEGIN_NAMESPACE

namespace {

QMutex g_referenceMutex;
// While valid, replaces the clock as "now" for every thread; set through
// setReferenceDateForTesting and read only under g_referenceMutex.
QDateTime g_referenceDate;

// Both branches give a local date: the reference instant is moved to local time before its date is
// taken. The lock is dropped before the clock is read.
QDate currentLocalDate()
{
    {
        QMutexLocker locker(&g_referenceMutex);
        if (g_referenceDate.isValid())
            return g_referenceDate.toLocalTime().date();
    }
    return QDateTime::currentDateTime().date();
}

// The "today" of the innermost TodayScope of this thread; null outside any.
thread_local std::optional<QDate>* t_scopedToday = nullptr;

// Today's date, worked out on first use only: most texts carry their whole date and never ask.
class Today {
public:
    // Inside a TodayScope the first Today to ask fills the scope's date and every later one copies
    // it, so all parses in one scope agree on today even across midnight.
    QDate date()
    {
        if (!m_date) {
            if (t_scopedToday) {
                if (!*t_scopedToday)
                    *t_scopedToday = currentLocalDate();
                m_date = *t_scopedToday;
            } else {
                m_date = currentLocalDate();
            }
        }
        return *m_date;
    }
    qint64 year() { return date().year(); }

private:
    std::optional<QDate> m_date;
};

bool isAsciiSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isAsciiDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Digit values beyond this are meaningless for any shape; capping keeps the arithmetic in range.
constexpr qint64 kValueCap = 1'000'000'000'000LL;

class Cursor {
public:
    explicit Cursor(QByteArrayView bytes) : m_bytes(bytes) {}

    // Past the end this gives 0, which none of the digit, hyphen or letter tests match, so every
    // read stops at the end without its own bounds check.
    int ch() const { return m_pos < m_bytes.size() ? static_cast<unsigned char>(m_bytes[m_pos]) : 0; }
    int peek(qsizetype ahead = 1) const
    {
        const qsizetype at = m_pos + ahead;
        return at < m_bytes.size() ? static_cast<unsigned char>(m_bytes[at]) : 0;
    }
    void advance() { ++m_pos; }
    qsizetype pos() const { return m_pos; }

    // Reads at most maxDigits decimal digits; returns how many were read.
    int readDigits(qint64* value, int maxDigits = INT_MAX)
    {
        int count = 0;
        qint64 result = 0;
        // Once the value reaches kValueCap, digits are still consumed and counted but no longer
        // added, so a long run keeps the digit count that picks its shape without overflowing
        // qint64.
        while (count < maxDigits && isAsciiDigit(ch())) {
            if (result < kValueCap)
                result = result * 10 + (ch() - '0');
            advance();
            ++count;
        }
        *value = result;
        return count;
    }

    // Reads digits with an optional fraction after "." or ",": integer part and fraction.
    void readDecimal(qint64* integer, double* fraction)
    {
        readDigits(integer);
        *fraction = 0.0;
        // The fraction is read only when a digit follows the mark: "30.5" gives 30 and 0.5, while
        // "30." leaves the cursor on the "." with fraction 0.
        if ((ch() == '.' || ch() == ',') && isAsciiDigit(peek())) {
            advance();
            double scale = 0.1;
            while (isAsciiDigit(ch())) {
                *fraction += (ch() - '0') * scale;
                scale /= 10.0;
                advance();
            }
        }
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

enum class DateKind { Calendar, Ordinal };

struct ParsedDate {
    DateKind kind = DateKind::Calendar;
    qint64 year = 0;
    qint64 month = 1;
    qint64 day = 1;
    qint64 dayOfYear = 1;
    // Set only by setOrdinal, not by week dates, so the strict day-of-year bound in parseUtf8
    // applies only to dates written as ordinals.
    bool fromOrdinalShape = false;
};

// Week date at "W": week 1-2 digits, optional hyphen, weekday 1-2 digits (none: Monday).
bool readWeekDate(Cursor& cursor, qint64 year, ParsedDate* date)
{
    if (cursor.ch() != 'W')
        return false;
    cursor.advance();
    qint64 week = 0;
    if (cursor.readDigits(&week, 2) == 0)
        return false;
    if (cursor.ch() == '-' && isAsciiDigit(cursor.peek()))
        cursor.advance();
    qint64 weekday = 0;
    if (cursor.readDigits(&weekday, 2) == 0)
        weekday = 1;
    const int januaryFirst = QDate(int(year), 1, 1).dayOfWeek() - 1; // Monday 0 ... Sunday 6
    // Week 1 is the week holding the year's first Thursday. Example: when 1 January is a Thursday
    // (januaryFirst 3), W01-1 gives 7 + 1 - 3 - 7 = -2, which the builder turns into 29 December
    // of the year before. Values below 1 or past the year's end roll over the same way.
    qint64 dayOfYear = week * 7 + weekday - januaryFirst;
    if (januaryFirst < 4)
        dayOfYear -= 7;
    date->kind = DateKind::Ordinal;
    date->year = year;
    date->dayOfYear = dayOfYear;
    return true;
}

void setOrdinal(ParsedDate* date, qint64 year, qint64 dayOfYear)
{
    date->kind = DateKind::Ordinal;
    date->year = year;
    date->dayOfYear = dayOfYear;
    date->fromOrdinalShape = true;
}

void setCalendar(ParsedDate* date, qint64 year, qint64 month, qint64 day)
{
    date->kind = DateKind::Calendar;
    date->year = year;
    date->month = month;
    date->day = day;
}

// An optional hyphen followed by a day run; day 1 when there is none.
qint64 readOptionalDay(Cursor& cursor)
{
    if (cursor.ch() == '-' && isAsciiDigit(cursor.peek()))
        cursor.advance();
    qint64 day = 0;
    if (cursor.readDigits(&day, 2) == 0)
        return 1;
    return day;
}

// The month run after "YY-" or "YYYY-": 2 digits month (+ optional day), 3 ordinal, 4 MMDD.
bool readMonthRun(Cursor& cursor, QByteArrayView text, bool strictly, qint64 year, int maxDigits,
                  ParsedDate* date)
{
    qint64 segment = 0;
    int digits = cursor.readDigits(&segment, maxDigits);
    qCDebug(lcSoapRuntime, "(%s) parsing month; segment is %u and ch is %s", text.toByteArray().constData(),
            unsigned(segment), cursor.ch() ? QByteArray(1, char(cursor.ch())).constData() : "");
    // A lone digit is a month without strict mode, so "5" reads as month 5, with an optional day
    // after it.
    if (digits == 1) {
        if (strictly)
            return false;
        digits = 2;
    }
    switch (digits) {
    case 2:
        setCalendar(date, year, segment, readOptionalDay(cursor));
        return true;
    case 3:
        setOrdinal(date, year, segment);
        return true;
    case 4:
        // Four digits are MMDD: 1231 gives month 12, day 31.
        setCalendar(date, year, segment / 100, segment % 100);
        return true;
    default:
        return false;
    }
}

bool readDate(Cursor& cursor, QByteArrayView text, bool strictly, Today& today, ParsedDate* date)
{
    // Text that opens with the time takes today's date.
    if (cursor.ch() == 'T') {
        setCalendar(date, today.year(), today.date().month(), today.date().day());
        return true;
    }

    int hyphens = 0;
    while (cursor.ch() == '-') {
        ++hyphens;
        cursor.advance();
    }
    qint64 segment = 0;
    int digits = cursor.readDigits(&segment);

    // Example: "-5-W10" with today's year 2031 is week 10 of 2035.
    if (digits == 1 && strictly) {
        // Only -Y[-]Www: a week date in the year of the current decade.
        if (hyphens != 1)
            return false;
        if (cursor.ch() == '-' && cursor.peek() == 'W')
            cursor.advance();
        return readWeekDate(cursor, today.year() / 10 * 10 + segment, date);
    }
    const bool oneDigit = digits == 1;
    if (oneDigit)
        digits = 2; // without strict mode one digit reads like two

    // The shape is chosen first by the count of leading hyphens, then by the length of the digit
    // run that follows them.
    switch (hyphens) {
    case 0:
        switch (digits) {
        case 8:
            // YYYYMMDD: 19991231 gives 1999, 12, 31.
            setCalendar(date, segment / 10000, segment / 100 % 100, segment % 100);
            return true;
        case 7:
            setOrdinal(date, segment / 1000, segment % 1000);
            return true;
        case 6:
            // YYMMDD in today's century: 990315 with today's year 2031 gives 2099-03-15, not 1999.
            setCalendar(date, today.year() / 100 * 100 + segment / 10000, segment / 100 % 100, segment % 100);
            return true;
        // A four-digit year; the run after it reads as MM with an optional day when 2 digits, an
        // ordinal when 3, and MMDD when 4. A bare year is 1 January.
        case 4: {
            const qint64 year = segment;
            if (cursor.ch() == '-')
                cursor.advance();
            if (cursor.ch() == 'W')
                return readWeekDate(cursor, year, date);
            if (!isAsciiDigit(cursor.ch())) {
                setCalendar(date, year, 1, 1);
                return true;
            }
            qint64 run = 0;
            const int runDigits = cursor.readDigits(&run);
            switch (runDigits) {
            case 2:
                setCalendar(date, year, run, readOptionalDay(cursor));
                return true;
            case 3:
                setOrdinal(date, year, run);
                return true;
            case 4:
                setCalendar(date, year, run / 100, run % 100);
                return true;
            default:
                return false;
            }
        }
        case 2:
            if (cursor.ch() == '-' && isAsciiDigit(cursor.peek())) {
                cursor.advance();
                return readMonthRun(cursor, text, strictly, today.year() / 100 * 100 + segment, 4, date);
            }
            if (cursor.ch() == 'W' || (cursor.ch() == '-' && cursor.peek() == 'W')) {
                if (cursor.ch() == '-')
                    cursor.advance();
                return readWeekDate(cursor, today.year() / 100 * 100 + segment, date);
            }
            // Two digits alone are a century, and the year within it is taken from today's year:
            // "19" with today's year 2031 gives 1931-01-01.
            setCalendar(date, segment * 100 + today.year() % 100, 1, 1);
            return true;
        default:
            return false;
        }
    case 1:
        switch (digits) {
        case 0:
            return readWeekDate(cursor, today.year(), date);
        case 2: {
            // -YY or -YY-MM within today's century, or within today's decade for a single lenient
            // digit; the day is always 1.
            const qint64 year = oneDigit ? today.year() / 10 * 10 + segment : today.year() / 100 * 100 + segment;
            qCDebug(lcSoapRuntime,
                    "(%s) found %u digits and one hyphen, so this is either -YY or -YY-MM; segment "
                    "(year) is %u",
                    text.toByteArray().constData(), unsigned(oneDigit ? 1 : 2), unsigned(year));
            qint64 month = 1;
            if (cursor.ch() == '-' && isAsciiDigit(cursor.peek())) {
                cursor.advance();
                cursor.readDigits(&month, 2);
                qCDebug(lcSoapRuntime, "(%s) month is %u", text.toByteArray().constData(), unsigned(month));
            }
            setCalendar(date, year, month, 1);
            return true;
        }
        case 3:
            setOrdinal(date, today.year(), segment);
            return true;
        case 4: {
            // The two leading digits are the year as they stand, without a century: "-9903" gives
            // year 99, month 3.
            const qint64 year = segment / 100;
            const qint64 month = segment % 100;
            qint64 day = 1;
            if (cursor.ch() == '-' && isAsciiDigit(cursor.peek())) {
                cursor.advance();
                cursor.readDigits(&day, 2);
            }
            setCalendar(date, year, month, day);
            return true;
        }
        default:
            return false;
        }
    // --MM, --MM-DD, --MMDD and --DDD, all in today's year.
    case 2:
        switch (digits) {
        case 3:
            setOrdinal(date, today.year(), segment);
            return true;
        case 2: {
            qint64 day = 1;
            if (cursor.ch() == '-' && isAsciiDigit(cursor.peek())) {
                cursor.advance();
                cursor.readDigits(&day, 2);
            }
            setCalendar(date, today.year(), segment, day);
            return true;
        }
        case 4:
            setCalendar(date, today.year(), segment / 100, segment % 100);
            return true;
        default:
            return false;
        }
    // ---DD, a day of today's month.
    case 3:
        if (digits != 2)
            return false;
        setCalendar(date, today.year(), today.date().month(), segment);
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<QDateTime> ISO8601Parsing::dateWithString(const QString& text, bool strictly,
                                                        char16_t timeSeparator,
                                                        ISO8601ParseRange* outRange)
{
    if (outRange)
        *outRange = ISO8601ParseRange();
    // Cursor::ch gives 0 past the end, so a NUL separator would match there.
    if (strictly) {
        timeSeparator = ISO8601ParserDefaultTimeSeparatorCharacter;
    } else if (timeSeparator == 0) {
        qCCritical(lcSoapRuntime, "Time separator must not be NUL.");
        return std::nullopt;
    }
    if (text.isEmpty())
        return std::nullopt;
    // The range that comes back counts bytes of this UTF-8 text, not QString positions.
    return parseUtf8(text.toUtf8(), strictly, timeSeparator, outRange);
}

// Lenient, with the default separator, no range, and the bytes used as they are.
std::optional<QDateTime> ISO8601Parsing::dateWithAsciiString(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    return parseUtf8(text, false, ISO8601ParserDefaultTimeSeparatorCharacter, nullptr);
}

std::optional<QDateTime> ISO8601Parsing::parseUtf8(QByteArrayView bytes, bool strictly, char16_t timeSeparator,
                                                   ISO8601ParseRange* outRange)
{
    Cursor cursor(bytes);
    // Strict mode refuses leading space; lenient mode skips it, and the range then starts after
    // it.
    if (strictly && isAsciiSpace(cursor.ch()))
        return std::nullopt;
    while (isAsciiSpace(cursor.ch()))
        cursor.advance();
    const qsizetype start = cursor.pos();

    Today today;
    ParsedDate date;
    if (!readDate(cursor, bytes, strictly, today, &date))
        return std::nullopt;

    // Example: "1999-366" fails here because 1999 has 365 days; without strict mode it rolls over
    // into 2000-01-01.
    if (strictly && date.fromOrdinalShape) {
        const qint64 daysInYear = QDate::isLeapYear(int(date.year)) ? 366 : 365;
        if (date.dayOfYear > daysInYear)
            return std::nullopt;
    }

    qint64 hour = 0, minute = 0, second = 0;
    bool hasZone = false;
    qint64 zoneOffset = 0;
    // One "T" or space may stand between date and time.
    if (cursor.ch() == 'T' || isAsciiSpace(cursor.ch()))
        cursor.advance();
    // A zone is looked for only after an hour, so a date alone is always taken as local midnight.
    if (isAsciiDigit(cursor.ch())) {
        cursor.readDigits(&hour, 2);
        // The separator is a 16-bit character; only an ASCII one can appear in the UTF-8 bytes.
        const int separator = timeSeparator < 0x80 ? int(timeSeparator) : -1;
        if (cursor.ch() == separator) {
            cursor.advance();
            // With "," or "." as separator, readDecimal would take it as a fraction mark, so
            // minutes and seconds are read as plain two-digit runs.
            if (separator != ',' && separator != '.') {
                double fraction = 0.0;
                cursor.readDecimal(&minute, &fraction);
                // A fraction of a minute gives the seconds: "12:30.5" is 12:30:30, and no seconds
                // are read after it.
                if (fraction > DBL_EPSILON) {
                    second = qint64(fraction * 60.0);
                } else if (cursor.ch() == separator) {
                    cursor.advance();
                    double secondFraction = 0.0;
                    // The fraction of a second is consumed but not kept, so the result has whole
                    // seconds.
                    cursor.readDecimal(&second, &secondFraction);
                }
            } else {
                cursor.readDigits(&minute, 2);
                if (cursor.ch() == separator) {
                    cursor.advance();
                    cursor.readDigits(&second, 2);
                }
            }
        }
        // The zone takes the time separator between hours and minutes, and minutes are optional:
        // "+05:30" gives 19800 seconds, "-08" gives -28800.
        if ((cursor.ch() == '+' || cursor.ch() == '-') && isAsciiDigit(cursor.peek())) {
            const qint64 sign = cursor.ch() == '-' ? -1 : 1;
            cursor.advance();
            qint64 zoneHours = 0, zoneMinutes = 0;
            cursor.readDigits(&zoneHours, 2);
            if (cursor.ch() == separator)
                cursor.advance();
            if (isAsciiDigit(cursor.ch()))
                cursor.readDigits(&zoneMinutes, 2);
            hasZone = true;
            zoneOffset = sign * (zoneHours * 3600 + zoneMinutes * 60);
        } else if (cursor.ch() == 'Z') {
            cursor.advance();
            hasZone = true;
        }
    }

    // Out-of-range components roll over into the next unit, as a lenient calendar does.
    if (date.year < -100000 || date.year > 100000)
        return std::nullopt;
    // Example: "T25:00Z" gives 90000, past one day, so the fast path below is skipped and the time
    // rolls into the next day.
    const qint64 secondsOfDay = hour * 3600 + minute * 60 + second;
    // The usual case, a date of the common era with a zone and a time within the day, rolls nothing
    // over: the instant follows from the day number directly.
    if (hasZone && date.kind == DateKind::Calendar && date.year >= 1 && date.month >= 1 && date.month <= 12
        && date.day >= 1 && date.day <= 31 && secondsOfDay < 86400
        && QDate::isValid(int(date.year), int(date.month), int(date.day))) {
        // The Julian day of 1970-01-01, so the day difference times 86400000 is the milliseconds
        // since the Unix epoch.
        constexpr qint64 kUnixEpochJulianDay = 2440588;
        const QDate day(int(date.year), int(date.month), int(date.day));
        // The offset is subtracted: 12:00 at +02:00 is 10:00 UTC.
        const qint64 msecs = (day.toJulianDay() - kUnixEpochJulianDay) * 86400000 + (secondsOfDay - zoneOffset) * 1000;
        if (outRange) {
            outRange->location = start;
            outRange->length = cursor.pos() - start;
        }
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    }
    // Months and days are added to 1 January, so month 13 becomes January of the next year and day
    // 0 the last day of the month before. The month offset is bounded so the int conversion cannot
    // wrap.
    QDate day = QDate(int(date.year), 1, 1);
    if (date.kind == DateKind::Calendar)
        day = day.addMonths(int(qBound(qint64(-1200000), date.month - 1, qint64(1200000))))
                  .addDays(date.day - 1);
    else
        day = day.addDays(date.dayOfYear - 1);
    day = day.addDays(secondsOfDay / 86400);
    const QTime time = QTime(0, 0).addSecs(int(secondsOfDay % 86400));
    // Checked again because rolling over can carry the year past the bound tested before.
    if (!day.isValid() || day.year() < -100000 || day.year() > 100000)
        return std::nullopt;

    QDateTime result;
    // A zoned time is built in UTC and shifted by the offset; one without a zone is taken as local
    // time and turned into UTC only at the return.
    if (hasZone)
        result = QDateTime(day, time, Qt::UTC).addSecs(-zoneOffset);
    else
        result = QDateTime(day, time, Qt::LocalTime);
    if (!result.isValid())
        return std::nullopt;

    // The range is filled only on success; on failure it keeps the empty range set by
    // dateWithString.
    if (outRange) {
        outRange->location = start;
        outRange->length = cursor.pos() - start;
    }
    return result.toUTC();
}

// These overloads fill the arguments they lack with lenient mode, the default separator or no
// range, and all pass through the four-argument dateWithString.
std::optional<QDateTime> ISO8601Parsing::dateWithString(const QString& text)
{
    return dateWithString(text, false, ISO8601ParserDefaultTimeSeparatorCharacter, nullptr);
}

std::optional<QDateTime> ISO8601Parsing::dateWithString(const QString& text, bool strictly)
{
    return dateWithString(text, strictly, ISO8601ParserDefaultTimeSeparatorCharacter, nullptr);
}

std::optional<QDateTime> ISO8601Parsing::dateWithString(const QString& text, bool strictly,
                                                        ISO8601ParseRange* outRange)
{
    return dateWithString(text, strictly, ISO8601ParserDefaultTimeSeparatorCharacter, outRange);
}

std::optional<QDateTime> ISO8601Parsing::dateWithString(const QString& text,
                                                        char16_t timeSeparator,
                                                        ISO8601ParseRange* outRange)
{
    return dateWithString(text, false, timeSeparator, outRange);
}

std::optional<QDateTime> ISO8601Parsing::dateWithString(const QString& text,
                                                        char16_t timeSeparator)
{
    return dateWithString(text, false, timeSeparator, nullptr);
}

std::optional<QDateTime> ISO8601Parsing::dateWithString(const QString& text,
                                                        ISO8601ParseRange* outRange)
{
    return dateWithString(text, false, ISO8601ParserDefaultTimeSeparatorCharacter, outRange);
}

// Scopes nest: each keeps the outer scope's pointer and restores it on destruction, so they must
// end on their own thread in reverse order of creation.
ISO8601Parsing::TodayScope::TodayScope()
    : m_outer(t_scopedToday)
{
    t_scopedToday = &m_today;
}

ISO8601Parsing::TodayScope::~TodayScope()
{
    t_scopedToday = m_outer;
}

// An invalid QDateTime hands "now" back to the clock. A TodayScope whose date was already filled
// keeps that date.
void ISO8601Parsing::setReferenceDateForTesting(const QDateTime& now)
{
    QMutexLocker locker(&g_referenceMutex);
    g_referenceDate = now;
}

SOAP_RUNTIME_END_NAMESPACE
