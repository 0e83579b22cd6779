// The ISO 8601 codec. Runs under two time zones (see CMakeLists.txt): expectations for dates without a
// zone are built in the process's local zone, so each case checks "local" against the real zone.
#include "ISO8601Parsing.h"
#include "ISO8601Unparsing.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Which clock an expected wall time is read in; Local follows whatever zone the process was
// started under, so one table serves both pinned zones.
enum class Zone { Local, Utc };

// A result written as plain wall-clock fields so that each row stays valid under either zone; year
// may be zero or negative, as the row for the year before the era uses -1.
struct Expected {
    int year, month, day, hour, minute, second;
    Zone zone;

    // Builds the UTC instant the parser should return. UTC fields are used as they stand, while
    // local fields are placed in the process's zone and then converted. Under a zone two hours
    // east of UTC, "NoZoneIsLocal" at 10:00 therefore expects 08:00 UTC.
    QDateTime dateTime() const
    {
        const QDate date(year, month, day);
        const QTime time(hour, minute, second);
        return zone == Zone::Utc ? QDateTime(date, time, QTimeZone::utc())
                                 : QDateTime(date, time, Qt::LocalTime).toUTC();
    }
};

// One parser row. The name becomes the gtest suffix through the lambda at the end of the table, so
// it must be a unique identifier. An empty expected means the parse must fail.
struct ParseCase {
    const char* name;
    const char* text;
    bool strictly;
    // The time separator passed to the parser. The strict row with '.' still reads only the hour,
    // so this value matters only in lenient mode.
    char16_t separator;
    std::optional<Expected> expected;
};

// "Today" for the reduced forms: Monday 10 March 2025, noon local time.
class ISO8601Parse : public testing::TestWithParam<ParseCase> {
protected:
    // Pins "today" once for the whole suite, before any case runs, so reduced forms such as
    // "T10:30" or "--05" resolve against 10 March 2025. Building the reference in local time keeps
    // that day the same under both zones.
    static void SetUpTestSuite()
    {
        ISO8601Parsing::setReferenceDateForTesting(
            QDateTime(QDate(2025, 3, 10), QTime(12, 0), Qt::LocalTime));
    }
    // Resets the reference with an empty QDateTime, the same value the scope test uses at its end,
    // so the pin does not carry over into other suites.
    static void TearDownTestSuite() { ISO8601Parsing::setReferenceDateForTesting(QDateTime()); }
};

// Guards the premise of every Local expectation. TZ must be set, and Qt must report that same zone
// id; otherwise local rows would be checked against a different zone than intended.
TEST(ISO8601Zone, RunsUnderAPinnedZone)
{
    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_EQ(QTimeZone::systemTimeZoneId(), QByteArray(std::getenv("TZ")));
}

TEST_P(ISO8601Parse, ReadsTheDate)
{
    const ParseCase& c = GetParam();
    // Passes nullptr as the range argument, so only the returned date is checked here.
    const std::optional<QDateTime> date =
        ISO8601Parsing::dateWithString(QString::fromUtf8(c.text), c.strictly, c.separator, nullptr);
    // Presence must match first. The streamed text shows what was read when a failure row
    // unexpectedly succeeds.
    ASSERT_EQ(date.has_value(), c.expected.has_value())
        << (date ? date->toString(Qt::ISODate).toStdString() : "nil");
    if (date) {
        EXPECT_EQ(*date, c.expected->dateTime()) << date->toString(Qt::ISODate).toStdString();
        // Results are expected in UTC spec whether or not the text had a zone. Equality above
        // compares instants; this line pins the representation.
        EXPECT_EQ(date->timeSpec(), Qt::UTC);
    }
    // Reply fields are read from their bytes; that entry must agree wherever it applies.
    if (!c.strictly && c.separator == u':' && QByteArrayView(c.text).size() == QString::fromUtf8(c.text).size()) {
        // The byte entry point takes no strict flag or separator, so it is compared only for
        // lenient colon rows. It is also compared only for pure ASCII text, where the UTF-8 byte
        // count equals the UTF-16 length. Both sides may be empty, and then they must agree on
        // failure.
        EXPECT_EQ(ISO8601Parsing::dateWithAsciiString(c.text), date);
    }
}

// Inside a scope "today" is taken once: a later change of the clock does not reach the scope's reads,
// and reads after the scope see the clock again.
TEST(ISO8601TodayScope, TakesTodayOncePerScope)
{
    // The first day matches the suite pin; the second is far enough away that a wrong "today"
    // shows up in every field.
    const QDateTime first(QDate(2025, 3, 10), QTime(12, 0), Qt::LocalTime);
    const QDateTime second(QDate(2026, 7, 20), QTime(12, 0), Qt::LocalTime);
    // Parses with default arguments and returns the local calendar day, or an invalid QDate on
    // failure, so a failed parse shows as a mismatch rather than a crash.
    const auto dayOf = [](const char* text) {
        const std::optional<QDateTime> date = ISO8601Parsing::dateWithString(QString::fromLatin1(text));
        return date ? date->toLocalTime().date() : QDate();
    };
    // This test is outside the ISO8601Parse fixture, so it sets its own reference.
    ISO8601Parsing::setReferenceDateForTesting(first);
    {
        // The scope captures "today" from the reference in force now, which is the first day.
        const ISO8601Parsing::TodayScope scope;
        // A fully specified text, read inside the scope without any use of the captured day.
        EXPECT_EQ(dayOf("2024-05-01T10:00:00Z"), QDate(2024, 5, 1)); // needs no "today"
        EXPECT_EQ(dayOf("T10:30"), QDate(2025, 3, 10));
        // Changes the reference while the scope is open; "---05" still lands in March 2025, which
        // shows that the scope kept its captured day.
        ISO8601Parsing::setReferenceDateForTesting(second);
        EXPECT_EQ(dayOf("---05"), QDate(2025, 3, 5));
        {
            // A nested scope takes "today" again from the current reference, so it sees 20 July
            // 2026.
            const ISO8601Parsing::TodayScope inner;
            EXPECT_EQ(dayOf("T10:30"), QDate(2026, 7, 20));
        }
        // Once the inner scope ends, the outer scope's captured day applies again.
        EXPECT_EQ(dayOf("T10:30"), QDate(2025, 3, 10));
    }
    // Outside every scope, reads follow the reference set inside, the second day.
    EXPECT_EQ(dayOf("T10:30"), QDate(2026, 7, 20));
    // Clears the reference so that later tests are not pinned to 2026.
    ISO8601Parsing::setReferenceDateForTesting(QDateTime());
}

// Short names keep each table row on one line.
constexpr char16_t colon = u':';
constexpr Zone L = Zone::Local;
constexpr Zone U = Zone::Utc;

// Offsets are subtracted to reach UTC: 10:00+02:00 gives 08:00Z, and 23:59:60+01:00 rolls over to
// 24:00 local, which is 23:00Z. Lenient ordinals past the end of the year roll forward, so day 366
// of 2023 is 1 January 2024, while strict mode fails. Forms without a year take 2025 from the
// pinned day. For "-122", the months before May hold 31+28+31+30 = 120 days, so day 122 is 2 May
// 2025.
INSTANTIATE_TEST_SUITE_P(
    Forms, ISO8601Parse,
    testing::Values(
        // Complete calendar dates and times.
        ParseCase{"Utc", "2024-05-01T10:00:00Z", false, colon, Expected{2024, 5, 1, 10, 0, 0, U}},
        ParseCase{"OffsetAndFractionDropped", "2024-05-01T10:00:00.1234567+02:00", false, colon,
                  Expected{2024, 5, 1, 8, 0, 0, U}},
        ParseCase{"NoZoneIsLocal", "2024-05-01T10:00:00", false, colon, Expected{2024, 5, 1, 10, 0, 0, L}},
        ParseCase{"NegativeOffsetHoursOnly", "2024-05-01T10-05", false, colon, Expected{2024, 5, 1, 15, 0, 0, U}},
        ParseCase{"OffsetWithoutSeparator", "2024-05-01T10:00+0530", false, colon,
                  Expected{2024, 5, 1, 4, 30, 0, U}},
        ParseCase{"OffsetCrossesMidnight", "2024-05-01T01:00:00+03:00", false, colon,
                  Expected{2024, 4, 30, 22, 0, 0, U}},
        ParseCase{"BlankInsteadOfT", "2024-05-01 10:20:30Z", false, colon, Expected{2024, 5, 1, 10, 20, 30, U}},
        // Zoned values at the edges of a plain date and time of day, and past them (rolled over).
        ParseCase{"OffsetIntoTheYearBeforeTheEra", "0001-01-01T00:30:00+01:00", false, colon,
                  Expected{-1, 12, 31, 23, 30, 0, U}},
        ParseCase{"LastSecondOfALeapDay", "2024-02-29T23:59:59-05:30", false, colon, Expected{2024, 3, 1, 5, 29, 59, U}},
        ParseCase{"DayBeyondTheMonthRollsOver", "2023-02-29T10:00:00Z", false, colon, Expected{2023, 3, 1, 10, 0, 0, U}},
        ParseCase{"MonthThirteenRollsOver", "2024-13-01T00:00:00Z", false, colon, Expected{2025, 1, 1, 0, 0, 0, U}},
        ParseCase{"HourTwentyFourRollsOver", "2024-05-01T24:00:00Z", false, colon, Expected{2024, 5, 2, 0, 0, 0, U}},
        ParseCase{"LeapSecondRollsOver", "2024-12-31T23:59:60+01:00", false, colon, Expected{2024, 12, 31, 23, 0, 0, U}},
        ParseCase{"DateOnlyIsLocalMidnight", "2024-05-01", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"EightDigits", "20240501", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        // Times in the basic format are not read past the hour.
        ParseCase{"BasicTimeReadsOnlyTheHour", "20240501T103000Z", false, colon, Expected{2024, 5, 1, 10, 0, 0, L}},
        ParseCase{"DateOnlyIgnoresZoneLetter", "2024-05-01Z", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"YearOnly", "2024", false, colon, Expected{2024, 1, 1, 0, 0, 0, L}},
        ParseCase{"YearAndMonth", "2024-05", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"YearThenMMDD", "2024-0501", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"YearThenOneDigit", "2024-5", false, colon, std::nullopt},
        // Minutes and seconds.
        ParseCase{"FractionOfAMinute", "2024-05-01T10:30.5", false, colon, Expected{2024, 5, 1, 10, 30, 30, L}},
        ParseCase{"CommaFractionOfAMinute", "2024-05-01T10:30,25Z", false, colon,
                  Expected{2024, 5, 1, 10, 30, 15, U}},
        ParseCase{"FractionOfASecondDropped", "2024-05-01T10:30:15,75Z", false, colon,
                  Expected{2024, 5, 1, 10, 30, 15, U}},
        ParseCase{"HourOnly", "2024-05-01T07Z", false, colon, Expected{2024, 5, 1, 7, 0, 0, U}},
        ParseCase{"TWithoutDigitsIsMidnight", "2024-05-01T", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"TimeOnlyIsToday", "T10:30", false, colon, Expected{2025, 3, 10, 10, 30, 0, L}},
        ParseCase{"FullStopSeparator", "T10.30.15", false, u'.', Expected{2025, 3, 10, 10, 30, 15, L}},
        ParseCase{"StrictIgnoresTheGivenSeparator", "T10.30.15", true, u'.', Expected{2025, 3, 10, 10, 0, 0, L}},
        // Ordinal and week dates.
        ParseCase{"Ordinal", "2024-122", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"OrdinalSevenDigits", "2024122", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"OrdinalLastDayOfLeapYearStrict", "2024-366", true, colon, Expected{2024, 12, 31, 0, 0, 0, L}},
        ParseCase{"OrdinalBeyondYearStrict", "2023-366", true, colon, std::nullopt},
        ParseCase{"OrdinalBeyondYearLenient", "2023-366", false, colon, Expected{2024, 1, 1, 0, 0, 0, L}},
        ParseCase{"WeekDate", "2024-W18-3", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"WeekDateCompact", "2024W183", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"WeekDateTwoDigitWeekday", "2024-W18-03T08:30:00Z", false, colon,
                  Expected{2024, 5, 1, 8, 30, 0, U}},
        ParseCase{"WeekWithoutDayIsMonday", "2021-W01", false, colon, Expected{2021, 1, 4, 0, 0, 0, L}},
        ParseCase{"WeekOneOfAYearStartingFriday", "2021-W01-1", false, colon, Expected{2021, 1, 4, 0, 0, 0, L}},
        ParseCase{"WeekInCurrentYear", "-W18-3", false, colon, Expected{2025, 4, 30, 0, 0, 0, L}},
        ParseCase{"WeekInDecadeStrict", "-5W18-3", true, colon, Expected{2025, 4, 30, 0, 0, 0, L}},
        ParseCase{"WeekInDecadeStrictWithHyphen", "-5-W18-3", true, colon, Expected{2025, 4, 30, 0, 0, 0, L}},
        ParseCase{"WeekWithoutWeekDigits", "2024-W", false, colon, std::nullopt},
        // Two-digit years and truncated forms, relative to 10 March 2025.
        ParseCase{"SixDigits", "240501", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"TwoDigitYearMonthDay", "24-05-01", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"TwoDigitYearMonth", "24-05", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"TwoDigitYearOrdinal", "24-122", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"TwoDigitYearMMDD", "24-0501", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"TwoDigitYearOneDigitMonth", "24-5", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"TwoDigitYearOneDigitMonthStrict", "24-5", true, colon, std::nullopt},
        ParseCase{"TwoDigitYearWeek", "24W183", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"CenturyOnly", "19", false, colon, Expected{1925, 1, 1, 0, 0, 0, L}},
        ParseCase{"HyphenYear", "-24", false, colon, Expected{2024, 1, 1, 0, 0, 0, L}},
        ParseCase{"HyphenYearMonth", "-24-05", false, colon, Expected{2024, 5, 1, 0, 0, 0, L}},
        ParseCase{"HyphenOneDigitYearIsInDecade", "-3", false, colon, Expected{2023, 1, 1, 0, 0, 0, L}},
        ParseCase{"HyphenOneDigitYearStrict", "-3", true, colon, std::nullopt},
        ParseCase{"HyphenOrdinal", "-122", false, colon, Expected{2025, 5, 2, 0, 0, 0, L}},
        ParseCase{"TwoHyphensOrdinal", "--122", false, colon, Expected{2025, 5, 2, 0, 0, 0, L}},
        ParseCase{"MonthOfThisYear", "--05", false, colon, Expected{2025, 5, 1, 0, 0, 0, L}},
        ParseCase{"MonthAndDayOfThisYear", "--05-17", false, colon, Expected{2025, 5, 17, 0, 0, 0, L}},
        ParseCase{"MMDDOfThisYear", "--0517", false, colon, Expected{2025, 5, 17, 0, 0, 0, L}},
        ParseCase{"DayOfThisMonth", "---17", false, colon, Expected{2025, 3, 17, 0, 0, 0, L}},
        // White space and failures.
        ParseCase{"LeadingBlanksSkipped", "  \t2024-05-01T10:00:00Z", false, colon,
                  Expected{2024, 5, 1, 10, 0, 0, U}},
        ParseCase{"LeadingBlanksStrict", "  2024-05-01T10:00:00Z", true, colon, std::nullopt},
        ParseCase{"TrailingTextIgnored", "2024-05-01T10:00:00Z and more", false, colon,
                  Expected{2024, 5, 1, 10, 0, 0, U}},
        ParseCase{"Empty", "", false, colon, std::nullopt},
        ParseCase{"Words", "garbage", false, colon, std::nullopt},
        ParseCase{"FiveDigits", "12345", false, colon, std::nullopt},
        ParseCase{"NineDigits", "123456789", false, colon, std::nullopt},
        ParseCase{"ThreeDigitsNoHyphen", "123", false, colon, std::nullopt},
        ParseCase{"FourHyphens", "----17", false, colon, std::nullopt},
        ParseCase{"OnlyHyphens", "---", false, colon, std::nullopt},
        ParseCase{"BareWeek", "W18", false, colon, std::nullopt},
        ParseCase{"NulSeparator", "T10:30", false, u'\0', std::nullopt},
        ParseCase{"HugeMinutes", "2024-05-01T10:99999999999999999999999", false, colon, std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ISO8601ParseOverloads, DefaultsAndRange)
{
    // The range is written on success and on failure.
    ISO8601ParseRange range;
    const std::optional<QDateTime> date =
        ISO8601Parsing::dateWithString("  2024-05-01T10:00:00Z trailing", &range);
    ASSERT_TRUE(date);
    // Location 2 skips the two leading blanks. Length 20 covers exactly "2024-05-01T10:00:00Z" and
    // stops before " trailing".
    EXPECT_EQ(range.location, 2);
    EXPECT_EQ(range.length, 20);

    // In this overload the bool is the strict flag. On failure the range is set to ISO8601NotFound
    // with length 0.
    EXPECT_FALSE(ISO8601Parsing::dateWithString("nothing", false, &range));
    EXPECT_EQ(range.location, ISO8601NotFound);
    EXPECT_EQ(range.length, 0);

    // Strict mode rejects a leading blank, while lenient mode skips it.
    EXPECT_FALSE(ISO8601Parsing::dateWithString(" 2024-05-01", true));
    EXPECT_TRUE(ISO8601Parsing::dateWithString(" 2024-05-01", false));
    // The separator overload reads "10.30" as hour and minute, and the Z makes the result 10:30
    // UTC.
    EXPECT_EQ(ISO8601Parsing::dateWithString("2024-05-01T10.30Z", u'.'),
              QDateTime(QDate(2024, 5, 1), QTime(10, 30), QTimeZone::utc()));
    EXPECT_EQ(ISO8601Parsing::dateWithString("2024-05-01T10.30Z", u'.', &range)->time(), QTime(10, 30));
    // 17 is the length of the whole text "2024-05-01T10.30Z".
    EXPECT_EQ(range.length, 17);
    // The strict overload with a range still reads a colon time up to the minute.
    EXPECT_EQ(ISO8601Parsing::dateWithString("2024-05-01T10:00Z", true, &range)->time(), QTime(10, 0));
}

// The format callable wraps the unparse overload under test, so one table drives every entry
// point.
struct FormatCase {
    const char* name;
    QDateTime date;
    std::function<QString(const QDateTime&)> format;
    const char* expected;
};

class ISO8601Format : public testing::TestWithParam<FormatCase> {
protected:
    // Formatting must not take digits or calendar from the user's locale.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt)); }
    // Restores the C locale after each case so the Arabic default does not reach other tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(ISO8601Format, WritesText)
{
    // The expected text is Latin-1, so any localized digits in the output would fail the
    // comparison.
    EXPECT_EQ(GetParam().format(GetParam().date), QString::fromLatin1(GetParam().expected));
}

// The shared input: 1 May 2024 at 08:30:05 UTC, a Wednesday in ISO week 18 and day 122 of the
// year.
const QDateTime may1 = QDateTime(QDate(2024, 5, 1), QTime(8, 30, 5), QTimeZone::utc());

// Output is always UTC with Z, so 00:30 at +02:00 becomes 22:30 on 30 April. 3 January 2021 is a
// Sunday in week 53 of 2020 (day 07), and 30 December 2024 is the Monday of week 1 of 2025. The
// weekday is written with two digits. An invalid date gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Forms, ISO8601Format,
    testing::Values(
        FormatCase{"Calendar", may1, [](const QDateTime& d) { return ISO8601Unparsing::ISO8601DateString(d); },
                   "2024-05-01T08:30:05Z"},
        FormatCase{"CalendarFromOffsetZone", QDateTime(QDate(2024, 5, 1), QTime(0, 30), QTimeZone(2 * 3600)),
                   [](const QDateTime& d) { return ISO8601Unparsing::ISO8601DateString(d); },
                   "2024-04-30T22:30:00Z"},
        FormatCase{"CalendarWithoutTime", may1,
                   [](const QDateTime& d) { return ISO8601Unparsing::ISO8601DateStringWithTime(d, false); },
                   "2024-05-01"},
        FormatCase{"CalendarSeparator", may1,
                   [](const QDateTime& d) { return ISO8601Unparsing::ISO8601DateStringWithTimeSeparator(d, u'.'); },
                   "2024-05-01T08.30.05Z"},
        FormatCase{"EarlyYearPadded", QDateTime(QDate(987, 1, 2), QTime(3, 4, 5), QTimeZone::utc()),
                   [](const QDateTime& d) { return ISO8601Unparsing::ISO8601DateString(d); },
                   "0987-01-02T03:04:05Z"},
        FormatCase{"Week", may1, [](const QDateTime& d) { return ISO8601Unparsing::ISO8601WeekDateString(d); },
                   "2024-W18-03T08:30:05Z"},
        FormatCase{"WeekOfPreviousYear", QDateTime(QDate(2021, 1, 3), QTime(), QTimeZone::utc()),
                   [](const QDateTime& d) { return ISO8601Unparsing::ISO8601WeekDateStringWithTime(d, false); },
                   "2020-W53-07"},
        FormatCase{"WeekOfNextYear", QDateTime(QDate(2024, 12, 30), QTime(23, 0), QTimeZone::utc()),
                   [](const QDateTime& d) {
                       // The separator replaces only the time separators, giving "T23-00-00Z"
                       // while the hyphens in the date stay.
                       return ISO8601Unparsing::ISO8601WeekDateStringWithTime(d, true, u'-');
                   },
                   "2025-W01-01T23-00-00Z"},
        FormatCase{"WeekSeparator", may1,
                   [](const QDateTime& d) { return ISO8601Unparsing::ISO8601WeekDateStringWithTimeSeparator(d, u'.'); },
                   "2024-W18-03T08.30.05Z"},
        FormatCase{"Ordinal", may1,
                   [](const QDateTime& d) { return ISO8601Unparsing::ISO8601OrdinalDateString(d); },
                   "2024-122T08:30:05Z"},
        FormatCase{"OrdinalPaddedWithoutTime", QDateTime(QDate(2024, 1, 5), QTime(), QTimeZone::utc()),
                   [](const QDateTime& d) { return ISO8601Unparsing::ISO8601OrdinalDateStringWithTime(d, false); },
                   "2024-005"},
        FormatCase{"OrdinalSeparator", may1,
                   [](const QDateTime& d) {
                       // Only the time takes '.', so the result is 08.30.05 while the date stays
                       // 2024-122.
                       return ISO8601Unparsing::ISO8601OrdinalDateStringWithTimeSeparator(d, u'.');
                   },
                   "2024-122T08.30.05Z"},
        FormatCase{"InvalidDateGivesNothing", QDateTime(),
                   [](const QDateTime& d) { return ISO8601Unparsing::ISO8601DateString(d); }, ""}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Every form the formatter writes must read back as the same instant. The local entries are
// converted to UTC near daylight-saving changes, and the formatter writes UTC with Z, so the
// parser's result does not depend on the process zone.
TEST(ISO8601RoundTrip, ParserReadsWhatTheFormatterWrites)
{
    const QDateTime dates[] = {
        may1,
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), QTimeZone::utc()),
        QDateTime(QDate(2021, 1, 3), QTime(0, 0), QTimeZone::utc()),
        QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::LocalTime).toUTC(), // DST change in Europe
        QDateTime(QDate(2025, 11, 2), QTime(1, 30), Qt::LocalTime).toUTC(), // DST change in America
    };
    for (const QDateTime& date : dates) {
        // Labels any failure with the date being tried.
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(ISO8601Parsing::dateWithString(ISO8601Unparsing::ISO8601DateString(date)), date);
        EXPECT_EQ(ISO8601Parsing::dateWithString(ISO8601Unparsing::ISO8601WeekDateString(date)), date);
        EXPECT_EQ(ISO8601Parsing::dateWithString(ISO8601Unparsing::ISO8601OrdinalDateString(date)), date);
    }
}

TEST(ISO8601Format, PrepareFormatReplacesTheSeparator)
{
    // Only the colons in the pattern are replaced; a colon separator leaves the pattern unchanged.
    EXPECT_EQ(ISO8601Unparsing::prepareDateFormatWithTimeSeparator("HH:mm:ss", u'.'), "HH.mm.ss");
    EXPECT_EQ(ISO8601Unparsing::prepareDateFormatWithTimeSeparator("HH:mm:ss", u':'), "HH:mm:ss");
}

} // namespace
