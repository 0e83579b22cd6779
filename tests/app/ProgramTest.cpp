// The program as a user meets it: started as a process, reached by later starts, stopped by a signal.
#include "ProgramUnderTest.h"

#include "BinaryPlist.h"
#include "CrmServer.h"
#include "PropertyList.h"
#include "RuzeDerConfigurationManager.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The tests run on the offscreen platform and wait for this log line as the sign that a start has
// come that far.
const QByteArray kNoTray = "No system tray is available";

// Every test drives one program under test, built at the path the build defines.
class ProgramTest : public ::testing::Test {
protected:
    ProgramUnderTest m_program{QStringLiteral(VELMORA_PROGRAM_PATH), QStringLiteral("offscreen")};
};

// The first start keeps running. Later starts hand over their arguments and exit with 0, and a
// SIGTERM ends the first instance normally.
TEST_F(ProgramTest, RunsWithoutTrayTakesLaterStartsAndEndsOnSigterm)
{
    QProcess* first = m_program.start();
    ASSERT_TRUE(m_program.waitForLog(first, kNoTray)) << m_program.log(first).constData();
    EXPECT_EQ(first->state(), QProcess::Running);

    // runToEnd starts another process with these arguments and returns its exit code. The
    // upper-case scheme still exits with 0, though the running instance only logs the argument as
    // ignored.
    EXPECT_EQ(m_program.runToEnd({QStringLiteral("VELMORA-EXTENSIONS:https://crm.example/?Ticket=7Tsecret")}), 0);
    ASSERT_TRUE(m_program.waitForLog(first, "Ignored an argument")); // the scheme is compared exactly
    EXPECT_EQ(m_program.runToEnd({QStringLiteral("velmora-extensions:https://crm.example/?Ticket=7Tsecret")}), 0);
    // crm.example is no configured site: the running instance asks the user first.
    ASSERT_TRUE(m_program.waitForLog(first, "waits for the user's consent"));
    // The whole log is checked after the consent line, so the handled ticket was never written at
    // any point up to here.
    EXPECT_FALSE(m_program.log(first).contains("7Tsecret")); // tickets never reach the log

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    // NormalExit, not CrashExit, shows the program caught the signal and returned from its own
    // exit path.
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

// SIGKILL leaves the first instance no chance to remove its socket. The second start must cope
// with the leftover file, listen, and take a third start's argument.
TEST_F(ProgramTest, NextStartListensAfterTheFirstWasKilled)
{
    QProcess* first = m_program.start();
    ASSERT_TRUE(m_program.waitForLog(first, kNoTray));
    first->kill(); // SIGKILL: the socket file stays behind
    ASSERT_TRUE(first->waitForFinished(30000));

    QProcess* second = m_program.start();
    ASSERT_TRUE(m_program.waitForLog(second, kNoTray)) << m_program.log(second).constData();
    EXPECT_EQ(m_program.runToEnd({QStringLiteral("velmora:https://crm.example/")}), 0);
    // This line in the second instance's log proves the third start reached it rather than running
    // alone.
    EXPECT_TRUE(m_program.waitForLog(second, "Handling a start request with 1 argument(s)"));
    ::kill(pid_t(second->processId()), SIGINT);
    ASSERT_TRUE(second->waitForFinished(30000));
    // SIGINT must end the program with exit code 0 just as SIGTERM does.
    EXPECT_EQ(second->exitCode(), 0);
}

// Stored files that once crashed every start (nested 200,000 deep, binary or XML behind comments),
// swelled to gigabytes (a few kilobytes of arrays that refer to the same arrays, or to one string) or
// held libplist for seconds to minutes (keys that all fall in one bucket of its hash table, many or
// long): each is set aside, and the program starts.
TEST_F(ProgramTest, DamagedStoredFilesAreSetAsideAndTheProgramStarts)
{
    // Each case is a damaged property-list body, produced by the test's plist builders, that the
    // program must survive at start.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"nested 200,000 deep", BinaryPlist::nested(200000)},
        {"3 levels of 200 references", BinaryPlist::swelling(3, 200)},
        {"XML nested 200,000 deep behind comments", BinaryPlist::xmlNestedBehindComments()},
        {"2 levels of 1,970 references to one string", BinaryPlist::sharedText(1970, 60)},
        {"a dictionary of 20,000 keys that hash alike", BinaryPlist::xmlDictionary(BinaryPlist::keysInOneBucket(20000))},
        {"5,793 keys of 1,000 bytes that hash alike", BinaryPlist::xmlDictionary(BinaryPlist::keysInOneBucket(5793, 1000))},
    };
    const QDir support(m_program.applicationSupportPath());
    // A task record in its own subfolder is damaged too, besides the configuration and timers
    // files.
    const QString record = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301/task.plist");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same damaged content goes into all three files, so one start must handle every kind
        // of stored file.
        for (const QString& file : {QStringLiteral("configuration.plist"), QStringLiteral("timers.plist"), record})
            ASSERT_TRUE(TestSupport::writeFile(support.filePath(file), c.content));

        QProcess* program = m_program.start();
        ASSERT_TRUE(m_program.waitForLog(program, kNoTray)) << m_program.log(program).constData();
        for (const QString& file : {QStringLiteral("configuration.plist"), QStringLiteral("timers.plist"), record}) {
            const QFileInfo info(support.filePath(file));
            // A file set aside keeps its name with ".unreadable-" and a suffix appended. Exactly
            // one such file must exist per damaged file.
            const QStringList aside = info.dir().entryList({info.fileName() + ".unreadable-*"});
            ASSERT_EQ(aside.size(), 1) << file.toStdString();
            // The set-aside copy holds the damaged bytes unchanged.
            EXPECT_EQ(TestSupport::readFile(info.dir().filePath(aside.first())), c.content);
            // Removed so that the next case finds only its own set-aside file and the count of one
            // still holds.
            ASSERT_TRUE(QFile::remove(info.dir().filePath(aside.first())));
        }
        ::kill(pid_t(program->processId()), SIGTERM);
        ASSERT_TRUE(program->waitForFinished(30000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
    }
}

// A deep runtime folder, or none and a deep cache folder: the instance socket's path is longer than a
// socket address holds, and a later start still hands its arguments to the running program.
TEST_F(ProgramTest, LaterStartsReachTheRunningProgramFromADeepFolder)
{
    // The first pass puts the socket in a deep runtime folder. The second unsets the runtime
    // folder and makes the cache folder deep.
    for (const bool runtimeFolder : {true, false}) {
        SCOPED_TRACE(runtimeFolder ? "deep runtime folder" : "no runtime folder, deep cache folder");
        QTemporaryDir base;
        QString deep = base.filePath(QStringLiteral("deep"));
        // Appends 26-character segments until the path is at least 180 characters long. With the
        // socket's own name added, that exceeds the path field of a Unix socket address.
        while (deep.size() < 180)
            deep += QStringLiteral("/a-rather-long-folder-name");
        ASSERT_TRUE(QDir().mkpath(deep));
        // Owner-only access on the deepest folder, the mode the XDG base directory rules ask of a
        // runtime folder.
        ASSERT_TRUE(QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A separate program per pass, because each pass needs its own environment.
        ProgramUnderTest program(QStringLiteral(VELMORA_PROGRAM_PATH), QStringLiteral("offscreen"));
        // The second pass gives no value for XDG_RUNTIME_DIR, so the program must place its socket
        // elsewhere, here under the deep cache folder.
        program.setEnvironmentVariable(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder ? std::optional(deep) : std::nullopt);
        if (!runtimeFolder)
            program.setEnvironmentVariable(QStringLiteral("XDG_CACHE_HOME"), deep);

        QProcess* first = program.start();
        ASSERT_TRUE(program.waitForLog(first, kNoTray)) << program.log(first).constData();
        EXPECT_EQ(program.runToEnd({QStringLiteral("velmora:https://crm.example/")}), 0);
        EXPECT_TRUE(program.waitForLog(first, "Handling a start request with 1 argument(s)"))
            << program.log(first).constData();
        ::kill(pid_t(first->processId()), SIGTERM);
        ASSERT_TRUE(first->waitForFinished(30000));
        EXPECT_EQ(first->exitCode(), 0);
    }
}

// A program whose configuration names one site on the CRM server fixture.
class ProgramWithSiteTest : public ProgramTest {
protected:
    // The server must run and the ticket must exist before the configuration naming them is
    // written. Each start then finds one site.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start());
        m_ticket = m_server.issueTicket(QStringLiteral("7T-start-ticket"));
        ASSERT_TRUE(writeSite(m_program));
    }
    // Names the record with the configuration manager's siteNameForURL applied to the fixture's
    // service address.
    QString siteName() const { return RuzeDerConfigurationManager::siteNameForURL(QUrl(m_server.serviceUrl())); }
    // Writes the configuration of `program`: the one site, with `keys` besides its address and ticket.
    bool writeSite(const ProgramUnderTest& program, const QVariantMap& keys = {}) const
    {
        // Keys the caller passes are inserted last, so they replace same-named ones such as the
        // ticket.
        QVariantMap site{{"Sitename", siteName()}, {"ServiceURL", m_server.serviceUrl()}, {"Ticket", m_ticket}};
        site.insert(keys);
        return PropertyList::write(QDir(program.applicationSupportPath()).filePath("configuration.plist"),
                                   QVariantMap{{"Sites", QVariantMap{{siteName(), site}}}});
    }
    // The site's record as `program` stored it.
    QVariantMap storedSite(const ProgramUnderTest& program) const
    {
        const QString path = QDir(program.applicationSupportPath()).filePath("configuration.plist");
        // A missing or unparsable file, a missing Sites entry or a missing site all yield an empty
        // map. value_or then gives an invalid QVariant whose toMap() is empty.
        return PropertyList::read(path).value_or(QVariant()).toMap().value("Sites").toMap().value(siteName()).toMap();
    }
    bool helloWithTicketArrived() const
    {
        for (const auto& call : m_server.calls()) {
            // A Hello counts if any of its header values equals the stored ticket.
            if (call.operation == QLatin1String("Hello") && call.headerValues.values().contains(m_ticket))
                return true;
        }
        return false;
    }

    Fixtures::CrmServer m_server;
    QString m_ticket;
};

// The start must send a Hello with the stored ticket, keep running without a tray, and never log
// the ticket.
TEST_F(ProgramWithSiteTest, StartChecksTheSiteAndRunsOnWithoutTray)
{
    QProcess* program = m_program.start();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return helloWithTicketArrived(); }, 30000));
    ASSERT_TRUE(m_program.waitForLog(program, kNoTray));
    EXPECT_FALSE(m_program.log(program).contains(m_ticket.toUtf8()));
    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(30000));
    EXPECT_EQ(program->exitCode(), 0);
}

TEST_F(ProgramWithSiteTest, StartProbesTheSiteForSynchronizationOnce)
{
    // Counts every sync-range probe the server has seen so far.
    const auto probes = [this] {
        int count = 0;
        for (const auto& call : m_server.calls())
            count += call.operation == QLatin1String("GetAppointmentSyncDateRange");
        return count;
    };
    QProcess* program = m_program.start();
    ASSERT_TRUE(m_program.waitForLog(program, kNoTray));
    // The start-up's alarm-and-login check is over once it has polled the alarms.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return m_server.lastCall(QStringLiteral("GetAlarms")).has_value(); }, 30000));
    // At least one probe must arrive after the start-up check polled the alarms.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return probes() >= 1; }, 30000));
    // waitUntil returning false means no second probe came within two seconds.
    EXPECT_FALSE(TestSupport::waitUntil([&] { return probes() > 1; }, 2000)) << "the site was probed twice";
    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(30000));
    EXPECT_EQ(program->exitCode(), 0);
}

TEST_F(ProgramWithSiteTest, QuitDuringAStalledHelloEndsWithZero)
{
    // The first Hello stalls, so the signal reaches the program while its request is still
    // pending.
    m_server.failNext(Fixtures::CrmFailure::Stall, QStringLiteral("Hello"));
    QProcess* program = m_program.start();
    // Waits until the server has a request, so the SIGTERM cannot come before the stalled Hello.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_server.http().requestCount() > 0; }, 30000));
    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(30000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
}

TEST_F(ProgramWithSiteTest, CommandOfALaterStartReachesTheRunningInstance)
{
    QProcess* program = m_program.start();
    ASSERT_TRUE(m_program.waitForLog(program, kNoTray));
    // A second ticket, different from the stored one, so a Hello carrying it can only come from
    // the command.
    const QString commandTicket = m_server.issueTicket(QStringLiteral("7T-command-ticket-from-the-browser"));
    // The command is the scheme, then the service address, then Module=Alarm and the ticket as a
    // query.
    EXPECT_EQ(m_program.runToEnd({QStringLiteral("velmora-extensions:") + m_server.serviceUrl()
                                  + QStringLiteral("?Module=Alarm&Ticket=") + commandTicket}),
              0);
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        for (const auto& call : m_server.calls()) {
            // Matches the Ticket header exactly, unlike helloWithTicketArrived, which accepts any
            // header value.
            if (call.operation == QLatin1String("Hello") && call.headerValues.value(QStringLiteral("Ticket")) == commandTicket)
                return true;
        }
        return false;
    }, 30000));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return m_server.lastCall(QStringLiteral("GetAlarms")).has_value(); }, 30000));
    EXPECT_FALSE(m_program.log(program).contains(commandTicket.toUtf8()));
    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(30000));
    EXPECT_EQ(program->exitCode(), 0);
}

// An alarms file nested 200,000 deep (binary, or XML behind comments) crashed the program at its
// first alarm check.
TEST_F(ProgramWithSiteTest, ADamagedAlarmsFileIsSetAsideAtTheFirstAlarmCheck)
{
    // The server holds one alarm an hour ahead, so the alarm check has something to read and
    // store.
    m_server.withModel([](Fixtures::CrmModel& model) {
        model.alarms = {{{"AppointmentId", qint64(31)}, {"AlarmTime", QDateTime::currentDateTimeUtc().addSecs(3600)},
                         {"TaskName", "Meeting"}}};
    });
    const QDir support(m_program.applicationSupportPath());
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"binary", BinaryPlist::nested(200000)},
        {"XML behind comments", BinaryPlist::xmlNestedBehindComments()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the calls makes each wait on GetAlarms see this start's poll, not the previous
        // case's.
        m_server.clearCalls();
        ASSERT_TRUE(TestSupport::writeFile(support.filePath("alarms.plist"), c.content));

        QProcess* program = m_program.start();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return m_server.lastCall(QStringLiteral("GetAlarms")).has_value(); }, 30000));
        // The file may be set aside after the poll returns, hence a second wait with its own
        // timeout.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !support.entryList({"alarms.plist.unreadable-*"}).isEmpty(); }, 30000))
            << m_program.log(program).constData();
        const QString aside = support.filePath(support.entryList({"alarms.plist.unreadable-*"}).first());
        EXPECT_EQ(TestSupport::readFile(aside), c.content);
        ASSERT_TRUE(QFile::remove(aside));
        // Setting the file aside must not stop the program.
        EXPECT_EQ(program->state(), QProcess::Running);
        ::kill(pid_t(program->processId()), SIGTERM);
        ASSERT_TRUE(program->waitForFinished(30000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
    }
}

// Every file below `folder` (relative path -> content).
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    // Hidden files and every subfolder are included. Keys are relative paths, so two snapshots of
    // the same folder compare equal.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), TestSupport::readFile(path));
    }
    return files;
}

// A configuration cut to half (a crash, a full disk) or deleted, then two starts: the copies the
// program made of the site's appointments and participants and their bindings all stay, since the
// site was never deleted; the start that sets the damaged file aside tells the user where it went.
TEST_F(ProgramWithSiteTest, ADamagedOrMissingConfigurationRemovesNoCopiesAtTwoStarts)
{
    const QDir support(m_program.applicationSupportPath());
    const QString configuration = support.filePath("configuration.plist");
    const QString siteName = this->siteName();
    // The site is rewritten with AutoLogin and SyncCalendar before the first start.
    ASSERT_TRUE(writeSite(m_program, {{"AutoLogin", true}, {"SyncCalendar", true}}));
    // Twelve appointments, one a day from tomorrow and each an hour long. Participants cycle with
    // i % 3 through persons 200, 201 and 202. That gives 12 events and 3 person cards.
    m_server.withModel([](Fixtures::CrmModel& model) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        model.syncRangeStart = now.addDays(-7);
        model.syncRangeEnd = now.addDays(60);
        for (int i = 0; i < 12; ++i) {
            const QDateTime start = now.addDays(1 + i);
            model.appointments.append({{"AppointmentId", qint64(i + 1)}, {"TaskName", "Meeting"},
                                       {"AppointmentText", QString("Topic %1").arg(i)}, {"StartTime", start},
                                       {"EndDate", start.addSecs(3600)},
                                       {"Participants", QVariantList{QVariantMap{{"PersonId", qint64(200 + i % 3)},
                                                                                 {"PersonFirstName", QString("First%1").arg(i % 3)},
                                                                                 {"PersonLastName", "Person"}}}}});
        }
    });
    const QString timersPath = support.filePath("timers.plist");
    // Counts the list under `key` in the timers file entry named by `prefix` plus the site name,
    // for example "calsync_" and eventIDs.
    const auto bound = [&](const char* prefix, const char* key) {
        const QVariantMap timers = PropertyList::read(timersPath).value_or(QVariant()).toMap();
        return timers.value(QString::fromLatin1(prefix) + siteName).toMap().value(QString::fromLatin1(key)).toList().size();
    };
    QProcess* first = m_program.start();
    // Both counts are bound only once the first run has copied all 12 events and 3 persons.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return bound("calsync_", "eventIDs") == 12 && bound("adrsync_", "abPersons") == 3; },
                                       30000))
        << m_program.log(first).constData();
    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    // The copies live in a sibling of the support folder.
    const QString copiesFolder = QFileInfo(support.path()).dir().filePath("velmora-web-extensions");
    const QMap<QString, QByteArray> copies = filesBelow(copiesFolder);
    // filter() matches a substring anywhere in the relative path.
    ASSERT_EQ(copies.keys().filter(".ics").size(), 12);
    ASSERT_EQ(copies.keys().filter(".vcf").size(), 3);
    // Both snapshots are taken after the first program stopped, and both damage cases are compared
    // against them.
    const QByteArray bindings = TestSupport::readFile(timersPath);
    const QByteArray intact = TestSupport::readFile(configuration);

    for (const bool truncated : {true, false}) {
        SCOPED_TRACE(truncated ? "configuration cut to half" : "configuration deleted");
        if (truncated)
            ASSERT_TRUE(TestSupport::writeFile(configuration, intact.left(intact.size() / 2)));
        else
            ASSERT_TRUE(QFile::remove(configuration));
        // The second start of each case meets a configuration already set aside or still missing.
        // It must keep the copies as well.
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start == 1 ? "first start" : "second start");
            QProcess* program = m_program.start();
            // Expected at both starts: the one site's copies and bindings are recognised and kept.
            ASSERT_TRUE(m_program.waitForLog(program, "Keeping the copies and bindings of 1 site(s)"))
                << m_program.log(program).constData();
            if (truncated && start == 1) {
                ASSERT_TRUE(m_program.waitForLog(program, "configuration file is damaged. It was kept as"))
                    << m_program.log(program).constData();
                const QStringList aside = support.entryList({"configuration.plist.unreadable-*"});
                ASSERT_EQ(aside.size(), 1);
                // The message puts the set-aside path on the line after "It was kept as".
                EXPECT_TRUE(m_program.log(program).contains("It was kept as\n" + support.filePath(aside.first()).toUtf8()));
                EXPECT_EQ(TestSupport::readFile(support.filePath(aside.first())), intact.left(intact.size() / 2));
            }
            ::kill(pid_t(program->processId()), SIGTERM);
            ASSERT_TRUE(program->waitForFinished(30000));
            // No log line announces removing this site's copies.
            EXPECT_FALSE(m_program.log(program).contains(("the copies of " + siteName).toUtf8())) << m_program.log(program).constData();
            EXPECT_EQ(TestSupport::readFile(timersPath), bindings);
            EXPECT_TRUE(filesBelow(copiesFolder) == copies) << "a copy was removed or changed";
        }
        // The pattern also removes any set-aside copies, so the deleted case starts from the same
        // intact file.
        for (const QString& name : support.entryList({"configuration.plist*"}))
            ASSERT_TRUE(QFile::remove(support.filePath(name)));
        ASSERT_TRUE(TestSupport::writeFile(configuration, intact));
    }
}

// The first contacts run of a site whose selection holds 302 persons, cut short half way through
// the persons' pictures (the program killed, or stopped): no card was written and the run counts as
// not run, so the next start copies the persons within seconds, not a whole period (six hours) later.
TEST_F(ProgramWithSiteTest, AContactsRunCutShortRunsAgainAtTheNextStart)
{
    // With 302 persons, kPersons / 2 is 151, so ids 152 to 302 have pictures.
    constexpr int kPersons = 302;
    m_server.withModel([](Fixtures::CrmModel& model) {
        // Selection 5, named "Customers", starts empty and gets every person id below.
        Fixtures::CrmSelection selection{5, "Customers", {}};
        for (qint64 id = 1; id <= kPersons; ++id) {
            QVariantMap person{{"PersonId", id}, {"PersonFirstName", QString("First%1").arg(id)}, {"PersonLastName", "Person"}};
            // The second half has pictures: the first picture call comes half way through.
            if (id > kPersons / 2) {
                person.insert("PersonPictureId", id);
                // The picture bytes begin with the PNG file signature.
                model.pictures.insert(id, QByteArray("\x89PNG\r\n\x1a\n-picture", 17));
            }
            model.persons.insert(id, person);
            selection.personIds.append(id);
        }
        model.selections = {selection};
    });
    // SIGKILL gives the program no chance to react, while SIGTERM is a handled stop. Both must
    // leave the run counted as not run.
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"killed", SIGKILL}, {"stopped", SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new program under test for each signal, with its own configuration written just below.
        ProgramUnderTest program(QStringLiteral(VELMORA_PROGRAM_PATH), QStringLiteral("offscreen"));
        // The contact settings name selection 5, which the server model defines.
        ASSERT_TRUE(writeSite(program, {{"AutoLogin", true},
                                        {"SyncAddressbook", true},
                                        {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}}}}));
        const QString contacts = QFileInfo(program.applicationSupportPath()).dir().filePath("velmora-web-extensions/contacts/default");
        const auto cards = [&] { return QDir(contacts).entryList({"*.vcf"}, QDir::Files).size(); };
        // Counts the persons bound in the timers file under "adrsync_" plus the site name.
        const auto bound = [&] {
            const QVariantMap timers = PropertyList::read(QDir(program.applicationSupportPath()).filePath("timers.plist"))
                                           .value_or(QVariant())
                                           .toMap();
            return timers.value("adrsync_" + siteName()).toMap().value("abPersons").toList().size();
        };
        m_server.clearCalls();
        // Every picture call stalls: the run is held where the signal finds it, however slow the machine.
        m_server.failNext(Fixtures::CrmFailure::Stall, QStringLiteral("GetPersonPicture"), kPersons);
        QProcess* first = program.start();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_server.lastCall(QStringLiteral("GetPersonPicture")).has_value(); }, 60000))
            << program.log(first).constData();
        // The selection's members were fetched before the first picture call.
        ASSERT_TRUE(m_server.lastCall(QStringLiteral("GetSelectionPersonMembers")));
        ::kill(pid_t(first->processId()), c.signal);
        ASSERT_TRUE(first->waitForFinished(30000));
        // Without clearing, the second start's picture calls would still stall.
        m_server.clearFailures();
        EXPECT_EQ(cards(), 0);
        // No stored sync time means the cut run is not recorded as done.
        EXPECT_FALSE(storedSite(program).contains("AddressbookLastSync"));

        // Taken before the second start as the lower bound for the stored sync time.
        const QDateTime restarted = QDateTime::currentDateTimeUtc();
        QProcess* second = program.start();
        // The run's time is stored once it has ended, after its bindings.
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return bound() == kPersons && storedSite(program).contains("AddressbookLastSync"); }, 60000))
            << program.log(second).constData();
        // One card per person in the selection.
        EXPECT_EQ(cards(), kPersons);
        // Stored in whole seconds.
        EXPECT_GE(storedSite(program).value("AddressbookLastSync").toDateTime(), restarted.addSecs(-1));
        ::kill(pid_t(second->processId()), SIGTERM);
        ASSERT_TRUE(second->waitForFinished(30000));
    }
}

// A later start run from another folder names a site file relative to that folder. The running
// instance must still import it.
TEST_F(ProgramTest, SiteFileNamedRelativeToALaterStartsFolderIsImported)
{
    QProcess* program = m_program.start();
    ASSERT_TRUE(m_program.waitForLog(program, kNoTray));
    // A folder other than the instance's working folder, holding the site file under downloads.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_TRUE(QDir(elsewhere.path()).mkpath(QStringLiteral("downloads")));
    QFile file(elsewhere.filePath(QStringLiteral("downloads/site.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A minimal site file: a web address and a company name.
    file.write(R"({"WebsiteUrl": "https://relative.example.test/", "CompanyName": "Relative Ltd"})");
    file.close();

    // Started from another folder than the running instance, naming the file relative to it.
    EXPECT_EQ(m_program.runToEnd({QStringLiteral("downloads/site.json")}, elsewhere.path()), 0);
    // The import is seen once any stored site carries the company name from the file.
    const QString configuration = QDir(m_program.applicationSupportPath()).filePath(QStringLiteral("configuration.plist"));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const std::optional<QVariant> stored = PropertyList::read(configuration);
        if (!stored)
            return false;
        for (const QVariant& site : stored->toMap().value(QStringLiteral("Sites")).toMap())
            if (site.toMap().value(QStringLiteral("CompanyName")) == QLatin1String("Relative Ltd"))
                return true;
        return false;
    }, 30000)) << m_program.log(program).constData();
    // The relative path must be handled, not logged as an ignored argument.
    EXPECT_FALSE(m_program.log(program).contains("Ignored an argument"));
    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(30000));
}

} // namespace
