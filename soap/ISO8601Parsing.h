#pragma once

#include "SoapRuntimeNamespace.h"

#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The parser's default time separator.
inline constexpr char16_t ISO8601ParserDefaultTimeSeparatorCharacter = u':';

// Where the parsed text stood: `location` is the UTF-8 byte offset of the first parsed character
// (after skipped white space), `length` the number of UTF-8 bytes consumed; on failure location is
// ISO8601NotFound and length 0.
inline constexpr qsizetype ISO8601NotFound = -1;
struct ISO8601ParseRange {
    qsizetype location = ISO8601NotFound;
    qsizetype length = 0;
};

// Reads ISO 8601 dates: calendar, ordinal and week dates, reduced and truncated forms, times with
// fractions and zone offsets. Dates and times without a zone are taken in the system's time zone
// (the TZ of the process). Results are UTC QDateTimes; text that does not parse gives std::nullopt.
// Text after the parsed part is ignored. Strict mode refuses leading white space, one-digit
// reduced forms and ordinal days beyond the length of their year, and always uses ":" as separator.
// Thread-safe.
class ISO8601Parsing {
public:
    // The full form; every other overload ends here. A NUL separator is a programming error: it is
    // logged ("Time separator must not be NUL.") and gives std::nullopt.
    static std::optional<QDateTime> dateWithString(const QString& text, bool strictly,
                                                   char16_t timeSeparator,
                                                   ISO8601ParseRange* outRange);
    static std::optional<QDateTime> dateWithString(const QString& text);
    static std::optional<QDateTime> dateWithString(const QString& text, bool strictly);
    static std::optional<QDateTime> dateWithString(const QString& text, bool strictly,
                                                   ISO8601ParseRange* outRange);
    static std::optional<QDateTime> dateWithString(const QString& text, char16_t timeSeparator,
                                                   ISO8601ParseRange* outRange);
    static std::optional<QDateTime> dateWithString(const QString& text, char16_t timeSeparator);
    static std::optional<QDateTime> dateWithString(const QString& text, ISO8601ParseRange* outRange);
    // dateWithString(text) for text of ASCII characters given as bytes, without a copy.
    static std::optional<QDateTime> dateWithAsciiString(QByteArrayView text);

    // While one lives on a thread, "today" (which only shortened forms need) is worked out at most once
    // there, however many dates are read: one per reply, so that a list of dates does not look up the
    // clock and the time zone for every field. Scopes nest; each has its own "today".
    class TodayScope {
    public:
        TodayScope();
        ~TodayScope();
        TodayScope(const TodayScope&) = delete;
        TodayScope& operator=(const TodayScope&) = delete;

    private:
        std::optional<QDate> m_today;
        std::optional<QDate>* m_outer;
    };

    // For tests: "today" and the current year/century are taken from this instant instead of the
    // clock when set (an invalid QDateTime restores the clock). Not for production use.
    static void setReferenceDateForTesting(const QDateTime& now);

private:
    static std::optional<QDateTime> parseUtf8(QByteArrayView text, bool strictly, char16_t timeSeparator,
                                              ISO8601ParseRange* outRange);
};

SOAP_RUNTIME_END_NAMESPACE
