// The Downloads scan: installer files whose names carry a site configuration.
#include "TestConfigurationStore.h"

#include "NotificationCenter.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One case of the parameterized scan: the download's file name and the record the scan must store
// for it, or no record at all.
struct ScanCase {
    const char* label;
    const char* fileName;
    const char* siteName; // nullptr: the file is skipped
    QVariantMap values;   // expected entries of the new record besides "Sitename"
};

// Each case gets its own temporary folder holding an empty Downloads subfolder. The support folder
// is a sibling path that SetUp does not create.
class DownloadsScan : public testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override
    {
        // Without a valid temporary folder every path below would point at nothing, so the case
        // stops here.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(downloads()));
    }
    QString downloads() const { return m_dir.filePath("Downloads"); }
    QString support() const { return m_dir.filePath("support"); }
    // The two-byte "MZ" body does not matter to the cases; only the file's name is checked.
    void addDownload(const QString& name) const { ASSERT_TRUE(TestSupport::writeFile(QDir(downloads()).filePath(name), "MZ")); }

    QTemporaryDir m_dir;
};

// Each case places one file, scans, then checks the site list in memory and the record a second
// store reads back from the support folder. The record therefore has to reach disk.
TEST_P(DownloadsScan, StoresTheSiteTheNameCarries)
{
    const ScanCase& c = GetParam();
    addDownload(QString::fromUtf8(c.fileName));
    TestConfigurationStore store(support(), downloads());
    store.findVelmoraVezedovaDownloadConf();

    if (!c.siteName) {
        // On failure the message lists the site names that were stored by mistake.
        EXPECT_TRUE(store.sites().isEmpty()) << store.sites().keys().join(", ").toStdString();
        return;
    }
    const QString name = QString::fromUtf8(c.siteName);
    QVariantMap expected = c.values;
    expected.insert("Sitename", name);
    expected.insert("ServiceURL", name + "/Services/RodoRod2.svc");
    expected.insert("DontShowCancelButton", true);
    expected.insert("IsDefault", true);
    // Exactly one site, stored under the normalized name.
    EXPECT_EQ(store.sites().keys(), QStringList { name });
    // The second store is given no downloads folder, so it can only read what the scan persisted.
    EXPECT_EQ(TestConfigurationStore(support()).siteWithName(name), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, DownloadsScan,
    testing::Values(
        ScanCase { "FileNameFormWithCompany", "Velmora Web Extensions--u=https __host_crm_&cn=Acme+Inc--.deb",
                   "https://host:443/crm", { { "CompanyName", "Acme Inc" } } },
        ScanCase { "SerialAndUser", "Velmora--u=https __crm.example.com_&sn=SN-0042&un=anna.berg@example.com--setup",
                   "https://crm.example.com:443/",
                   { { "SerialNumber", "SN-0042" }, { "Username", "anna.berg@example.com" } } },
        ScanCase { "UpperCaseUserIgnored", "Velmora--u=https __host_crm&un=Anna@example.com--x", "https://host:443/crm", {} },
        ScanCase { "InvalidUserIgnored", "Velmora--u=https __host_crm&un=anna--x", "https://host:443/crm", {} },
        ScanCase { "PercentEncodedName", "Velmora--u%3Dhttps%20__host_crm%26cn%3DAcme%2520%2BCo--x",
                   "https://host:443/crm", { { "CompanyName", "Acme  Co" } } },
        ScanCase { "EncodedRealUrl", "Velmora--u=https%3A%2F%2Fhost%2Fcrm%2FServices%2FRodoRod2.svc--x",
                   "https://host:443/crm", {} },
        ScanCase { "ExplicitPort", "Velmora--u=https __host 8443_crm_--x", "https://host:8443/crm", {} },
        ScanCase { "PlainHttp", "Velmora--u=http __host_crm--x", "http://host/crm", {} },
        ScanCase { "LastAddressWins", "Velmora--u=https __first&u=https __second--x", "https://second:443/", {} },
        ScanCase { "PiecesWithoutOneEqualsSignIgnored", "Velmora--u=https __host&cn=A=B&sn&x=1--x", "https://host:443/", {} },
        ScanCase { "OnlyTheFirstTwoMarkersCount", "Velmora--u=https __host&sn=1--&sn=2--x", "https://host:443/",
                   { { "SerialNumber", "1" } } }),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.label; });

// The prefix must open the name with exact case. Two "--" markers are needed, and so is a u=
// piece. Its scheme must be http or https. One invalid percent escape rejects the whole file.
INSTANTIATE_TEST_SUITE_P(
    Rejected, DownloadsScan,
    testing::Values(
        ScanCase { "PrefixIsCaseSensitive", "velmora--u=https __host_crm--x", nullptr, {} },
        ScanCase { "OtherPrefix", "Setup Velmora--u=https __host_crm--x", nullptr, {} },
        ScanCase { "NoMarkers", "Velmora-u=https __host_crm.deb", nullptr, {} },
        ScanCase { "OneMarker", "Velmora--u=https __host_crm.deb", nullptr, {} },
        ScanCase { "NoAddress", "Velmora--cn=Acme--x", nullptr, {} },
        ScanCase { "AddressWithoutScheme", "Velmora--u=host_crm--x", nullptr, {} },
        ScanCase { "NotAWebAddress", "Velmora--u=ftp __host_crm--x", nullptr, {} },
        ScanCase { "FileAddress", "Velmora--u=file ___etc--x", nullptr, {} },
        ScanCase { "BrokenPercentEncoding", "Velmora--u=https __host_%zz--x", nullptr, {} }),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.label; });

// A file for a site already stored merges into that record. It drops the ticket, replaces the user
// name and company and sets the default flag. It keeps the stored port-8443 service address and
// AutoLogin. Another file, with text between the prefix and the first marker, is still read and
// creates a new site.
TEST(DownloadsScanOfAKnownSite, DropsTheTicketAndKeepsTheRest)
{
    QTemporaryDir dir;
    const QString downloads = dir.filePath("Downloads");
    TestConfigurationStore store(dir.filePath("support"), downloads);
    const QVariantMap known { { "Sitename", "https://host:443/crm" },
                              { "ServiceURL", "https://host:8443/crm/Services/RodoRod2.svc" },
                              { "Ticket", "7Tsecret" },
                              { "Username", "old@example.com" },
                              { "AutoLogin", true } };
    // The site is stored before any file exists, so the scan meets it as a known site.
    store.updateSite(known);
    ASSERT_TRUE(TestSupport::writeFile(
        QDir(downloads).filePath("Velmora--u=https __host_crm&un=new@example.com&cn=New+Name--x"), {}));
    // Text after the prefix and before the first marker is accepted, unlike text before the
    // prefix.
    ASSERT_TRUE(TestSupport::writeFile(QDir(downloads).filePath("Velmora other--u=https __second--x"), {}));

    int siteListChanges = 0;
    // Counts site-list notifications only while the scan runs. The observer is removed at once
    // because its lambda captures a local.
    const auto id = NotificationCenter::defaultCenter().addObserver("SiteListChangedNotification",
                                                                    [&](const Notification&) { ++siteListChanges; });
    store.findVelmoraVezedovaDownloadConf();
    NotificationCenter::defaultCenter().removeObserver(id);

    QVariantMap expected = known;
    expected.remove("Ticket");
    expected.insert("Username", "new@example.com");
    expected.insert("CompanyName", "New Name");
    // No DontShowCancelButton here: only records the scan creates get that key.
    expected.insert("IsDefault", true);
    EXPECT_EQ(store.siteWithName("https://host:443/crm"), expected);
    EXPECT_TRUE(store.siteWithName("https://second:443/").value("DontShowCancelButton").toBool());
    // Adding and merging sites during the scan posts no site-list change.
    EXPECT_EQ(siteListChanges, 0);
}

// A folder that does not exist and an empty folder path must both end the scan quietly and store
// nothing.
TEST(DownloadsScanOfAKnownSite, AMissingDownloadsFolderEndsTheScan)
{
    QTemporaryDir dir;
    TestConfigurationStore store(dir.filePath("support"), dir.filePath("absent"));
    store.findVelmoraVezedovaDownloadConf();
    // Shares the support folder with the first store but has an empty Downloads path.
    TestConfigurationStore noFolder(dir.filePath("support"), QString());
    noFolder.findVelmoraVezedovaDownloadConf();
    EXPECT_TRUE(store.sites().isEmpty());
}

} // namespace
