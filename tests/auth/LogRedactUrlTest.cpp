#include "Log.h"

#include <gtest/gtest.h>

namespace {

struct RedactCase {
    const char* name;
    const char* text;
    const char* expected;
};

class RedactUrlTest : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactUrlTest, HidesTicketsSecretsAndUserInformation)
{
    EXPECT_EQ(Log::redactUrl(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Texts, RedactUrlTest, testing::Values(
    RedactCase { "Command", "https://crm.test/crm?Module=VlDwa&Ticket=7T0123456789abcdefXYZ&DocumentId=5",
                 "https://crm.test/crm?Module=VlDwa&Ticket=7T01…(21 chars)&DocumentId=5" },
    RedactCase { "AnyLetterCase", "x?ticket=abc&SECRET=8AverylongsecretvalueXYZ#frag",
                 "x?ticket=…(3 chars)&SECRET=8Ave…(24 chars)#frag" },
    RedactCase { "DeepLinkSecret", "https://crm.test:443/?invitations?Secret=short",
                 "https://crm.test:443/?invitations?Secret=…(5 chars)" },
    RedactCase { "EmptyValue", "a?Ticket=&b=1", "a?Ticket=(empty)&b=1" },
    RedactCase { "OtherKeysKept", "a?MyTicket=1&TicketId=2", "a?MyTicket=1&TicketId=2" },
    RedactCase { "UserAndPassword", "http://alice:PW@host/a?b=1", "http://host/a?b=1" },
    RedactCase { "UserOnly", "https://alice@host", "https://host" },
    RedactCase { "AtInPassword", "http://alice:p@ss@host:8080/", "http://host:8080/" },
    RedactCase { "AddressInACommand", "https://crm.test/?Module=X&Url=http://bob:hunter2@files.test/d&Ticket=abc",
                 "https://crm.test/?Module=X&Url=http://files.test/d&Ticket=…(3 chars)" },
    RedactCase { "EncodedAddressInACommand", "https://crm.test/?Url=http%3A%2F%2Fbob%3Ahunter2%40files.test%2Fd&x=1",
                 "https://crm.test/?Url=http%3A%2F%2Ffiles.test%2Fd&x=1" },
    RedactCase { "AtInPathOrQueryKept", "http://host/a@b?mail=c@d", "http://host/a@b?mail=c@d" },
    RedactCase { "SchemeRelative", "see //carol:pw@host/x", "see //host/x" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
