// The four enumerations: texts numbered from 1 in their order, exact comparison, 0 for anything else.

#include "RuzeDerEnumerations.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// One row of the table: the texts in the order of their values, with both conversions typed on
// int32_t so that all four enumerations fit one parameter type.
struct EnumerationCase {
    const char* name;
    std::vector<const char*> texts;
    std::function<int32_t(const QString&)> fromString;
    std::function<QString(int32_t)> toString;
};

// Wraps the typed converters, with E deduced from their signatures; toString casts any int32_t to
// E, so the test can also pass values no enumerator has.
template <class E>
EnumerationCase enumeration(const char* name, std::vector<const char*> texts,
                            E (*fromString)(const QString&), QString (*toString)(E))
{
    return {name, std::move(texts), [fromString](const QString& s) { return int32_t(fromString(s)); },
            [toString](int32_t v) { return toString(E(v)); }};
}

// gtest prints this parameter in failure messages and trace lines; only the name is printed.
void PrintTo(const EnumerationCase& c, std::ostream* os)
{
    *os << c.name;
}

class Enumeration : public testing::TestWithParam<EnumerationCase> {};

// The text at index i must map to i + 1 and back. For example, "AuthenticationFailed" at index 2
// of ResponseCode gives 3. Each variant after that must give 0, because the match is exact: there
// is no case folding or trimming.
TEST_P(Enumeration, MapsTextsAndValuesBothWays)
{
    const EnumerationCase& c = GetParam();
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
        SCOPED_TRACE(c.texts[i]);
        const QString text = QString::fromLatin1(c.texts[i]);
        EXPECT_EQ(c.fromString(text), int32_t(i + 1));
        EXPECT_EQ(c.toString(int32_t(i + 1)), text);
        // Every text has an uppercase letter, so toLower always changes it; for example, "OK"
        // becomes "ok".
        EXPECT_EQ(c.fromString(text.toLower()), 0);
        QString otherCase = text;
        // Flips only the first character. Every text starts uppercase, so "OK" becomes "oK".
        otherCase[0] = text[0].isUpper() ? text[0].toLower() : text[0].toUpper();
        EXPECT_EQ(c.fromString(otherCase), 0);
        EXPECT_EQ(c.fromString(QLatin1Char(' ') + text), 0);
        EXPECT_EQ(c.fromString(text + QLatin1Char('\n')), 0);
    }
    // A null string and an empty string both fall to 0, like any other unknown text.
    EXPECT_EQ(c.fromString(QString()), 0);
    EXPECT_EQ(c.fromString(QStringLiteral("")), 0);
    // Values outside 1..count, including both ends of the int32_t range, must each give an empty
    // string that is not null.
    const int32_t outside[] = {0, -1, int32_t(c.texts.size() + 1), INT32_MAX, INT32_MIN};
    for (int32_t value : outside) {
        SCOPED_TRACE(value);
        const QString text = c.toString(value);
        EXPECT_TRUE(text.isEmpty());
        EXPECT_FALSE(text.isNull());
    }
}

// The name lambda turns each case's name into its test name, for example
// "All/Enumeration.MapsTextsAndValuesBothWays/ResponseCode".
INSTANTIATE_TEST_SUITE_P(
    All, Enumeration,
    testing::Values(
        enumeration("ResponseCode",
                    {"OK", "NewVersionAvailable", "AuthenticationFailed", "NewVersionRequired",
                     "UnknownError"},
                    tns1_RodoRod2ResponseCode_enumFromString, tns1_RodoRod2ResponseCode_stringFromEnum),
        enumeration("AddressType", {"Unknown", "StreetAddress", "PostalAddress", "PersonAddress"},
                    tns1_AddressType_enumFromString, tns1_AddressType_stringFromEnum),
        enumeration("ParticipantStatus", {"Unknown", "NotSeen", "Seen", "Accepted", "Declined"},
                    tns1_ParticipantStatus_enumFromString, tns1_ParticipantStatus_stringFromEnum),
        enumeration("CheckoutStatus",
                    {"NotCheckedOut", "CheckedOutOwn", "CheckedOutOther", "NotSupported"},
                    RuzeDerServerSvc_CheckoutStatus_enumFromString,
                    RuzeDerServerSvc_CheckoutStatus_stringFromEnum)),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
