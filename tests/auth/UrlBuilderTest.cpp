/*
 * Checks how UrlBuilder classifies a site URL, takes the context identifier from it, and picks an
 * environment base URL for the login and tenant status URLs. The host patterns and base URLs are
 * replaced by test values. It also checks the environments' raw values and the built-in base URLs.
 * Finally, it checks how TicketUtility tells online and onsite tickets apart by their leading
 * characters.
 */
#include "TicketUtility.h"
#include "UrlBuilder.h"

#include <gtest/gtest.h>

namespace {

using Environment = UrlBuilder::Environment;

UrlBuilder::Hosts testHosts()
{
    // In order: the production, staging and development base URLs, then the host domain, then the
    // host prefixes. The stage and qa prefixes lead to staging, and dev leads to development.
    return UrlBuilder::Hosts {
        QStringLiteral("https://prod.online.test/"),
        QStringLiteral("https://staging.online.test/"),
        QStringLiteral("https://development.online.test/"),
        QStringLiteral("tenants.test"),
        QStringLiteral("stage"),
        QStringLiteral("qa"),
        QStringLiteral("dev"),
    };
}

class UrlBuilderTest : public testing::Test {
protected:
    void SetUp() override { UrlBuilder::setHostsForTesting(testHosts()); }
    // The hosts are global, so each test restores the built-in settings when it ends.
    void TearDown() override { UrlBuilder::setHostsForTesting(std::nullopt); }
};

struct SiteCase {
    const char* name;
    const char* url;
    bool online;
    const char* contextIdentifier;
    // Production is also expected for URLs that are not online, because their login and status
    // URLs then use the production base.
    const char* base; // the environment's base URL
};

class UrlBuilderSiteTest : public UrlBuilderTest, public testing::WithParamInterface<SiteCase> {};

TEST_P(UrlBuilderSiteTest, ClassifiesAndBuildsUrls)
{
    const SiteCase& c = GetParam();
    const QString url = QString::fromUtf8(c.url);
    EXPECT_EQ(UrlBuilder::GetIsOnlineUrlFromUrl(url), c.online);
    EXPECT_EQ(UrlBuilder::GetContextIdentifierFromUrl(url), QString::fromUtf8(c.contextIdentifier));
    EXPECT_EQ(UrlBuilder::GetOnlineLoginUrlForSiteUrl(url), QString::fromUtf8(c.base) + "login/");
    EXPECT_EQ(UrlBuilder::GetTenantStatusUrl(url),
              QString::fromUtf8(c.base) + "api/state/" + QString::fromUtf8(c.contextIdentifier) + "/");
}

// The identifier is a slash, then Cust in any letter case, then digits. With three digits it is
// not found; with four or five it is. It is taken from its first occurrence, even in the query,
// and finding it alone makes a URL online. The environment comes from the host: a prefix, optional
// digits, then the domain whose dot matches any character. The match ignores case and is not
// anchored, and hosts that match no prefix get production.
INSTANTIATE_TEST_SUITE_P(Sites, UrlBuilderSiteTest, testing::Values(
    SiteCase { "ProductionTenant", "https://eu.tenants.test:443/Cust12345", true, "Cust12345", "https://prod.online.test/" },
    SiteCase { "LowerCaseKeepsItsCase", "https://eu.tenants.test:443/cust12345", true, "cust12345", "https://prod.online.test/" },
    SiteCase { "OnlyDirectDigits", "https://eu.tenants.test:443/Cust01234x/crm", true, "Cust01234", "https://prod.online.test/" },
    SiteCase { "FirstMatchWins", "https://eu.tenants.test:443/CUST5555/Cust6666", true, "CUST5555", "https://prod.online.test/" },
    SiteCase { "ThreeDigitsAreNotATenant", "https://eu.tenants.test:443/Cust123", false, "", "https://prod.online.test/" },
    SiteCase { "IdentifierInTheQuery", "https://crm.example.test/x?a=/Cust4444", true, "Cust4444", "https://prod.online.test/" },
    SiteCase { "StagingHost", "https://stage.tenants.test:443/Cust5555", true, "Cust5555", "https://staging.online.test/" },
    SiteCase { "NumberedQaHostIsStaging", "https://qa7.tenants.test:443/Cust5555", true, "Cust5555", "https://staging.online.test/" },
    SiteCase { "HostLetterCaseIgnored", "https://QA3.Tenants.TEST/Cust5555", true, "Cust5555", "https://staging.online.test/" },
    SiteCase { "PatternIsNotAnchored", "https://eu-dev12.tenants.test.example/Cust5555", true, "Cust5555", "https://development.online.test/" },
    SiteCase { "DotMatchesAnyCharacter", "https://stage2-tenants.test/Cust5555", true, "Cust5555", "https://staging.online.test/" },
    SiteCase { "OtherCompanyIsProduction", "https://crm.other-company.example/Cust5555", true, "Cust5555", "https://prod.online.test/" },
    SiteCase { "OnsiteSite", "https://crm.example.test:443/crm", false, "", "https://prod.online.test/" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlBuilderTest, EmptyTextIsNotOnline)
{
    // Empty text holds no identifier, so it is not online and the identifier is empty.
    EXPECT_FALSE(UrlBuilder::GetIsOnlineUrlFromUrl(QString()));
    EXPECT_EQ(UrlBuilder::GetContextIdentifierFromUrl(QString()), QString());
}

TEST_F(UrlBuilderTest, EnvironmentsByRawValueAndBase)
{
    // Raw values 0, 1, 2 and 4 map to UNKNOWN, VLD, STAGE and PRODUCTION. The values 3, 5 and -1
    // map to none.
    EXPECT_EQ(UrlBuilder::environmentFromRawValue(0), Environment::UNKNOWN);
    EXPECT_EQ(UrlBuilder::environmentFromRawValue(1), Environment::VLD);
    EXPECT_EQ(UrlBuilder::environmentFromRawValue(2), Environment::STAGE);
    EXPECT_EQ(UrlBuilder::environmentFromRawValue(4), Environment::PRODUCTION);
    for (int raw : { 3, 5, -1 })
        EXPECT_FALSE(UrlBuilder::environmentFromRawValue(raw).has_value()) << raw;

    // UNKNOWN has no base, so its status URL is empty too. VLD uses the development base.
    EXPECT_EQ(UrlBuilder::GetOnlineDomainFor(Environment::UNKNOWN), QString());
    EXPECT_EQ(UrlBuilder::BuildTenantStatusUrl(Environment::UNKNOWN, "Cust1234"), QString());
    EXPECT_EQ(UrlBuilder::BuildTenantStatusUrl(Environment::VLD, "Cust1234"),
              "https://development.online.test/api/state/Cust1234/");
}

TEST_F(UrlBuilderTest, PatternThatDoesNotCompileNeverMatches)
{
    UrlBuilder::Hosts hosts = testHosts();
    // The open parenthesis makes the staging pattern fail to compile. The URL then matches no
    // staging rule and gets the production base.
    hosts.stagingHostPrefix = QStringLiteral("stage(");
    UrlBuilder::setHostsForTesting(hosts);
    EXPECT_EQ(UrlBuilder::GetOnlineLoginUrlForSiteUrl("https://stage(1.tenants.test/Cust5555"),
              "https://prod.online.test/login/");
}

TEST(UrlBuilderBuildSettingsTest, BaseUrlsAreHttpsHostsWithClosingSlash)
{
    // Clears the override so the built-in bases are checked.
    UrlBuilder::setHostsForTesting(std::nullopt);
    for (Environment environment : { Environment::VLD, Environment::STAGE, Environment::PRODUCTION }) {
        const QString base = UrlBuilder::GetOnlineDomainFor(environment);
        // Exactly three slashes means an https host with nothing after the closing slash.
        EXPECT_TRUE(base.startsWith("https://") && base.endsWith("/") && base.count('/') == 3) << qPrintable(base);
    }
}

struct TicketCase {
    const char* name;
    const char* ticket;
    bool online;
    bool onsite;
};

class TicketUtilityTest : public testing::TestWithParam<TicketCase> {};

TEST_P(TicketUtilityTest, ClassifiesByPrefix)
{
    const TicketCase& c = GetParam();
    EXPECT_EQ(TicketUtility::IsOnlineWithTicket(QString::fromUtf8(c.ticket)), c.online);
    EXPECT_EQ(TicketUtility::IsOnsiteWithTicket(QString::fromUtf8(c.ticket)), c.onsite);
}

// Prefixes are case-sensitive: 8A marks an online ticket and 7T an onsite one. For a JWT-style
// ticket, the four characters eyJh alone are not enough to count as online. An empty ticket is
// neither.
INSTANTIATE_TEST_SUITE_P(Tickets, TicketUtilityTest, testing::Values(
    TicketCase { "Online8A", "8AbCdEf0123", true, false },
    TicketCase { "OnlineJwt", "eyJhbGciOiJSUzI1NiJ9.e30.sig", true, false },
    TicketCase { "Onsite7T", "7T0123456789", false, true },
    TicketCase { "LowerCase8aIsNeither", "8abcdef", false, false },
    TicketCase { "LowerCase7tIsNeither", "7tabc", false, false },
    TicketCase { "ShortJwtPrefixIsNeither", "eyJh", false, false },
    TicketCase { "EmptyIsNeither", "", false, false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
