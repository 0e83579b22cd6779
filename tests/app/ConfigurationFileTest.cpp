// "configuration.plist" on disk: its content as other tools read it, its protection, and what
// happens to it when a write is cut short or the file cannot be read.
#include "TestConfigurationStore.h"

#include "BinaryPlist.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <tuple>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The file as Python's plistlib reads it, converted to JSON (dates and data as text).
QJsonObject readWithPlistlib(const QString& path)
{
    // Needs python3 on the PATH; the file's path is argv[1], and default=str turns dates and data
    // into text, so the date below is compared as a string.
    const auto result = TestSupport::runProcess(
        "python3",
        { "-c",
          "import json, plistlib, sys\n"
          "with open(sys.argv[1], 'rb') as f:\n"
          "    print(json.dumps(plistlib.load(f), default=str))\n",
          path });
    // On a failed parse python's error output is shown and the returned object is empty, so the
    // checks that follow fail too.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

class ConfigurationFile : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The folder name contains spaces, and the folder does not exist until a store creates it.
    QString folder() const { return m_dir.filePath("Velmora Vez edova"); }
    QString path() const { return QDir(folder()).filePath("configuration.plist"); }
    // Hidden files are listed as well, so a temporary or set-aside file that starts with a dot
    // would show up in the counts.
    QStringList folderEntries() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir m_dir;
};

TEST_F(ConfigurationFile, ChangesReachAPrivateXmlPropertyListThatOtherToolsRead)
{
    const QDateTime lastSync(QDate(2024, 3, 1), QTime(8, 30, 15), QTimeZone::utc());
    TestConfigurationStore store(folder());
    store.addSiteWithName("https://crm.example.com:443/");
    QVariantMap site = store.sites().value("https://crm.example.com:443/").toMap();
    site.insert("ServiceURL", "https://crm.example.com:443//Services/RodoRod2.svc");
    site.insert("Username", "anna@example.com");
    site.insert("AutoLogin", true);
    site.insert("PollingInterval", qint64(15));
    site.insert("CalendarLastSync", lastSync);
    site.insert("SyncAddressbookVLSelectionDict", QVariantMap { { "SelectionId", qint64(42) }, { "SelectionName", "VIP" } });
    site.insert("TAOrvaneFederatedLoginRequired", false);
    store.updateSite(site);
    QVariantMap domain = store.addDomainWithName("corp.example.com");
    domain.insert("Username", "CORP\\anna");
    store.updateDomain(domain);
    // Read before the write so the value in the file can be compared with it.
    const QString clientId = store.clientID();
    store.writeChangesToDisk();

    EXPECT_TRUE(TestSupport::readFile(path()).startsWith("<?xml"));
    // Only the owner may read or write the file.
    EXPECT_EQ(QFile::permissions(path()), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                               | QFileDevice::WriteUser);
    EXPECT_FALSE(QFileInfo(folder()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));

    const QJsonObject file = readWithPlistlib(path());
    EXPECT_EQ(file.value("ClientID").toString(), clientId);
    const QJsonObject stored = file.value("Sites").toObject().value("https://crm.example.com:443/").toObject();
    EXPECT_EQ(stored.value("Sitename").toString(), "https://crm.example.com:443/");
    // Never set by the test: the first site added is marked as the default.
    EXPECT_EQ(stored.value("IsDefault").toBool(), true);
    EXPECT_EQ(stored.value("AutoLogin").toBool(), true);
    EXPECT_EQ(stored.value("PollingInterval").toInt(), 15);
    EXPECT_EQ(stored.value("CalendarLastSync").toString(), "2024-03-01 08:30:15");
    EXPECT_EQ(stored.value("SyncAddressbookVLSelectionDict").toObject().value("SelectionName").toString(), "VIP");
    // The default of true makes a missing key fail the check, not pass it.
    EXPECT_EQ(stored.value("TAOrvaneFederatedLoginRequired").toBool(true), false);
    EXPECT_EQ(file.value("Domains").toObject().value("corp.example.com").toObject().value("Username").toString(),
              "CORP\\anna");

    // A second store reads back what the first wrote.
    TestConfigurationStore reopened(folder());
    // Comparing whole records shows every value, dates and the nested dictionary included,
    // survives the round trip.
    EXPECT_EQ(reopened.siteWithName("https://crm.example.com:443/"), store.siteWithName("https://crm.example.com:443/"));
    EXPECT_EQ(reopened.domains(), store.domains());
}

TEST_F(ConfigurationFile, AFileWrittenByOtherToolsIsRead)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Writes a binary property list (the "binary" argument) holding a top-level key the store has
    // no use for, "Custom".
    const auto result = TestSupport::runProcess(
        "python3",
        { "-c",
          "import plistlib, sys, datetime\n"
          "d = {'Sites': {'https://a:443/': {'Sitename': 'https://a:443/', 'ServiceURL': 'https://a:443//Services/RodoRod2.svc',\n"
          "                                   'IsDefault': True, 'Ticket': '7Tabc', 'AddressbookLastSync': datetime.datetime(2023, 5, 6, 7, 8, 9)}},\n"
          "     'Domains': {}, 'ClientID': 'C0FFEE00-0000-4000-8000-000000000000', 'Custom': [1, 'two']}\n"
          "with open(sys.argv[1], 'wb') as f:\n"
          "    plistlib.dump(d, f, fmt=plistlib.FMT_BINARY if sys.argv[2] == 'binary' else plistlib.FMT_XML)\n",
          path(), "binary" });
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();

    TestConfigurationStore store(folder());
    const QVariantMap site = store.defaultSite();
    EXPECT_EQ(site.value("Ticket"), "7Tabc");
    // The date python wrote without a time zone is read as UTC.
    EXPECT_EQ(site.value("AddressbookLastSync").toDateTime(), QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9), QTimeZone::utc()));
    EXPECT_EQ(store.clientID(), "C0FFEE00-0000-4000-8000-000000000000");
    // Unknown top-level keys are kept, with integers read as qint64.
    EXPECT_EQ(store.valueForKey("Custom").toList(), (QVariantList { qint64(1), "two" }));
}

TEST_F(ConfigurationFile, AnUnreadableFileIsKeptAsideNotOverwritten)
{
    const struct {
        const char* label;
        QByteArray content;
    } cases[] = {
        { "garbage", "this is not a property list \x01\x02" },
        { "truncated XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Sites</key><dict>" },
        { "array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>" },
        { "sites not a dictionary",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Sites</key><string>x</string></dict></plist>" },
        { "site record not a dictionary",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Domains</key><dict><key>h</key>"
          "<integer>1</integer></dict></dict></plist>" },
        { "empty file", "" },
        // Deeper than any file of ours: once crashed every start before the file could be set aside.
        { "arrays nested 40,000 deep",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Sites</key>" + QByteArray("<array>").repeated(40000)
              + QByteArray("</array>").repeated(40000) + "</dict></plist>" },
        // Binary files with a NUL character in a string or key: libplist stopped the process on them
        // at every start. {"Sites": {}, "ClientID": "ä\0b"}, 73 bytes:
        { "NUL in a UTF-16 string",
          QByteArray::fromHex("62706c6973743030d20102030458436c69656e7449445553697465736300e400000062d0080d161c"
                              "230000000000000101000000000000000500000000000000000000000000000024") },
        // {"Sites": {"ä\0b": {}}}
        { "NUL in a UTF-16 key",
          QByteArray::fromHex("62706c6973743030d10102555369746573d103046300e400000062d0080b11141b00000000000001"
                              "0100000000000000050000000000000000000000000000001c") },
        // {"Sites": {}, "ClientID": "a\0b"}
        { "NUL in an ASCII string",
          QByteArray::fromHex("62706c6973743030d20102030458436c69656e74494455536974657353610062d0080d161c2000"
                              "00000000000101000000000000000500000000000000000000000000000021") },
        // libplist's binary reader recursed without a bound (SIGSEGV at every start) and copied an
        // object for each reference to it (2.5 KB swelling to 1.5 GB).
        { "binary arrays nested 200,000 deep", BinaryPlist::nested(200000) },
        { "binary, 3 levels of 200 references", BinaryPlist::swelling(3, 200) },
        { "one byte beyond 8 MiB", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>")
                                       .leftJustified(PropertyList::kSmallFile.bytes + 1, '\n') },
        // libplist moved the rest of the string after each entity it replaced: 8 MB of "&amp;" took
        // 94 s at every start.
        { "entities that would move a byte more than the bound to replace",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Sites</key><dict/><key>Notes</key><string>"
              + BinaryPlist::entityText("&#38;", 10000, PropertyList::kEntityBytes + 1) + "</string></dict></plist>" },
    };
    // Each case starts from a fresh folder holding only its own file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(TestSupport::writeFile(path(), c.content));

        // Opening must not fail: the store starts empty and moves the file aside instead of
        // reading or replacing it.
        TestConfigurationStore store(folder());
        EXPECT_TRUE(store.sites().isEmpty());
        EXPECT_FALSE(QFile::exists(path()));
        const QStringList entries = folderEntries();
        ASSERT_EQ(entries.size(), 1) << entries.join(", ").toStdString();
        // The set-aside name begins with this prefix; its content must be byte for byte what was
        // written.
        EXPECT_TRUE(entries.at(0).startsWith("configuration.plist.unreadable-"));
        const QString aside = QDir(folder()).filePath(entries.at(0));
        EXPECT_EQ(TestSupport::readFile(aside), c.content);

        // The store works on, and its first change neither touches the kept file nor is lost.
        store.addSiteWithName("https://a:443/");
        EXPECT_EQ(TestSupport::readFile(aside), c.content);
        EXPECT_EQ(TestConfigurationStore(folder()).sites().size(), 1);
        // The new configuration.plist and the set-aside file, nothing else.
        EXPECT_EQ(folderEntries().size(), 2);
    }
}

TEST_F(ConfigurationFile, TwoProcessesAddingSitesAtOnceKeepEachOthersSites)
{
    constexpr int kSitesEach = 40;
    int go[2];
    // The pipe serves as a start signal shared by both children.
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (int process = 0; process < 2; ++process) {
        children[process] = fork();
        ASSERT_GE(children[process], 0);
        // In the child; the parent keeps forking and then releases both.
        if (children[process] == 0) {
            // Each child reads the file once, waits for the start, then adds its own sites.
            close(go[1]);
            TestConfigurationStore store(folder());
            char byte = 0;
            // Returns 0 at end of file; the byte itself is never sent.
            std::ignore = read(go[0], &byte, 1);
            for (int i = 0; i < kSitesEach; ++i)
                store.addSiteWithName(QStringLiteral("https://p%1-s%2:443/").arg(process).arg(i));
            // _exit skips the test framework's and Qt's exit handling in the forked child.
            _exit(0);
        }
    }
    close(go[0]);
    // Closing the pipe lets both children start at once.
    close(go[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const TestConfigurationStore reopened(folder());
    // 80 sites means no addition of one child overwrote what the other had written since it read
    // the file.
    EXPECT_EQ(reopened.sites().size(), 2 * kSitesEach);
    // No temporary or set-aside file may remain after the concurrent writes.
    EXPECT_EQ(folderEntries(), QStringList { "configuration.plist" });
}

TEST_F(ConfigurationFile, AChangeTakesInWhatAnotherStoreWroteMeanwhile)
{
    TestConfigurationStore first(folder());
    TestConfigurationStore second(folder());
    first.addSiteWithName("https://a:443/");
    // The second store read the folder before the first wrote its site.
    second.addDomainWithName("corp.example.com");
    // The first store's change must merge in the domain the second store wrote after it read the
    // file.
    first.updateSite({ { "Sitename", "https://a:443/" }, { "ServiceURL", "https://a:443//Services/RodoRod2.svc" } });
    const TestConfigurationStore reopened(folder());
    EXPECT_EQ(reopened.sites().size(), 1);
    EXPECT_EQ(reopened.domains().keys(), QStringList { "corp.example.com" });
    // The store that wrote last knows both changes too.
    EXPECT_EQ(first.domains().size(), 1);
}

TEST_F(ConfigurationFile, AWriteCutShortBeforeTheRenameLeavesTheOldFileIntact)
{
    TestConfigurationStore store(folder());
    store.updateSite({ { "Sitename", "https://a:443/" }, { "ServiceURL", "https://a:443//Services/RodoRod2.svc" } });
    const QByteArray before = TestSupport::readFile(path());
    ASSERT_FALSE(before.isEmpty());

    // Let the process write only a little more than the old file's size: the new content, much
    // larger, is cut off mid-write as by a full disk.
    struct sigaction ignore = {};
    struct sigaction previousAction = {};
    ignore.sa_handler = SIG_IGN;
    // With SIGXFSZ ignored, passing the file size limit makes the write fail with an error instead
    // of ending the process.
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit previousLimit = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit limit = previousLimit;
    // The limit is the old file's size plus 64 bytes; 100000 padding characters cannot fit under
    // it.
    limit.rlim_cur = static_cast<rlim_t>(before.size() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    // This write is cut off by the limit; the test then checks the old file is untouched.
    store.updateSite({ { "Sitename", "https://a:443/" },
                       { "ServiceURL", "https://a:443//Services/RodoRod2.svc" },
                       { "Padding", QString(100000, QChar('x')) } });

    // Restored before the checks so the reading stores and the later write are not limited.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_EQ(TestSupport::readFile(path()), before);
    EXPECT_EQ(folderEntries(), QStringList { "configuration.plist" }) << "no partial file is left behind";
    EXPECT_EQ(TestConfigurationStore(folder()).sites().size(), 1);

    // With room again, the next change writes everything the store holds.
    store.writeChangesToDisk();
    EXPECT_EQ(TestConfigurationStore(folder()).siteWithName("https://a:443/").value("Padding").toString().size(), 100000);
}

TEST_F(ConfigurationFile, AProcessKilledWhileWritingNeverLeavesAHalfWrittenFile)
{
    {
        // The block destroys this store before any child is forked.
        TestConfigurationStore store(folder());
        store.updateSite({ { "Sitename", "https://a:443/" }, { "ServiceURL", "https://a:443//Services/RodoRod2.svc" } });
    }
    // Eight rounds, each killing later: the delay runs from 1 ms in round 0 to 22 ms in round 7.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rewrite a large configuration over and over until killed; tell the parent once the
            // first rewrite is done, so that the kill lands among the writes.
            close(ready[0]);
            TestConfigurationStore store(folder());
            QVariantMap site = store.siteWithName("https://a:443/");
            for (int i = 0;; ++i) {
                // The padding length cycles from 200000 to 200999 characters, so successive files
                // differ in size and one cut short could not pass for a whole one.
                site.insert("Padding", QString(200000 + i % 1000, QChar('y')));
                site.insert("Round", i);
                store.updateSite(site);
                // Signals once, after the first complete rewrite, so the kill falls among later
                // writes.
                if (i == 0)
                    std::ignore = write(ready[1], "r", 1);
            }
        }
        close(ready[1]);
        char byte = 0;
        // Waits until the child has finished its first rewrite.
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(1000 + round * 3000));
        // SIGKILL gives the child no chance to finish or clean up the write in progress.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        TestConfigurationStore reopened(folder());
        EXPECT_EQ(reopened.sites().size(), 1);
        EXPECT_EQ(reopened.siteWithName("https://a:443/").value("Sitename"), "https://a:443/");
        // A half-written file would be unreadable and be set aside under a name containing
        // "unreadable".
        EXPECT_FALSE(QDir(folder()).entryList(QDir::Files).filter("unreadable").size());
    }
}

} // namespace
