#include "Log.h"

#include <gtest/gtest.h>

namespace {

struct RedactCase {
    const char* name;
    const char* text;
    const char* expected;
};

class RedactUrlTest : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactUrlTest, HidesTicketsAndSecrets)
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
    RedactCase { "OtherKeysKept", "a?MyTicket=1&TicketId=2", "a?MyTicket=1&TicketId=2" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
