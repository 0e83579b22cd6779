/*
 * Checks how OnlineTenantStatus records are decoded from JSON objects and encoded back, how
 * TenantStatusService parses the ValidUntil text, and which action each tenant state name leads
 * to. Decoding is strict about key names, value types and state names. Unknown keys are ignored,
 * and the two optional keys may be absent or null. Each parametrized suite has one case per rule,
 * and each case is named after the rule it checks.
 */
#include "OnlineTenantStatus.h"
#include "TenantStatusService.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

namespace {

// Has all six keys. ValidUntil has seven fractional digits and a numeric zone with no colon.
constexpr const char* kFullDocument = R"({"ContextIdentifier":"Cust12345","Endpoint":"https://eu.tenants.test/Cust12345/",
    "ValidUntil":"2030-01-01T00:00:00.0000000+0000","State":"Running","IsRunning":true,"Api":"https://api.tenants.test/"})";

// Text that is not a JSON object gives nullopt before fromJsonObject is reached, whether it fails
// to parse or is an array.
std::optional<OnlineTenantStatus> decode(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    if (!document.isObject())
        return std::nullopt;
    return OnlineTenantStatus::fromJsonObject(document.object());
}

TEST(OnlineTenantStatusTest, FullDocumentDecodesAndEncodesBack)
{
    const std::optional<OnlineTenantStatus> status = decode(kFullDocument);
    ASSERT_TRUE(status.has_value());
    // The constructor takes Api, ContextIdentifier, Endpoint, State, IsRunning and ValidUntil, in
    // that order. ValidUntil is kept as the raw text, not as a parsed time.
    const OnlineTenantStatus expected(QStringLiteral("https://api.tenants.test/"), QStringLiteral("Cust12345"),
                                      QStringLiteral("https://eu.tenants.test/Cust12345/"), TenantState::Running,
                                      true, QStringLiteral("2030-01-01T00:00:00.0000000+0000"));
    EXPECT_EQ(*status, expected);
    // Both sides are compared as parsed objects, so key order and whitespace in toJson's output
    // don't matter.
    EXPECT_EQ(QJsonDocument::fromJson(status->toJson()).object(), QJsonDocument::fromJson(kFullDocument).object());
}

TEST(OnlineTenantStatusTest, EncodingLeavesOutAbsentOptionalKeys)
{
    // Both optional fields are nullopt. ValidUntil need not be a timestamp for encoding to work.
    const OnlineTenantStatus status(std::nullopt, QStringLiteral("Cust1"), std::nullopt, TenantState::Deleting, false,
                                    QStringLiteral("x"));
    const QJsonObject object = status.toJsonObject();
    // An absent optional field is left out of the object; it is not written as null.
    EXPECT_FALSE(object.contains("Endpoint"));
    EXPECT_FALSE(object.contains("Api"));
    EXPECT_EQ(object.value("State").toString(), "Deleting");
    // The encoded object decodes back to an equal record.
    EXPECT_EQ(OnlineTenantStatus::fromJsonObject(object), status);
}

struct DecodeCase {
    const char* name;
    const char* json;
    // Whether decode must return a record for this JSON.
    bool decodes;
};

class OnlineTenantStatusDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(OnlineTenantStatusDecodeTest, DecodesOnlyWellTypedRecords)
{
    EXPECT_EQ(decode(GetParam().json).has_value(), GetParam().decodes);
}

// Key names and state names match only in their exact case. A record is rejected if a text field
// holds a number or null, if IsRunning holds text, or if a required key is missing. ValidUntil is
// not checked as a timestamp here, so "v" decodes.
INSTANTIATE_TEST_SUITE_P(Documents, OnlineTenantStatusDecodeTest, testing::Values(
    DecodeCase { "WithoutOptionalKeys", R"({"ContextIdentifier":"C","ValidUntil":"v","State":"Suspended","IsRunning":false})", true },
    DecodeCase { "NullOptionalKeys", R"({"ContextIdentifier":"C","ValidUntil":"v","State":"Running","IsRunning":true,"Endpoint":null,"Api":null})", true },
    DecodeCase { "OtherKeysIgnored", R"({"ContextIdentifier":"C","ValidUntil":"v","State":"Running","IsRunning":true,"Region":"eu"})", true },
    DecodeCase { "StateInLowerCase", R"({"ContextIdentifier":"C","ValidUntil":"v","State":"running","IsRunning":true})", false },
    DecodeCase { "UnlistedState", R"({"ContextIdentifier":"C","ValidUntil":"v","State":"Paused","IsRunning":true})", false },
    DecodeCase { "IsRunningMissing", R"({"ContextIdentifier":"C","ValidUntil":"v","State":"Running"})", false },
    DecodeCase { "IsRunningAsText", R"({"ContextIdentifier":"C","ValidUntil":"v","State":"Running","IsRunning":"true"})", false },
    DecodeCase { "ContextIdentifierAsNumber", R"({"ContextIdentifier":12345,"ValidUntil":"v","State":"Running","IsRunning":true})", false },
    DecodeCase { "ValidUntilNull", R"({"ContextIdentifier":"C","ValidUntil":null,"State":"Running","IsRunning":true})", false },
    DecodeCase { "EndpointAsNumber", R"({"ContextIdentifier":"C","ValidUntil":"v","State":"Running","IsRunning":true,"Endpoint":443})", false },
    DecodeCase { "StateAsNumber", R"({"ContextIdentifier":"C","ValidUntil":"v","State":2,"IsRunning":true})", false },
    DecodeCase { "KeyInOtherCase", R"({"contextIdentifier":"C","ValidUntil":"v","State":"Running","IsRunning":true})", false },
    DecodeCase { "SnakeCaseKey", R"({"context_identifier":"C","ValidUntil":"v","State":"Running","IsRunning":true})", false }),
    [](const auto& info) { return std::string(info.param.name); });

struct ValidUntilCase {
    const char* name;
    const char* text;
    // nullopt when the text must be rejected.
    std::optional<QDateTime> instant;
};

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

class ValidUntilTest : public testing::TestWithParam<ValidUntilCase> {};

TEST_P(ValidUntilTest, ParsesTheServiceFormat)
{
    // The values are compared as instants, so every expected value is written in UTC.
    const std::optional<QDateTime> parsed = TenantStatusService::parseValidUntil(QString::fromUtf8(GetParam().text));
    ASSERT_EQ(parsed.has_value(), GetParam().instant.has_value());
    if (parsed) {
        EXPECT_EQ(*parsed, *GetParam().instant);
    }
}

// Worked numbers: 02:30:00.5 at +02:30 is 00:00:00.500 UTC. 19:00 on 31 December at -0500 is
// midnight UTC on 1 January. The fraction .1234567 gives 123 ms. The text must have a fraction of
// one to seven digits and a zone, given as Z or as a numeric offset with or without a colon.
// Impossible dates and zone offsets are refused.
INSTANTIATE_TEST_SUITE_P(Texts, ValidUntilTest, testing::Values(
    ValidUntilCase { "SevenDigitsNumericZone", "2030-01-01T00:00:00.0000000+0000", utc(2030, 1, 1, 0, 0, 0) },
    ValidUntilCase { "ZoneWithColon", "2030-01-01T02:30:00.5+02:30", utc(2030, 1, 1, 0, 0, 0, 500) },
    ValidUntilCase { "NegativeZone", "2029-12-31T19:00:00.1234567-0500", utc(2030, 1, 1, 0, 0, 0, 123) },
    ValidUntilCase { "Zulu", "2030-06-15T12:00:01.25Z", utc(2030, 6, 15, 12, 0, 1, 250) },
    ValidUntilCase { "DateOnly", "2030-01-01", std::nullopt },
    ValidUntilCase { "NoFraction", "2030-01-01T00:00:00+0000", std::nullopt },
    ValidUntilCase { "EightDigits", "2030-01-01T00:00:00.00000000+0000", std::nullopt },
    ValidUntilCase { "NoZone", "2030-01-01T00:00:00.0000000", std::nullopt },
    ValidUntilCase { "ImpossibleDate", "2030-02-30T00:00:00.0000000+0000", std::nullopt },
    ValidUntilCase { "ImpossibleZone", "2030-01-01T00:00:00.0000000+2500", std::nullopt },
    ValidUntilCase { "Empty", "", std::nullopt }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteActionTest, EachStateMapsToItsAction)
{
    using Action = TenantStatusService::Action;
    // One row per state name. Each name must parse, print back to the same text and map to its
    // action.
    const std::pair<const char*, Action> table[] = {
        { "Unknown", Action::Delay }, { "Provisioning", Action::Delay }, { "Running", Action::Proceed },
        { "Deleted", Action::Delete }, { "Suspended", Action::Delay }, { "OnlineMaintenance", Action::Proceed },
        { "OfflineMaintenance", Action::Delay }, { "ProvisioningFailed", Action::Delay },
        { "Deleting", Action::Delete }, { "DeleteFailed", Action::Delete }, { "MigrationPending", Action::Delay },
    };
    for (const auto& [text, action] : table) {
        const std::optional<TenantState> state = tenantStateFromText(QString::fromLatin1(text));
        ASSERT_TRUE(state.has_value()) << text;
        EXPECT_EQ(tenantStateText(*state), QString::fromLatin1(text));
        EXPECT_EQ(TenantStatusService::actionForState(*state), action) << text;
    }
    // Raw value 2 is Delete, and 3 is outside the range of actions.
    EXPECT_EQ(TenantStatusService::actionFromRawValue(2), Action::Delete);
    EXPECT_FALSE(TenantStatusService::actionFromRawValue(3).has_value());
}

} // namespace
