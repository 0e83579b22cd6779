// The alarm toaster's texts from alarm records.
#include "AlarmToasterPresentation.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

const QString kAlarm = qtTrId("ALARMTASK_ALARM");
// 14:30 in Oslo (the test's zone) on a winter day.
const QDateTime kStart(QDate(2026, 3, 2), QTime(13, 30), Qt::UTC);

// One table row: a name that becomes the gtest case suffix, the alarm record as fromAlarm receives
// it, and the whole presentation expected back.
struct PresentationCase {
    const char* name;
    QVariantMap alarm;
    AlarmToasterPresentation expected;
};

class AlarmTexts : public ::testing::TestWithParam<PresentationCase> {};

// Each field is compared on its own, so a failing case names the field that differs. The British
// English locale fixes the pill at the 24-hour format with a colon.
TEST_P(AlarmTexts, SayEachThingOnce)
{
    const AlarmToasterPresentation shown =
        AlarmToasterPresentation::fromAlarm(GetParam().alarm, QLocale(QLocale::English, QLocale::UnitedKingdom));
    const AlarmToasterPresentation& expected = GetParam().expected;
    EXPECT_EQ(shown.title, expected.title);
    EXPECT_EQ(shown.startTime, expected.startTime);
    EXPECT_EQ(shown.detail, expected.detail);
    EXPECT_EQ(shown.contactName, expected.contactName);
    EXPECT_EQ(shown.location, expected.location);
}

// Traced by case: blank text falls back to the trimmed TaskName as title. A person equal to the
// title apart from case and accents drops out of the detail, leaving only the type. A contact
// equal to the person after trimming is dropped, and so is a location equal to the title. A
// location equal to the contact is dropped while the contact stays. A StartTime given as text, or
// an AppointmentText given as a number, is treated as absent and yields kAlarm.
INSTANTIATE_TEST_SUITE_P(
    Records, AlarmTexts,
    ::testing::Values(
        PresentationCase{"TypicalAppointment",
                         {{"AppointmentText", "Budget review"}, {"TaskName", "Meeting"}, {"PersonFullName", "Anna Berg"},
                          {"ContactFullName", "Berg AS"}, {"Location", "R 12"}, {"StartTime", kStart}},
                         {"Budget review", "14:30", QString::fromUtf8("Anna Berg \u2022 Meeting"), "Berg AS", "R 12"}},
        PresentationCase{"BlankTextGivesTheTypeAsTitle",
                         {{"AppointmentText", " \n\t "}, {"TaskName", " Meeting "}, {"PersonFullName", "Anna Berg"},
                          {"StartTime", kStart}},
                         {"Meeting", "14:30", "Anna Berg", std::nullopt, std::nullopt}},
        PresentationCase{"PersonEqualToTitleButForCaseAndAccents",
                         {{"AppointmentText", "eva berg"}, {"TaskName", "Call"},
                          {"PersonFullName", QString::fromUtf8("\u00c9VA BERG")}, {"StartTime", kStart}},
                         {"eva berg", "14:30", "Call", std::nullopt, std::nullopt}},
        PresentationCase{"ContactEqualToPersonLocationEqualToTitle",
                         {{"AppointmentText", "Lunch"}, {"PersonFullName", "Anna Berg"}, {"ContactFullName", " anna berg "},
                          {"Location", "Lunch"}, {"StartTime", kStart}},
                         {"Lunch", "14:30", "Anna Berg", std::nullopt, std::nullopt}},
        PresentationCase{"LocationEqualToContact",
                         {{"AppointmentText", "Visit"}, {"ContactFullName", "Berg AS"}, {"Location", "BERG AS"},
                          {"StartTime", kStart}},
                         {"Visit", "14:30", std::nullopt, "Berg AS", std::nullopt}},
        PresentationCase{"NoStartTimeShowsTheAlarmText",
                         {{"AppointmentText", "Budget"}, {"StartTime", "14:30"}},
                         {"Budget", kAlarm, std::nullopt, std::nullopt, std::nullopt}},
        PresentationCase{"NothingUsable",
                         {{"AppointmentText", 42}, {"TaskName", ""}},
                         {kAlarm, kAlarm, std::nullopt, std::nullopt, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no record at all and no locale argument, both the title and the pill fall back to kAlarm,
// just as for an empty map.
TEST(AlarmTexts, NoRecordIsAnEmptyOne)
{
    const AlarmToasterPresentation shown = AlarmToasterPresentation::fromAlarm(std::nullopt);
    EXPECT_EQ(shown.title, kAlarm);
    EXPECT_EQ(shown.startTime, kAlarm);
}

// The time pill in the locale's short time format, never with seconds: the C locale (no locale set,
// LANG=C) has them in its short format.
struct PillCase {
    const char* name;
    QLocale locale;
    QString pill;
};

// Each row hands fromAlarm a record holding only StartTime, so the pill text depends on the locale
// alone.
class TimePill : public ::testing::TestWithParam<PillCase> {};

TEST_P(TimePill, ShowsTheShortTimeOfTheLocale)
{
    // American English gives the 12-hour form with PM, Finnish uses a period between hour and
    // minute, and the C locale gives 14:30 without the seconds its own short format has.
    EXPECT_EQ(AlarmToasterPresentation::fromAlarm(QVariantMap{{"StartTime", kStart}}, GetParam().locale).startTime,
              GetParam().pill);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, TimePill,
    ::testing::Values(PillCase{"CLocale", QLocale::c(), "14:30"},
                      PillCase{"BritishEnglish", QLocale(QLocale::English, QLocale::UnitedKingdom), "14:30"},
                      PillCase{"AmericanEnglish", QLocale(QLocale::English, QLocale::UnitedStates), "2:30 PM"},
                      PillCase{"Finnish", QLocale(QLocale::Finnish, QLocale::Finland), "14.30"}),
    [](const auto& info) { return std::string(info.param.name); });

// A nullopt link means fromAlarm's companion appointmentLink is expected to produce no target for
// that record.
struct LinkCase {
    const char* name;
    QVariantMap alarm;
    std::optional<QString> link;
};

class AppointmentLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AppointmentLinks, NameTheAppointmentOrTheInvitations)
{
    EXPECT_EQ(AlarmToasterPresentation::appointmentLink(GetParam().alarm), GetParam().link);
}

// A qint64 id or a whole-valued double gives the appointment target with that id, and IsAssignment
// false behaves like no flag. IsAssignment true swaps in the invitations target, but only when an
// id exists. A non-numeric text id, or no id at all, yields no link.
INSTANTIATE_TEST_SUITE_P(
    Records, AppointmentLinks,
    ::testing::Values(
        LinkCase{"Appointment", {{"AppointmentId", qint64(5)}}, "appointment.main?appointment_id=5"},
        LinkCase{"NotAnAssignment", {{"AppointmentId", qint64(5)}, {"IsAssignment", false}},
                 "appointment.main?appointment_id=5"},
        LinkCase{"Assignment", {{"AppointmentId", qint64(5)}, {"IsAssignment", true}}, "invitations"},
        LinkCase{"WholeReal", {{"AppointmentId", 7.0}}, "appointment.main?appointment_id=7"},
        LinkCase{"AssignmentWithoutId", {{"IsAssignment", true}}, std::nullopt},
        LinkCase{"TextThatIsNoNumber", {{"AppointmentId", "five"}}, std::nullopt},
        LinkCase{"NoId", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
