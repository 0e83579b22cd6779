/*
 * Checks the static helpers of UrlCommand with table-driven cases: query strings turned into
 * attribute maps, request URLs cut down to their service address, web origins compared for
 * equality, and deep links joined to a site with a ticket. Each parameterised suite names its
 * instances after the case's name field, so a failing case is reported by that name.
 */
#include "UrlCommand.h"

#include <gtest/gtest.h>

namespace {

struct QueryCase {
    const char* name;
    const char* query;
    QVariantMap attributes;
};

class QueryStringTest : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryStringTest, KeepsPairsOfExactlyTwoParts)
{
    EXPECT_EQ(UrlCommand::dictionaryForQueryString(QString::fromUtf8(GetParam().query)), GetParam().attributes);
}

// The cases fix the parsing rules: a piece is kept only when splitting on '=' gives two parts, so
// 'b' and 'c=2=3' vanish; only the value under the exact key Ticket is percent-decoded, so '%2D5'
// under DocumentId and the value of 'ticket' stay encoded; a repeated key keeps its last value; an
// empty value is kept.
INSTANTIATE_TEST_SUITE_P(Queries, QueryStringTest, testing::Values(
    QueryCase { "PiecesWithoutOrWithTwoEqualSignsDropped", "a=1&b&c=2=3", { { "a", "1" } } },
    QueryCase { "OnlyTicketDecoded", "Ticket=7T%2Bab%3D%3D&DocumentId=%2D5&Module=VlDwa",
                { { "Ticket", "7T+ab==" }, { "DocumentId", "%2D5" }, { "Module", "VlDwa" } } },
    QueryCase { "LaterKeyWins", "Module=Alarm&Module=VlDwa", { { "Module", "VlDwa" } } },
    QueryCase { "EmptyValueKept", "SerialNumber=&a=1", { { "SerialNumber", "" }, { "a", "1" } } },
    QueryCase { "LowerCaseTicketNotDecoded", "ticket=a%20b", { { "ticket", "a%20b" } } },
    QueryCase { "Empty", "", {} }),
    [](const auto& info) { return std::string(info.param.name); });

struct ServiceUrlCase {
    const char* name;
    const char* url;
    const char* serviceUrl;
};

class ServiceUrlTest : public testing::TestWithParam<ServiceUrlCase> {};

TEST_P(ServiceUrlTest, SchemeHostPortAndPathAsSent)
{
    EXPECT_EQ(UrlCommand::serviceURLStringForURL(QUrl(QString::fromUtf8(GetParam().url))),
              QString::fromUtf8(GetParam().serviceUrl));
}

// Expected service addresses keep scheme, host, port and path and drop the query: port 80 is
// dropped while 443 is kept, an IPv6 host keeps its brackets, a URL without a path ends at the
// host, and an empty URL gives an empty string.
INSTANTIATE_TEST_SUITE_P(Urls, ServiceUrlTest, testing::Values(
    ServiceUrlCase { "Port80Dropped", "http://crm.test:80/crm/Services/RodoRod2.svc?Ticket=x", "http://crm.test/crm/Services/RodoRod2.svc" },
    ServiceUrlCase { "Port443Kept", "https://crm.test:443/crm/Services/RodoRod2.svc", "https://crm.test:443/crm/Services/RodoRod2.svc" },
    ServiceUrlCase { "NoPortNoneAdded", "https://crm.test/crm/Services/RodoRod2.svc?Module=VlDwa", "https://crm.test/crm/Services/RodoRod2.svc" },
    ServiceUrlCase { "OtherPort", "https://crm.test:8443/a/", "https://crm.test:8443/a/" },
    ServiceUrlCase { "Ipv6Bracketed", "http://[::1]:8080/Services/RodoRod2.svc", "http://[::1]:8080/Services/RodoRod2.svc" },
    ServiceUrlCase { "NoPath", "https://crm.test?Module=Alarm", "https://crm.test" },
    ServiceUrlCase { "Empty", "", "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlCommandTest, OnlyWebAddressesHaveAnOrigin)
{
    const auto origin = [](const char* text) { return UrlCommand::webOrigin(QString::fromUtf8(text)); };
    // The host is lower-cased and https without a port gets 443, so both spellings of the same
    // site compare equal, while toString leaves 443 out again for https.
    EXPECT_EQ(origin("https://CRM.Test/crm"), (UrlCommand::Origin { "https", "crm.test", 443 }));
    EXPECT_EQ(origin("https://crm.test:443/x"), origin("https://crm.test/y"));
    EXPECT_NE(origin("http://crm.test/x"), origin("https://crm.test/x"));
    EXPECT_EQ(origin("http://[::1]:8080/")->toString(), "http://[::1]:8080");
    EXPECT_EQ(origin("https://crm.test:443/")->toString(), "https://crm.test");
    EXPECT_EQ(origin("HTTPS://crm.test/"), origin("https://crm.test/")) << "schemes are case-insensitive";
    EXPECT_EQ(origin("Http://CRM.test:8080/x"), (UrlCommand::Origin { "http", "crm.test", 8080 }));
    // An address that is not http or https with a host has no origin, including one with a leading
    // space, an empty host or a scheme that merely ends in https.
    for (const char* text : { "file:///etc/passwd", "javascript:alert(1)", " https://crm.test/", "https:///path",
                              "ftp://crm.test/", "xhttps://crm.test/" })
        EXPECT_FALSE(origin(text).has_value()) << text;
}

struct DeepLinkCase {
    const char* name;
    const char* site;
    const char* link;
    const char* browserUrl; // empty: nothing may be opened
};

class DeepLinkUrlTest : public testing::TestWithParam<DeepLinkCase> {};

// The link is trimmed of slashes and appended to the site after '?', then Secret=ticket follows
// with '?' or, when the link already has its own query, '&': 'appointment.main?appointment_id=5'
// gives '...crm?appointment.main?appointment_id=5&Secret=7Tticket'. FullyEncoded makes a space
// show as %20.
TEST_P(DeepLinkUrlTest, BuildsTheSignedInBrowserUrl)
{
    const QUrl url = UrlCommand::deepLinkBrowserUrl(QString::fromUtf8(GetParam().site),
                                                    QString::fromUtf8(GetParam().link), QStringLiteral("7Tticket"));
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString::fromUtf8(GetParam().browserUrl));
}

// An empty expected string means an empty QUrl: a site without a web host yields no browser URL at
// all.
INSTANTIATE_TEST_SUITE_P(Links, DeepLinkUrlTest, testing::Values(
    DeepLinkCase { "Plain", "https://crm.test:443/crm", "invitations", "https://crm.test:443/crm?invitations?Secret=7Tticket" },
    DeepLinkCase { "WithQuery", "https://crm.test:443/crm", "appointment.main?appointment_id=5",
                   "https://crm.test:443/crm?appointment.main?appointment_id=5&Secret=7Tticket" },
    DeepLinkCase { "Trimmed", "https://crm.test:443/crm", "/invitations/", "https://crm.test:443/crm?invitations?Secret=7Tticket" },
    DeepLinkCase { "SiteWithoutPath", "https://crm.test:443/", "invitations", "https://crm.test:443/?invitations?Secret=7Tticket" },
    DeepLinkCase { "SpacesEncoded", "https://crm.test:443/crm", "search?q=a b", "https://crm.test:443/crm?search?q=a%20b&Secret=7Tticket" },
    DeepLinkCase { "NotAWebSite", "file:///home/user/crm", "invitations", "" },
    DeepLinkCase { "NoHost", "https:///crm", "invitations", "" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
