/*
 * Tests of the app delegate's import of a site configuration from a JSON file, and of how it
 * answers network, wake-up and URL events. The parameterized test writes each case's JSON into a
 * temporary folder, passes the path to openFile and checks that exactly one alert appears: either
 * the failure text with no site stored, or a stored site with the derived Sitename, service URL
 * and the keys the case lists. The fixture installs a test configuration store and an alert
 * presenter that answers alerts, and counts the delegate's alarm-and-login and synchronization
 * callbacks and the site-list-changed notifications. The DelegateEventsTest cases use a delegate
 * of their own with a reachability override, a fake login manager on the D-Bus session bus, or URL
 * handlers.
 */
#include "Velmora_Web_ExtensionsAppDelegate.h"

#include "NotificationCenter.h"
#include "Reachability.h"
#include "SleepWatcher.h"
#include "AnsweringAlertPresenter.h"
#include "TestConfigurationStore.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Every failed import must show exactly this alert text, compared whole, as the only alert.
const QString kFailed = QStringLiteral("CONFIG_IMPORT_FAILED");

// One row of the table: the file content, what openFile must return, the Sitename the site must be
// stored under, the keys that must hold given values and the keys that must be absent; sitename
// and the key lists are unused when imported is false.
struct ImportCase {
    const char* name;
    QByteArray json; // written to the file; "<none>" writes no file
    bool imported;
    const char* sitename;
    QVariantMap expectedKeys; // keys that must hold these values
    QStringList absentKeys;
};

class ConfigImportTest : public ::testing::TestWithParam<ImportCase> {
protected:
    void SetUp() override
    {
        // The store sits in a subfolder of the same temporary folder that holds the JSON file, so
        // each case starts with no sites and leaves nothing behind.
        m_store = &TestConfigurationStore::install(m_dir.filePath(QStringLiteral("support")));
        AlertPresenter::setInstance(m_alerts);
        // The callbacks only count calls, so the tests can show that the check follows a
        // successful import once and a failed one never.
        m_delegate.setAlarmAndLoginCheck([this] { ++m_checks; });
        m_delegate.setSynchronizationCheck([this] { ++m_synchronizationChecks; });
        m_observer = NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("SiteListChangedNotification"), [this](const Notification&) { ++m_siteListChanges; });
    }
    void TearDown() override
    {
        // Removed before the fixture is destroyed, because the observer's lambda captures this.
        NotificationCenter::defaultCenter().removeObserver(m_observer);
        AlertPresenter::setInstance(nullptr);
    }

    QString writeJson(const QByteArray& json)
    {
        // The space in the file name makes every import read a path that contains a space, also
        // when passed as a file URL.
        const QString path = m_dir.filePath(QStringLiteral("site config.json"));
        EXPECT_TRUE(TestSupport::writeFile(path, json));
        return path;
    }

    QTemporaryDir m_dir;
    TestConfigurationStore* m_store = nullptr;
    std::shared_ptr<AnsweringAlertPresenter> m_alerts = std::make_shared<AnsweringAlertPresenter>();
    Velmora_Web_ExtensionsAppDelegate m_delegate;
    NotificationCenter::ObserverId m_observer = 0;
    int m_checks = 0;
    int m_synchronizationChecks = 0;
    int m_siteListChanges = 0;
};

TEST_P(ConfigImportTest, ImportsOrReportsTheFailure)
{
    const ImportCase& c = GetParam();
    const QString path = c.json == "<none>" ? m_dir.filePath(QStringLiteral("missing.json")) : writeJson(c.json);

    EXPECT_EQ(m_delegate.openFile(path), c.imported);
    QCoreApplication::processEvents(); // the answer to the success alert

    const QStringList alerts = m_alerts->texts();
    // Both outcomes show exactly one alert; for a success its text is not checked.
    ASSERT_EQ(alerts.size(), 1);
    if (!c.imported) {
        EXPECT_EQ(alerts.front(), kFailed);
        EXPECT_TRUE(m_store->siteList().isEmpty());
        EXPECT_EQ(m_checks, 0);
        return;
    }
    EXPECT_EQ(m_checks, 1); // the alarm-and-login check follows the closed alert
    EXPECT_EQ(m_synchronizationChecks, 0) << "the synchronization manager probes the new site on its own";
    EXPECT_EQ(m_siteListChanges, 1);
    const QVariantMap site = m_store->siteWithName(QString::fromUtf8(c.sitename));
    ASSERT_FALSE(site.isEmpty());
    // One "/" before the service path, also for a site at the server's root.
    const QString name = QString::fromUtf8(c.sitename);
    EXPECT_EQ(site.value(QStringLiteral("ServiceURL")).toString(),
              name + (name.endsWith(u'/') ? "" : "/") + QStringLiteral("Services/RodoRod2.svc"));
    EXPECT_TRUE(site.value(QStringLiteral("DontShowCancelButton")).toBool());
    EXPECT_FALSE(site.contains(QStringLiteral("Ticket")));
    for (auto it = c.expectedKeys.begin(); it != c.expectedKeys.end(); ++it)
        EXPECT_EQ(site.value(it.key()), it.value()) << it.key().toStdString();
    for (const QString& key : c.absentKeys)
        EXPECT_FALSE(site.contains(key)) << key.toStdString();
}

// The successful rows show the Sitename rule: an https host without a port gets ":443/", scheme
// and host are lowercased, and a path keeps no trailing slash. A UserName containing capitals and
// a numeric CompanyName are not stored. The failing rows cover a missing file, a non-object root,
// text that is not JSON, invalid UTF-8, a missing, numeric, non-http(s) or hostless WebsiteUrl,
// and a well-formed file padded to a little over 2 MiB.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigImportTest,
    ::testing::Values(
        ImportCase{"HttpsHostGetsPort443", R"({"WebsiteUrl": "https://crm.example.com"})", true,
                   "https://crm.example.com:443/", {}, {QStringLiteral("Username"), QStringLiteral("CompanyName")}},
        ImportCase{"AllKeys",
                   R"({"WebsiteUrl": "http://crm.example.com:8080/crm/", "CompanyName": "Acme", "SerialNumber": "S-1",
                       "UserName": "anna@example.com"})",
                   true, "http://crm.example.com:8080/crm",
                   {{QStringLiteral("CompanyName"), QStringLiteral("Acme")},
                    {QStringLiteral("SerialNumber"), QStringLiteral("S-1")},
                    {QStringLiteral("Username"), QStringLiteral("anna@example.com")}},
                   {}},
        ImportCase{"UpperCaseUserNameIsNotStored", R"({"WebsiteUrl": "http://crm.example.com", "UserName": "Anna@example.com"})",
                   true, "http://crm.example.com/", {}, {QStringLiteral("Username")}},
        ImportCase{"UpperCaseSchemeAndHost", R"({"WebsiteUrl": "HTTPS://CRM.Example.com"})", true,
                   "https://crm.example.com:443/", {}, {}},
        ImportCase{"NumericCompanyNameIsNotStored", R"({"WebsiteUrl": "http://crm.example.com", "CompanyName": 42})", true,
                   "http://crm.example.com/", {}, {QStringLiteral("CompanyName")}},
        ImportCase{"MissingFile", "<none>", false, "", {}, {}},
        ImportCase{"NotAnObject", R"(["https://crm.example.com"])", false, "", {}, {}},
        ImportCase{"NotJson", "WebsiteUrl=https://crm.example.com", false, "", {}, {}},
        ImportCase{"NotUtf8", "{\"WebsiteUrl\": \"https://crm.example.com\", \"CompanyName\": \"\xe4\"}", false, "", {}, {}},
        ImportCase{"WebsiteUrlMissing", R"({"CompanyName": "Acme"})", false, "", {}, {}},
        ImportCase{"WebsiteUrlNumeric", R"({"WebsiteUrl": 8080})", false, "", {}, {}},
        ImportCase{"WebsiteUrlFtp", R"({"WebsiteUrl": "ftp://crm.example.com"})", false, "", {}, {}},
        ImportCase{"WebsiteUrlWithoutHost", R"({"WebsiteUrl": "https:///path"})", false, "", {}, {}},
        ImportCase{"TwoMebibytes",
                   QByteArray(R"({"WebsiteUrl": "https://crm.example.com", "Pad": ")") + QByteArray(2 * 1024 * 1024, 'a')
                       + QByteArray("\"}"),
                   false, "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigImportTest, ReimportDropsTheTicketAndKeepsOtherSettings)
{
    QVariantMap existing{{QStringLiteral("Sitename"), QStringLiteral("https://crm.example.com:443/")},
                         {QStringLiteral("ServiceURL"), QStringLiteral("https://crm.example.com:443/Services/RodoRod2.svc")},
                         {QStringLiteral("Ticket"), QStringLiteral("7Tstored")},
                         {QStringLiteral("AutoLogin"), true}};
    ASSERT_TRUE(m_store->updateSite(existing));
    // Passing a file URL shows that openFile accepts that form too; the trailing slash in
    // WebsiteUrl yields the same Sitename as the stored record, so that record is updated rather
    // than a second one added.
    ASSERT_TRUE(m_delegate.openFile(QUrl::fromLocalFile(writeJson(R"({"WebsiteUrl": "https://crm.example.com/"})")).toString()));
    const QVariantMap site = m_store->siteWithName(QStringLiteral("https://crm.example.com:443/"));
    EXPECT_FALSE(site.contains(QStringLiteral("Ticket")));
    EXPECT_TRUE(site.value(QStringLiteral("AutoLogin")).toBool());
    EXPECT_EQ(m_store->siteList().size(), 1);
}

TEST_F(ConfigImportTest, AFailedWriteIsReportedAsFailure)
{
    // The configuration file's place is taken by a folder, so no write can succeed (even for root).
    ASSERT_TRUE(QDir().mkpath(m_store->configurationPath()));
    // The JSON is valid, so only the failed write makes openFile return false.
    EXPECT_FALSE(m_delegate.openFile(writeJson(R"({"WebsiteUrl": "https://crm.example.com"})")));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_alerts->texts(), QStringList{kFailed});
    EXPECT_EQ(m_checks, 0);
}

// reachabilityStatusChanged runs the check only while the status is Reachable.
TEST(DelegateEventsTest, NetworkReturnChecksSitesOnlyWhenReachable)
{
    Velmora_Web_ExtensionsAppDelegate delegate;
    int checks = 0;
    delegate.setAlarmAndLoginCheck([&] { ++checks; });
    Reachability::setStatusOverride(Reachability::NotReachable);
    delegate.reachabilityStatusChanged();
    EXPECT_EQ(checks, 0);
    Reachability::setStatusOverride(Reachability::Reachable);
    delegate.reachabilityStatusChanged();
    EXPECT_EQ(checks, 1);
    // Cleared so later tests see the real status again.
    Reachability::setStatusOverride(std::nullopt);
}

TEST(DelegateEventsTest, WakingUpRunsTheCheckOnce)
{
    // A fake logind on the session bus, owning its name on a connection of its own.
    const QString service = QStringLiteral("org.velmora.test.delegate.login1");
    QDBusConnection owner = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("delegate-logind"));
    ASSERT_TRUE(owner.isConnected()) << "needs a session bus (scripts/test-env)";
    ASSERT_TRUE(owner.registerService(service));

    Velmora_Web_ExtensionsAppDelegate delegate;
    int checks = 0;
    delegate.setAlarmAndLoginCheck([&] { ++checks; });
    // The watcher listens on the session bus for the fake service name registered above.
    delegate.setSleepWatcher(new SleepWatcher(QDBusConnection::sessionBus(), service, 0));
    delegate.registerSleepCallBack();

    // Sends a going-to-sleep signal followed by a waking-up signal; only the second must lead to a
    // check.
    for (bool goingToSleep : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << goingToSleep;
        ASSERT_TRUE(owner.send(signal));
    }
    EXPECT_TRUE(TestSupport::waitUntil([&] { return checks == 1; }));
    // Delivers anything still queued, so a second check from either signal would be counted before
    // the final comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(checks, 1);
    owner.unregisterService(service);
    QDBusConnection::disconnectFromBus(QStringLiteral("delegate-logind"));
}

// getUrl passes the text after the colon to the first handler for the exact scheme
// "velmora-extensions" and to the second for "velmora"; other casings and other schemes reach
// neither.
TEST(DelegateEventsTest, UrlCommandsGoByTheirExactScheme)
{
    Velmora_Web_ExtensionsAppDelegate delegate;
    QStringList extension, protocol;
    delegate.setUrlHandlers([&](const QString& rest) { extension << rest; }, [&](const QString& rest) { protocol << rest; });
    delegate.getUrl(QStringLiteral("velmora-extensions:https://crm/?Ticket=7T1"));
    delegate.getUrl(QStringLiteral("velmora:open?x=1"));
    delegate.getUrl(QStringLiteral("VELMORA-EXTENSIONS:https://crm/"));
    delegate.getUrl(QStringLiteral("Velmora:x"));
    delegate.getUrl(QStringLiteral("https://crm/"));
    EXPECT_EQ(extension, QStringList{QStringLiteral("https://crm/?Ticket=7T1")});
    EXPECT_EQ(protocol, QStringList{QStringLiteral("open?x=1")});
}

} // namespace
