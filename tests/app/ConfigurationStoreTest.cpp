// The configuration store's operations on sites, domains and other keys, its notifications and its
// behaviour under concurrent use.
#include "TestConfigurationStore.h"

#include "KeyChainUtility.h"
#include "Keychain.h"
#include "NotificationCenter.h"
#include "SFHFKeychainUtils.h"
#include "TATaskManager.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

QVariantMap siteRecord(const QString& name, const QVariantMap& extra = {})
{
    QVariantMap site { { "Sitename", name }, { "ServiceURL", name + "/Services/RodoRod2.svc" } };
    site.insert(extra);
    return site;
}

// Records the notifications of the given names while it exists.
class NotificationRecorder {
public:
    // Each observer captures this. The destructor removes every observer it registered, so a
    // recorder on the stack stops hearing notifications when its scope ends.
    explicit NotificationRecorder(const QStringList& names)
    {
        for (const QString& name : names)
            m_ids.push_back(NotificationCenter::defaultCenter().addObserver(
                name, [this](const Notification& n) { m_received.append(n); }));
    }
    ~NotificationRecorder()
    {
        for (auto id : m_ids)
            NotificationCenter::defaultCenter().removeObserver(id);
    }
    // Notifications are kept in the order they arrived, with object and userInfo, so tests can
    // check the payload as well as the count.
    const QList<Notification>& received() const { return m_received; }
    // Gives only the notification names, in arrival order.
    QStringList names() const
    {
        QStringList result;
        for (const Notification& n : m_received)
            result.append(n.name);
        return result;
    }

private:
    // Holds the handles from addObserver, needed by the destructor to unregister.
    std::vector<NotificationCenter::ObserverId> m_ids;
    QList<Notification> m_received;
};

// Each test gets a store on a fresh temporary folder. reopen() builds a second store on the same
// folder, so whatever it sees is what the first store wrote to disk, not what it holds in memory.
class ConfigurationStore : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_store = std::make_unique<TestConfigurationStore>(folder());
    }
    // The store uses a "support" subfolder of the temporary directory.
    QString folder() const { return m_dir.filePath("support"); }
    std::unique_ptr<TestConfigurationStore> reopen() const { return std::make_unique<TestConfigurationStore>(folder()); }
    // Notifications carry the store as a pointer to the base class, so the comparison value is
    // cast to RuzeDerConfigurationManager* before wrapping. A QVariant holding the derived pointer
    // type would not compare equal.
    QVariant storeObject() const { return QVariant::fromValue(static_cast<RuzeDerConfigurationManager*>(m_store.get())); }

    // m_dir is declared before m_store, so the store is destroyed first and the folder is removed
    // only after that.
    QTemporaryDir m_dir;
    std::unique_ptr<TestConfigurationStore> m_store;
};

TEST_F(ConfigurationStore, AddSiteCreatesTheRecordOnceAndMakesTheOnlySiteDefault)
{
    NotificationRecorder recorder({ "SiteListChangedNotification" });
    const QVariantMap first = m_store->addSiteWithName("https://a:443/");
    // The first site ever added comes back with only its name and IsDefault set.
    EXPECT_EQ(first, (QVariantMap { { "Sitename", "https://a:443/" }, { "IsDefault", true } }));
    ASSERT_EQ(recorder.received().size(), 1);
    // The list-changed notification carries no object and no userInfo.
    EXPECT_FALSE(recorder.received().at(0).object.isValid());
    EXPECT_TRUE(recorder.received().at(0).userInfo.isEmpty());

    // Adding an existing name hands back the stored record unchanged, and still announces the list.
    m_store->updateSite(siteRecord("https://a:443/", { { "Username", "anna@example.com" } }));
    // Adding a name that already exists returns the stored record, including fields set later.
    EXPECT_EQ(m_store->addSiteWithName("https://a:443/").value("Username"), "anna@example.com");
    EXPECT_EQ(recorder.received().size(), 2);

    // A second site is not the default.
    EXPECT_FALSE(m_store->addSiteWithName("https://b:443/").contains("IsDefault"));
    // Both names are kept, so there are two records.
    EXPECT_EQ(m_store->sites().size(), 2);
}

TEST_F(ConfigurationStore, AddSiteWithoutNameChangesNothing)
{
    NotificationRecorder recorder({ "SiteListChangedNotification" });
    // Both a null QString and the literal text "null" count as no name.
    EXPECT_TRUE(m_store->addSiteWithName(QString()).isEmpty());
    EXPECT_TRUE(m_store->addSiteWithName("null").isEmpty());
    EXPECT_TRUE(m_store->sites().isEmpty());
    EXPECT_TRUE(recorder.received().isEmpty());
    // A refused add writes nothing, not even an empty configuration file.
    EXPECT_FALSE(QFile::exists(m_store->configurationPath()));
}

// addSiteWithName alone leaves the record without ServiceURL, which is why the first lookup below
// comes back empty.
TEST_F(ConfigurationStore, SiteWithNameHandsOutCopiesOfCompleteRecords)
{
    m_store->addSiteWithName("https://bare:443/");
    EXPECT_TRUE(m_store->siteWithName("https://bare:443/").isEmpty()) << "a record without ServiceURL counts as absent";
    EXPECT_TRUE(m_store->siteWithName("https://unknown:443/").isEmpty());

    m_store->updateSite(siteRecord("https://a:443/", { { "Ticket", "7Tone" } }));
    QVariantMap copy = m_store->siteWithName("https://a:443/");
    ASSERT_FALSE(copy.isEmpty());
    // Changing the returned map must not reach the store. Only updateSite(copy) does that.
    copy.insert("Ticket", "7Ttwo");
    EXPECT_EQ(m_store->siteWithName("https://a:443/").value("Ticket"), "7Tone") << "a copy changes nothing until stored";
    m_store->updateSite(copy);
    EXPECT_EQ(m_store->siteWithName("https://a:443/").value("Ticket"), "7Ttwo");
}

// A TicketChangedNotification is sent only when the stored record gets a ticket different from the
// one it had. Storing the same ticket again, or removing the ticket, sends nothing.
TEST_F(ConfigurationStore, UpdateSiteAnnouncesOnlyRealTicketChanges)
{
    NotificationRecorder recorder({ "TicketChangedNotification" });
    const QString name = "https://a:443/";
    m_store->updateSite(siteRecord(name));
    EXPECT_TRUE(recorder.received().isEmpty()) << "no ticket";

    m_store->updateSite(siteRecord(name, { { "Ticket", "7Tfirst" } }));
    ASSERT_EQ(recorder.received().size(), 1);
    // The object is the store itself, and userInfo holds both the new ticket and the site name.
    EXPECT_EQ(recorder.received().at(0).object, storeObject());
    EXPECT_EQ(recorder.received().at(0).userInfo.value("Ticket"), "7Tfirst");
    EXPECT_EQ(recorder.received().at(0).userInfo.value("Sitename"), name);

    m_store->updateSite(siteRecord(name, { { "Ticket", "7Tfirst" } }));
    EXPECT_EQ(recorder.received().size(), 1) << "the same ticket again";
    m_store->updateSite(siteRecord(name));
    EXPECT_EQ(recorder.received().size(), 1) << "a removed ticket";
    // Storing a record without Ticket removes the stored ticket rather than keeping the old one.
    EXPECT_FALSE(m_store->siteWithName(name).contains("Ticket"));
    m_store->updateSite(siteRecord(name, { { "Ticket", "7Tsecond" } }));
    EXPECT_EQ(recorder.received().size(), 2) << "a ticket where there was none";
}

// The rows are: no Sitename at all, only a ServiceURL, the text "null" as name, and an empty name.
// updateSitename must also ignore them, even with a valid old name.
TEST_F(ConfigurationStore, UpdateSiteIgnoresRecordsWithoutUsableName)
{
    for (const QVariantMap& bad : { QVariantMap {}, QVariantMap { { "ServiceURL", "https://x" } },
                                    QVariantMap { { "Sitename", "null" }, { "Ticket", "7T" } },
                                    QVariantMap { { "Sitename", "" } } }) {
        m_store->updateSite(bad);
        m_store->updateSitename(bad, "https://old:443/");
    }
    EXPECT_TRUE(m_store->sites().isEmpty());
}

// A QUuid value and an invalid QVariant cannot be saved. The whole record is refused, not just the
// offending key.
TEST_F(ConfigurationStore, RecordsThatCannotBeSavedAreRefusedAndLaterWritesStillWork)
{
    m_store->updateSite(siteRecord("https://a:443/", { { "Bad", QVariant::fromValue(QUuid::createUuid()) } }));
    m_store->updateDomain({ { "Domain", "corp.example.com" }, { "Bad", QVariant() } });
    EXPECT_TRUE(m_store->sites().isEmpty());
    EXPECT_TRUE(m_store->domains().isEmpty());

    // The refused writes leave the store usable, and the next valid record reaches the file.
    m_store->updateSite(siteRecord("https://a:443/"));
    EXPECT_EQ(reopen()->sites().size(), 1);
}

// The first site stored through updateSite becomes the default, and adding more sites does not
// move it.
TEST_F(ConfigurationStore, TheFirstUpdatedSiteBecomesDefaultAndSetDefaultSiteMovesIt)
{
    m_store->updateSite(siteRecord("https://b:443/"));
    EXPECT_EQ(m_store->defaultSite().value("Sitename"), "https://b:443/");
    m_store->updateSite(siteRecord("https://a:443/"));
    EXPECT_EQ(m_store->defaultSite().value("Sitename"), "https://b:443/");

    // The caller's copy is made default together with the stored record, so that storing the copy
    // afterwards keeps the choice.
    QVariantMap a = m_store->siteWithName("https://a:443/");
    a.insert("Username", "anna@example.com");
    // setDefaultSite also writes IsDefault into the caller's map, which the next line checks.
    m_store->setDefaultSite(a);
    EXPECT_TRUE(a.value("IsDefault").toBool());
    EXPECT_EQ(m_store->defaultSite().value("Sitename"), "https://a:443/");
    EXPECT_FALSE(m_store->siteWithName("https://b:443/").contains("IsDefault"));
    // The copy already carries IsDefault, so storing it keeps a as the default on disk along with
    // the new Username.
    m_store->updateSite(a);
    EXPECT_EQ(reopen()->defaultSite().value("Username"), "anna@example.com");

    QVariantMap none;
    // A map without a site name leaves the default where it was.
    m_store->setDefaultSite(none);
    EXPECT_EQ(m_store->defaultSite().value("Sitename"), "https://a:443/");
}

TEST_F(ConfigurationStore, SiteListIsSortedByName)
{
    for (const char* name : { "https://c:443/", "http://z/", "https://a:443/x", "https://a:443/" })
        m_store->updateSite(siteRecord(name));
    QStringList names;
    for (const QVariantMap& site : m_store->siteList())
        names.append(site.value("Sitename").toString());
    EXPECT_EQ(names, (QStringList { "http://z/", "https://a:443/", "https://a:443/x", "https://c:443/" }));
}

TEST_F(ConfigurationStore, RenameMovesTheRecordAndKeepsItDefault)
{
    m_store->updateSite(siteRecord("https://old:443/", { { "Username", "anna@example.com" } }));
    QVariantMap renamed = m_store->siteWithName("https://old:443/");
    renamed.insert("Sitename", "https://new:443/");
    // The new ServiceURL follows the same double-slash form that siteRecord produces.
    renamed.insert("ServiceURL", "https://new:443//Services/RodoRod2.svc");
    // The recorder starts after the setup, so it hears only the rename. The rename must announce
    // neither a list change nor a ticket change.
    NotificationRecorder recorder({ "SiteListChangedNotification", "TicketChangedNotification" });
    m_store->updateSitename(renamed, "https://old:443/");

    // The reopened store shows that the old key is gone from the file, the record was moved, and
    // its default flag moved with it.
    const auto reopened = reopen();
    EXPECT_EQ(reopened->sites().keys(), QStringList { "https://new:443/" });
    EXPECT_EQ(reopened->defaultSite().value("Username"), "anna@example.com");
    EXPECT_TRUE(recorder.received().isEmpty());
}

TEST_F(ConfigurationStore, RemoveSiteDeletesItsAuthorizationStateAndPasswordsButKeepsTheDomain)
{
    // The keychain lives outside the temporary folder, so a fresh UUID in the name keeps this
    // site's entries apart from those of any other run.
    const QString name = "https://remove-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ":443/";
    m_store->updateSite(siteRecord(name, { { "Username", "anna@example.com" } }));
    m_store->addDomainWithName("corp.example.com");
    ASSERT_TRUE(Keychain::set(KeyChainUtility::kService, name, "archived-state"));
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna@example.com", "pw", name, true));
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("bob@example.com", "pw2", name, true));
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "domain-pw", "corp.example.com", true));

    NotificationRecorder recorder({ "SiteListChangedNotification" });
    m_store->removeSite({ { "Sitename", name } });

    EXPECT_TRUE(m_store->sites().isEmpty());
    EXPECT_TRUE(reopen()->sites().isEmpty());
    ASSERT_EQ(recorder.received().size(), 1);
    EXPECT_EQ(recorder.received().at(0).object, storeObject());
    Error error;
    // A missing keychain item gives no value and leaves error unset: absence is not an error.
    EXPECT_FALSE(Keychain::get(KeyChainUtility::kService, name, &error).has_value());
    EXPECT_FALSE(error.isSet());
    EXPECT_TRUE(SFHFKeychainUtils::getPasswordForUsername("anna@example.com", name).isNull());
    EXPECT_TRUE(SFHFKeychainUtils::getPasswordForUsername("bob@example.com", name).isNull()) << "every account's";
    // The domain's password is stored under the domain name, not the site, so it survives the
    // site's removal.
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("anna", "corp.example.com"), "domain-pw");
    EXPECT_EQ(m_store->domainList().size(), 1);

    // Removing a site that has no stored state is no error, and a record without name is ignored.
    m_store->removeSite({ { "Sitename", name } });
    m_store->removeSite({});
    // Removing an already-removed site still announces the list, giving a second notification. The
    // nameless record adds none.
    EXPECT_EQ(recorder.received().size(), 2);
    // The domain password is cleaned up here, because the keychain persists beyond the temporary
    // folder.
    SFHFKeychainUtils::deleteItemForUsername("anna", "corp.example.com");
}

// What keeps copies of a site's data hears of its removal while the file still holds the site, so
// that a deletion cut short right after is still known at the next start.
TEST_F(ConfigurationStore, TheSiteRemovalRecorderHearsBeforeTheFileLosesTheSite)
{
    const QString name = "https://recorded.example.test:443/";
    m_store->updateSite(siteRecord(name));
    QStringList heard;
    bool inFile = false;
    // The recorder is static. It is reset to empty after the removal, because the lambda refers to
    // local variables that go away when the test ends.
    RuzeDerConfigurationManager::setSiteRemovalRecorder([&](const QString& sitename) {
        heard << sitename;
        // reopen() reads the file from disk. Finding the site there shows that the recorder ran
        // before the store saved the removal.
        inFile = !reopen()->siteWithName(sitename).isEmpty();
    });
    m_store->removeSite({ { "Sitename", name } });
    RuzeDerConfigurationManager::setSiteRemovalRecorder({});
    EXPECT_EQ(heard, QStringList { name });
    EXPECT_TRUE(inFile);
    EXPECT_TRUE(reopen()->siteWithName(name).isEmpty());
}

TEST_F(ConfigurationStore, NotificationsArriveAfterTheLockIsReleased)
{
    // An observer that reads the store from inside the notification would deadlock if the store
    // still held its lock; it also sees the change already made.
    QStringList seen;
    // The observer reads the store inside the notification. It must see the new ticket, which
    // proves the record was already stored when the notification went out.
    const auto id1 = NotificationCenter::defaultCenter().addObserver("TicketChangedNotification", [&](const Notification& n) {
        seen.append(m_store->siteWithName(n.userInfo.value("Sitename").toString()).value("Ticket").toString());
    });
    // This observer reads the list size and then makes another store call, both from inside the
    // notification.
    const auto id2 = NotificationCenter::defaultCenter().addObserver("SiteListChangedNotification", [&](const Notification&) {
        seen.append(QString::number(m_store->siteList().size()));
        m_store->clientID();
    });
    m_store->updateSite(siteRecord("https://a:443/", { { "Ticket", "7Tnew" } }));
    m_store->addSiteWithName("https://b:443/");
    m_store->removeSite({ { "Sitename", "https://b:443/" } });
    NotificationCenter::defaultCenter().removeObserver(id1);
    NotificationCenter::defaultCenter().removeObserver(id2);
    // Expected sequence: the ticket "7Tnew", then 2 sites after b is added, then 1 after it is
    // removed. updateSite itself adds no list notification.
    EXPECT_EQ(seen, (QStringList { "7Tnew", "2", "1" }));
}

// The polling interval is in minutes, and the timer reports milliseconds: 15 * 60 * 1000 = 900000.
// Arming happens asynchronously, so the test waits for it.
TEST_F(ConfigurationStore, AddingAPolledSiteArmsItsAlarmTimerOnce)
{
    const QString name = "https://alarms-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ":443/";
    TATaskManager& tasks = TATaskManager::sharedTaskManager();
    m_store->updateSite(siteRecord(name, { { "PollingInterval", qint64(15) } }));
    // The second add of the same name must not arm a second timer.
    m_store->addSiteWithName(name);
    m_store->addSiteWithName(name);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return tasks.checkAlarmTimerIntervalForSitename(name) != 0; }));
    EXPECT_EQ(tasks.checkAlarmTimerIntervalForSitename(name), 15 * 60 * 1000);

    // Removing the timer is also asynchronous, so the test again waits, this time for 0.
    tasks.removeAlarmTimerForSitename(name);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return tasks.checkAlarmTimerIntervalForSitename(name) == 0; }));

    // Without a polling interval (or with a useless one) nothing is armed.
    m_store->addSiteWithName("https://quiet:443/");
    m_store->updateSite(siteRecord("https://zero:443/", { { "PollingInterval", qint64(0) } }));
    m_store->addSiteWithName("https://zero:443/");
    // Gives any queued arming a chance to run before the test checks that nothing was armed.
    QCoreApplication::processEvents();
    EXPECT_EQ(tasks.checkAlarmTimerIntervalForSitename("https://quiet:443/"), 0);
    EXPECT_EQ(tasks.checkAlarmTimerIntervalForSitename("https://zero:443/"), 0);
}

TEST_F(ConfigurationStore, DomainsRoundTripAndNameTheirSites)
{
    const QVariantMap added = m_store->addDomainWithName("corp.example.com");
    // A new domain record holds only its Domain key.
    EXPECT_EQ(added, (QVariantMap { { "Domain", "corp.example.com" } }));
    // An empty domain name creates nothing.
    EXPECT_TRUE(m_store->addDomainWithName(QString()).isEmpty());

    QVariantMap domain = m_store->domainDictWithName("corp.example.com");
    domain.insert("Username", "CORP\\anna");
    domain.insert("AutoLogin", true);
    m_store->updateDomain(domain);
    // A record without Domain is ignored rather than stored under an empty name.
    m_store->updateDomain({ { "Username", "nobody" } });
    m_store->addDomainWithName("b.example.com");
    m_store->addDomainWithName("a.example.com");

    const auto reopened = reopen();
    // The edited domain, with its backslash user name and boolean, comes back from disk unchanged.
    EXPECT_EQ(reopened->domainDictWithName("corp.example.com"), domain);
    EXPECT_TRUE(reopened->domainDictWithName("unknown.example.com").isEmpty());
    QStringList hosts;
    for (const QVariantMap& d : reopened->domainList())
        hosts.append(d.value("Domain").toString());
    // domainList is sorted by domain name, not by the order in which the domains were added.
    EXPECT_EQ(hosts, (QStringList { "a.example.com", "b.example.com", "corp.example.com" }));

    // Removing the edited domain and removing an empty record leaves 2 of the 3 domains.
    m_store->removeDomain(domain);
    m_store->removeDomain({});
    EXPECT_EQ(reopen()->domains().size(), 2);

    m_store->updateSite(siteRecord("https://crm.example.com:8443/x"));
    m_store->addSiteWithName("https://bare:443/");
    m_store->updateSite({ { "Sitename", "https://broken:443/" }, { "ServiceURL", "not a url" } });
    EXPECT_EQ(m_store->domainForSiteName("https://crm.example.com:8443/x"), "crm.example.com");
    EXPECT_TRUE(m_store->domainForSiteName("https://bare:443/").isNull());
    EXPECT_TRUE(m_store->domainForSiteName("https://broken:443/").isNull());
    EXPECT_TRUE(m_store->domainForSiteName("https://unknown:443/").isNull());
}

// Keys are paths separated by dots, and each part names an entry in a nested dictionary.
TEST_F(ConfigurationStore, KeyAccessReadsAndWritesByPath)
{
    m_store->updateSite(siteRecord("https://a:443/", { { "Username", "anna@example.com" } }));
    // The version keys report these fixed values whatever the file holds, as the check after
    // reopen shows.
    EXPECT_EQ(m_store->valueForKey("ASSEMBLY_VERSION"), "13.4.4.0");
    EXPECT_EQ(m_store->valueForKey("FILE_VERSION"), "13.4.4.0");
    EXPECT_EQ(m_store->valueForKey("Sites").toMap().size(), 1);
    EXPECT_FALSE(m_store->valueForKey("Missing.Key").isValid());

    m_store->setValue(QVariantMap { { "Level", qint64(3) } }, "Extra");
    m_store->setValue(qint64(4), "Extra.Level");
    m_store->setValue("x", "Absent.Level"); // no intermediate dictionary: nothing happens
    // Setting Sites to a string is refused, and the sites table survives.
    m_store->setValue("not a table", "Sites");
    m_store->setValue("version in file", "ASSEMBLY_VERSION");
    const auto reopened = reopen();
    EXPECT_EQ(reopened->valueForKey("Extra.Level").toLongLong(), 4);
    EXPECT_FALSE(reopened->valueForKey("Absent").isValid());
    EXPECT_EQ(reopened->sites().size(), 1);
    EXPECT_EQ(reopened->valueForKey("ASSEMBLY_VERSION"), "13.4.4.0") << "whatever the file holds";

    // Setting an invalid QVariant removes the key.
    m_store->setValue(QVariant(), "Extra.Level");
    EXPECT_FALSE(m_store->valueForKey("Extra.Level").isValid());
    m_store->removeValueForKey("Extra");
    // Removing Domains leaves the other top-level keys in place, including Sites.
    m_store->removeValueForKey("Domains");
    EXPECT_FALSE(reopen()->valueForKey("Extra").isValid());
    EXPECT_EQ(reopen()->sites().size(), 1);
}

TEST_F(ConfigurationStore, ClientIdIsMadeOnceAndSavedWithTheNextChange)
{
    const QString id = m_store->clientID();
    // 36 characters is the hyphenated UUID text without braces (8-4-4-4-12 plus four hyphens).
    EXPECT_EQ(id.size(), 36);
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    EXPECT_EQ(m_store->clientID(), id);
    m_store->addDomainWithName("corp.example.com");
    // The id is kept in memory until a write. After addDomainWithName saves, a reopened store
    // reads the same id.
    EXPECT_EQ(reopen()->clientID(), id);
}

TEST_F(ConfigurationStore, ConcurrentWritersAndReadersLoseNoKey)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    // The reader keeps looping until every writer has joined. Only then is the flag cleared.
    std::atomic<bool> writing { true };
    std::thread reader([&] {
        while (writing.load()) {
            for (const QVariantMap& site : m_store->siteList())
                EXPECT_FALSE(site.value("Sitename").toString().isEmpty());
            std::ignore = m_store->defaultSite();
            std::ignore = m_store->valueForKey("Sites");
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            const QString name = QString("https://site%1:443/").arg(t);
            // addSiteWithName is called from all threads at once, and each name must still end up
            // stored exactly once.
            m_store->addSiteWithName(name);
            for (int i = 0; i < kRounds; ++i) {
                // Each writer owns one site; the store serialises the read-modify-write of its
                // records with the other writers' changes to the same dictionary.
                QVariantMap site = m_store->sites().value(name).toMap();
                site.insert(QString("Key%1").arg(i), i);
                // The record made by addSiteWithName has no ServiceURL, and siteWithName treats
                // such a record as absent. Setting it lets the final check find the record.
                site.insert("ServiceURL", name + "/Services/RodoRod2.svc");
                m_store->updateSite(site);
                // Each top-level key is unique per thread and round, so any lost write shows up as
                // a missing key.
                m_store->setValue(i, QString("Thread%1Key%2").arg(t).arg(i));
                // Domain names are unique too, so 8 threads × 25 rounds must give exactly 200
                // domains.
                m_store->addDomainWithName(QString("host%1-%2.example.com").arg(t).arg(i));
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    writing = false;
    reader.join();

    // Runs the same checks against any store, so the in-memory state and the saved file are judged
    // alike.
    const auto expectEverything = [&](const RuzeDerConfigurationManager& store) {
        EXPECT_EQ(store.sites().size(), kThreads);
        // kThreads * kRounds is 8 * 25 = 200.
        EXPECT_EQ(store.domains().size(), kThreads * kRounds);
        for (int t = 0; t < kThreads; ++t) {
            const QVariantMap site = store.siteWithName(QString("https://site%1:443/").arg(t));
            for (int i = 0; i < kRounds; ++i) {
                SCOPED_TRACE(QString("thread %1 round %2").arg(t).arg(i).toStdString());
                EXPECT_EQ(site.value(QString("Key%1").arg(i)).toInt(), i);
                EXPECT_EQ(store.valueForKey(QString("Thread%1Key%2").arg(t).arg(i)).toInt(), i);
            }
        }
    };
    expectEverything(*m_store);
    // The reopened store proves that the last save held every write, not just the memory.
    expectEverything(*reopen());
}

TEST_F(ConfigurationStore, DeleteConfigFileRemovesTheFileForGood)
{
    m_store->deleteConfigFile();
    // terminations() counts how often deletion went ahead. With no file there, deleteConfigFile
    // does nothing.
    EXPECT_EQ(m_store->terminations(), 0) << "no file, nothing to do";

    m_store->updateSite(siteRecord("https://a:443/"));
    ASSERT_TRUE(QFile::exists(m_store->configurationPath()));
    m_store->deleteConfigFile();
    EXPECT_FALSE(QFile::exists(m_store->configurationPath()));
    EXPECT_EQ(m_store->terminations(), 1);
    m_store->updateSite(siteRecord("https://b:443/"));
    // After deletion the store stays ended, so a later updateSite writes no new file.
    EXPECT_FALSE(QFile::exists(m_store->configurationPath())) << "a change while ending must not restore it";
}

TEST(SharedConfigurationStore, TestsCanPointTheSingletonAtAFreshFolder)
{
    QTemporaryDir first;
    QTemporaryDir second;
    // install points the shared singleton at a folder and returns the object, so the site is
    // written into the first folder.
    TestConfigurationStore::install(first.path()).updateSite(siteRecord("https://a:443/"));
    EXPECT_EQ(RuzeDerConfigurationManager::sharedConfigurationManager().sites().size(), 1);
    TestConfigurationStore& fresh = TestConfigurationStore::install(second.path());
    // Installing a second folder replaces the singleton. The shared reference is the returned
    // object, and it starts with no sites.
    EXPECT_EQ(&RuzeDerConfigurationManager::sharedConfigurationManager(), &fresh);
    EXPECT_TRUE(RuzeDerConfigurationManager::sharedConfigurationManager().sites().isEmpty());
}

} // namespace
