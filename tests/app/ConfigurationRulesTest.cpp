// The configuration store's pure rules: site names, e-mail addresses and file-name-safe URLs.
#include "RuzeDerConfigurationManager.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

// One row of the site-name table. The label becomes the test's name through the generator passed
// to INSTANTIATE_TEST_SUITE_P, so each label must be unique and contain only letters, digits or
// underscores. The url is decoded from UTF-8 before it is parsed.
struct SiteNameCase {
    const char* label;
    const char* url;
    const char* siteName; // nullptr: no name
};

// The fixture holds no state. GivesTheCanonicalName runs once for each row listed in
// testing::Values.
class SiteNameRule : public testing::TestWithParam<SiteNameCase> {};

TEST_P(SiteNameRule, GivesTheCanonicalName)
{
    const SiteNameCase& c = GetParam();
    // siteNameForURL is static, so no store object is needed to check the naming rule.
    const QString name = RuzeDerConfigurationManager::siteNameForURL(QUrl(QString::fromUtf8(c.url)));
    // A missing expectation calls for a null QString. isNull is stricter than isEmpty: an empty
    // but non-null result would fail, and the streamed text shows what came back instead.
    if (c.siteName)
        EXPECT_EQ(name, QString::fromUtf8(c.siteName));
    else
        EXPECT_TRUE(name.isNull()) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SiteNameRule,
    testing::Values(
        SiteNameCase { "HttpsServicePathWithoutPort", "https://host/Services/RodoRod2.svc", "https://host:443/" },
        SiteNameCase { "HttpPort80QueryDropped", "http://host:80/crm/Services/RodoRod2.svc?x=1", "http://host/crm" },
        SiteNameCase { "ExplicitPortTrailingSlash", "https://host:8443/a/b/", "https://host:8443/a/b" },
        SiteNameCase { "HostOnly", "https://host", "https://host:443/" },
        SiteNameCase { "HttpsWithPort80Gets443", "https://host:80/crm", "https://host:443/crm" },
        SiteNameCase { "HttpWithPort443Keeps443", "http://host:443/crm", "http://host:443/crm" },
        SiteNameCase { "HttpWithoutPort", "http://host/crm/", "http://host/crm" },
        SiteNameCase { "OnlyLastServicesRemoved", "https://host/Services/x/Services", "https://host:443/Services/x" },
        SiteNameCase { "OnlyLastSvcRemoved", "https://h/RodoRod2.svc/a/RodoRod2.svc", "https://h:443/RodoRod2.svc/a" },
        SiteNameCase { "ComponentsComparedCaseSensitively", "https://h/crm/services/rodorod2.svc",
                       "https://h:443/crm/services/rodorod2.svc" },
        SiteNameCase { "ServicesNotLastStillRemoved", "https://h/Services/crm", "https://h:443/crm" },
        SiteNameCase { "FragmentAndUserInfoIgnored", "https://u:p@h/crm#frag", "https://h:443/crm" },
        SiteNameCase { "PathKeepsItsCase", "https://h/Cust1234/CRM/", "https://h:443/Cust1234/CRM" },
        SiteNameCase { "EncodedPathDecoded", "https://h/my%20crm/", "https://h:443/my crm" },
        SiteNameCase { "SchemeAndHostLowerCased", "HTTPS://CRM.Example.COM/a", "https://crm.example.com:443/a" },
        SiteNameCase { "Ipv6LiteralKeepsBrackets", "https://[::1]:8443/crm", "https://[::1]:8443/crm" },
        SiteNameCase { "LoopbackAddress", "http://127.0.0.1:39123/Services/RodoRod2.svc", "http://127.0.0.1:39123/" },
        SiteNameCase { "NoSchemeNoName", "host.example.com/crm", nullptr },
        SiteNameCase { "NoHostNoName", "mailto:someone@example.com", nullptr },
        SiteNameCase { "EmptyNoName", "", nullptr }),
    [](const testing::TestParamInfo<SiteNameCase>& info) { return info.param.label; });

// Stored names in another spelling map to the name every lookup makes; canonical ones stay.
TEST(SiteNameRule, StoredSpellingsMapToTheCanonicalName)
{
    // Each pair is a stored name and the canonical form every lookup produces. Text that cannot be
    // read as a site, such as "not a site", comes back unchanged rather than null. siteNameForURL
    // behaves differently here and returns null for such input.
    const std::pair<const char*, const char*> cases[] = {
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/" },
        { "https://crm.example.com:443", "https://crm.example.com:443/" },
        { "HTTPS://CRM.Example.com:443/crm", "https://crm.example.com:443/crm" },
        { "http://host:80/crm/", "http://host/crm" },
        { "https://host:443/", "https://host:443/" },
        { "http://host/crm", "http://host/crm" },
        { "not a site", "not a site" },
    };
    // Streaming the stored text means a failure names the pair that broke.
    for (const auto& [stored, canonical] : cases)
        EXPECT_EQ(RuzeDerConfigurationManager::canonicalSitename(QString::fromUtf8(stored)), QString::fromUtf8(canonical))
            << stored;
}

// The name of a site without a path ends in "/", so the appended service suffix produces two
// slashes in a row.
TEST(SiteNameRule, ServiceAddressOfAPathlessSiteHasADoubleSlash)
{
    // The service address is formed by appending "/Services/RodoRod2.svc" to the name as it is.
    const QString name = RuzeDerConfigurationManager::siteNameForURL(QUrl("https://host"));
    EXPECT_EQ(name + "/Services/RodoRod2.svc", "https://host:443//Services/RodoRod2.svc");
    // ... and that address names the same site again.
    EXPECT_EQ(RuzeDerConfigurationManager::siteNameForURL(QUrl(name + "/Services/RodoRod2.svc")), name);
}

// An address of a site moved to the site's new name: the new site's server and path, the service's
// own part of the path and the query after it; the result names the new site.
TEST(SiteNameRule, AnAddressFollowsItsRenamedSite)
{
    // oldSite and newSite are site names, url is an address under the old site, and expected is
    // the fully encoded result.
    struct Case {
        const char* label;
        const char* oldSite;
        const char* newSite;
        const char* url;
        const char* expected;
    };
    // Traces. In "path only", the old prefix "/" is replaced by the new path "/crm" and
    // "/Services/RodoRod2.svc?..." follows it unchanged. In "deeper path to the root", "/tenant/a"
    // is removed and ":443" comes from the new name, even though the address itself had no port.
    // When the new name has no host, the address comes back untouched.
    const Case cases[] = {
        {"host", "https://crm.example.test:8443/crm", "https://renamed.example.test:443/crm",
         "https://crm.example.test:8443/crm/Services/RodoRod2.svc?Module=VlDwa&DocumentId=4",
         "https://renamed.example.test:443/crm/Services/RodoRod2.svc?Module=VlDwa&DocumentId=4"},
        {"path only", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/crm",
         "http://127.0.0.1:8080/Services/RodoRod2.svc?Module=VlDwa&DocumentId=4",
         "http://127.0.0.1:8080/crm/Services/RodoRod2.svc?Module=VlDwa&DocumentId=4"},
        {"deeper path to the root", "https://crm.example:443/tenant/a", "https://crm.example:443/",
         "https://crm.example/tenant/a/Services/RodoRod2.svc?DocumentId=4",
         "https://crm.example:443/Services/RodoRod2.svc?DocumentId=4"},
        {"scheme, port and an encoded path", "http://crm.example/old", "https://crm.example:8443/n%C3%A9w%20crm",
         "http://crm.example/old/Services/RodoRod2.svc?DocumentId=4&Name=a%20b",
         "https://crm.example:8443/n%C3%A9w%20crm/Services/RodoRod2.svc?DocumentId=4&Name=a%20b"},
        {"no new host keeps the address", "https://crm.example:443/crm", "not a url",
         "https://crm.example/crm/Services/RodoRod2.svc?DocumentId=4",
         "https://crm.example/crm/Services/RodoRod2.svc?DocumentId=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The arguments are the address first, then the old site name, then the new one.
        const QUrl moved = RuzeDerConfigurationManager::urlOfRenamedSite(QUrl(QString::fromUtf8(c.url)),
                                                                         QString::fromUtf8(c.oldSite), QString::fromUtf8(c.newSite));
        // The comparison uses the FullyEncoded form, so the percent escapes in the new path and
        // the query must match byte for byte rather than after decoding.
        EXPECT_EQ(moved.toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
        // The round-trip check runs only when the new name has a host. In the "not a url" row the
        // address keeps naming the old site, so comparing it with the new name would be
        // meaningless.
        if (!QUrl(QString::fromUtf8(c.newSite)).host().isEmpty()) {
            EXPECT_EQ(RuzeDerConfigurationManager::siteNameForURL(moved),
                      RuzeDerConfigurationManager::canonicalSitename(QString::fromUtf8(c.newSite)));
        }
    }
}

// validateEmailAddress must match the whole text. Only lower-case letters are accepted, and a
// dotted domain or a bracketed IPv4 literal is required. Dots may not start the local part or
// appear twice in a row, hyphens may not start or end a domain label, and each address octet must
// be at most 255.
TEST(EmailAddress, Table)
{
    // The anonymous struct keeps the table local to this test.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        { "anna@example.com", true },
        { "anna.berg+crm@mail.example.co", true },
        { "a!#$%&'*+/=?^_`{|}~-b@example.com", true },
        { "\"anna@berg\"@example.com", true },
        { "\"anna berg\"@example.com", false }, // the published expression has no spaces in quotes
        { "anna@sub-domain.example.com", true },
        { "anna@[192.168.1.20]", true },
        { "anna@example", false },           // the domain needs a dot
        { "Anna@example.com", false },       // upper case fails
        { "anna@Example.com", false },
        { "anna", false },
        { "anna@", false },
        { "@example.com", false },
        { "anna..berg@example.com", false },
        { ".anna@example.com", false },
        { "anna@-example.com", false },
        { "anna@example-.com", false },
        { "anna@[300.1.1.1]", false },
        { " anna@example.com", false },      // the whole text must match
        { "anna@example.com\n", false },
        { "anna@example.com x", false },
        { "", false },
    };
    // SCOPED_TRACE puts the address into any failure message, so a failing row can be found
    // without counting.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RuzeDerConfigurationManager::validateEmailAddress(QString::fromUtf8(c.text)), c.valid);
    }
}

TEST(FileNameForm, RestoresTheUrl)
{
    const struct {
        const char* fileNameForm;
        const char* restored; // nullptr: invalid
    } cases[] = {
        { "https __host_crm", "https://host/crm" },
        { "https __host_crm_", "https://host/crm/" },
        { "http __host 8080_a_b", "http://host:8080/a/b" },
        { "https __host_a%20b", "https://host/a b" },
        { "https __host_Cust1234%2Fx", "https://host/Cust1234/x" },
        { "https://host/crm", "https://host/crm" },
        { "https __host_caf%C3%A9", "https://host/café" },
        { "https __host_%zz", nullptr },       // broken percent encoding
        { "https __host_%C3", nullptr },       // not UTF-8
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileNameForm);
        // An empty input is checked with EXPECT_EQ against "", so only emptiness is tested, not
        // whether the result is null.
        const QString restored = RuzeDerConfigurationManager::preProcessFilename(QString::fromUtf8(c.fileNameForm));
        // Rows with a null expectation must give a null QString. An empty result would not pass.
        if (c.restored)
            EXPECT_EQ(restored, QString::fromUtf8(c.restored));
        else
            EXPECT_TRUE(restored.isNull()) << restored.toStdString();
    }
}

} // namespace
