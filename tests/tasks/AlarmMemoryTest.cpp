// The record of the alarms the user ended or snoozed: its file survives a restart, is private, and
// stays bounded; entries go when their appointment has ended, after 30 days without an end, and when
// the snooze is over.
#include "AlarmMemory.h"

#include "BinaryPlist.h"
#include "ManualClock.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Site key in the form with an explicit port; every call below passes this same string.
const QString kSite = "https://crm.example.test:443/";

class AlarmMemoryTest : public ::testing::Test {
protected:
    // Without the temporary directory no file could be written; the fatal failure stops the test.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path() const { return m_dir.filePath(AlarmMemory::kFileName); }

    // The alarm time is fixed one minute before the clock's start, so equal ids give equal alarms;
    // EndDate is set only when asked for, relative to the current clock.
    QVariantMap alarm(qint64 id, std::optional<qint64> endsInSeconds = std::nullopt) const
    {
        QVariantMap record { { "AppointmentId", id }, { "AlarmTime", m_alarmTime } };
        if (endsInSeconds)
            record.insert("EndDate", m_clock.now().addSecs(*endsInSeconds));
        return record;
    }

    // Returns -1 when the file is missing or unreadable, so that case differs from an empty list
    // (0).
    qsizetype entriesOnDisk() const
    {
        const auto root = PropertyList::read(path());
        return root ? root->toMap().value("Alarms").toList().size() : -1;
    }

    ManualClock m_clock;
    // Members are built in declaration order: the clock before its scope, and m_alarmTime last,
    // read from the clock already built.
    ManualClock::Scope m_scope { m_clock };
    QTemporaryDir m_dir;
    const QDateTime m_alarmTime = m_clock.now().addSecs(-60);
};

TEST_F(AlarmMemoryTest, SurvivesARestartInAPrivateFile)
{
    {
        // The block ends this AlarmMemory before another reads the file, as a restart would.
        AlarmMemory memory(path());
        memory.rememberEnded(kSite, alarm(1, 3600));
        memory.rememberEnded(kSite, alarm(2));
        memory.rememberSnooze(kSite, alarm(3, 3600), m_clock.now().addSecs(300));
        memory.rememberEnded(kSite, { { "AlarmTime", m_alarmTime } }); // no identity: not recorded
    }
    // The User flags show too because the test process owns the file; no group or other bits may
    // be set.
    EXPECT_EQ(QFile::permissions(path()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Three, not four: the record without an AppointmentId was not written.
    EXPECT_EQ(entriesOnDisk(), 3);

    const AlarmMemory memory(path());
    EXPECT_TRUE(memory.isEnded(kSite, alarm(1)));
    EXPECT_TRUE(memory.isEnded(kSite, { { "AppointmentId", "2" }, { "AlarmTime", m_alarmTime.addMSecs(400) } }))
        << "the same appointment as text, the same time to the second";
    EXPECT_FALSE(memory.isEnded(kSite, alarm(3))) << "snoozed, not ended";
    EXPECT_EQ(memory.snoozedUntil(kSite, alarm(3)), m_clock.now().addSecs(300));

    EXPECT_FALSE(memory.isEnded("https://other.example.test:443/", alarm(1))) << "per site";
    QVariantMap moved = alarm(1);
    moved.insert("AlarmTime", m_alarmTime.addSecs(600));
    EXPECT_FALSE(memory.isEnded(kSite, moved)) << "a moved alarm time is a new alarm";
}

// The clock steps hit each boundary exactly: 300 seconds is the snooze end, and 300 + 3300 = 3600
// is alarm 1's EndDate. So an entry is gone at the moment its time arrives.
TEST_F(AlarmMemoryTest, EntriesGoWithTheirAppointmentTheirSnoozeOrAfterThirtyDays)
{
    {
        AlarmMemory memory(path());
        memory.rememberEnded(kSite, alarm(1, 3600));
        memory.rememberEnded(kSite, alarm(2));
        memory.rememberSnooze(kSite, alarm(3, 3600), m_clock.now().addSecs(300));

        m_clock.advance(300);
        EXPECT_FALSE(memory.snoozedUntil(kSite, alarm(3))) << "the snooze is over";
        m_clock.advance(3300);
        EXPECT_FALSE(memory.isEnded(kSite, alarm(1))) << "the appointment has ended";
        EXPECT_TRUE(memory.isEnded(kSite, alarm(2)));
    }
    // Entries that have gone are still in the file after the first memory ends; only reading drops
    // them, leaving alarm 2.
    EXPECT_EQ(entriesOnDisk(), 3);
    const AlarmMemory reread(path());
    EXPECT_EQ(entriesOnDisk(), 1) << "read back, the file drops what has gone";

    // Alarm 2 was recorded at the clock's start and 3600 seconds have passed, so this brings the
    // total to one second short of kKeepWithoutEndSeconds. The next second reaches it, counted
    // from the recording and not from the alarm time, which is 60 seconds earlier.
    m_clock.advance(AlarmMemory::kKeepWithoutEndSeconds - 3600 - 1);
    EXPECT_TRUE(AlarmMemory(path()).isEnded(kSite, alarm(2)));
    m_clock.advance(1);
    EXPECT_FALSE(AlarmMemory(path()).isEnded(kSite, alarm(2))) << "30 days without an end";
    // Each construction reads and prunes, so the file is now an empty list.
    EXPECT_EQ(entriesOnDisk(), 0);
}

TEST_F(AlarmMemoryTest, StaysBoundedKeepingTheNewest)
{
    // A file holding more than the bound, as an older program or a hand edit may leave it.
    QVariantList alarms;
    // RecordedAt grows with the id (id - 2000 seconds), so id 1 is the oldest. Loading keeps the
    // newest kMaxEntries, ids 11 to kMaxEntries + 10, which is why 10 is gone and 11 stays.
    for (qint64 id = 1; id <= AlarmMemory::kMaxEntries + 10; ++id)
        alarms.append(QVariantMap { { "Sitename", kSite }, { "AppointmentId", id }, { "AlarmTime", m_alarmTime },
                                    { "RecordedAt", m_clock.now().addSecs(id - 2000) } });
    ASSERT_TRUE(PropertyList::write(path(), QVariantMap { { "Version", 1 }, { "Alarms", alarms } }));

    AlarmMemory memory(path());
    EXPECT_EQ(entriesOnDisk(), AlarmMemory::kMaxEntries);
    EXPECT_FALSE(memory.isEnded(kSite, alarm(10)));
    EXPECT_TRUE(memory.isEnded(kSite, alarm(11)));

    // Adding one to a full memory removes the oldest kept entry, id 11, and keeps the size at the
    // bound.
    memory.rememberEnded(kSite, alarm(5000));
    EXPECT_EQ(entriesOnDisk(), AlarmMemory::kMaxEntries);
    EXPECT_TRUE(memory.isEnded(kSite, alarm(5000)));
    EXPECT_FALSE(memory.isEnded(kSite, alarm(11))) << "the oldest made room";
}

// A damaged file is set aside, not dropped, and the memory starts empty; nothing is written through a
// link. A binary file nested 200,000 deep crashed the first alarm check, one of 2.5 KB swelled to
// 1.5 GB, a file of a million entries took 2.4 GB.
TEST_F(AlarmMemoryTest, ADamagedFileIsSetAsideAndTheMemoryStartsEmpty)
{
    const QString elsewhere = m_dir.filePath("notes.txt");
    QByteArray tooLarge = *PropertyList::toXml(QVariantMap { { "Version", 1 }, { "Alarms", QVariantList {} } });
    // Pads valid XML with newlines until the file is exactly kSmallFile.bytes + 1 long.
    tooLarge.append(QByteArray(PropertyList::kSmallFile.bytes + 1 - tooLarge.size(), '\n'));
    const struct {
        const char* name;
        QByteArray content;
        bool link;
    } cases[] = {
        { "not a property list", "not a property list", false },
        { "not a dictionary", *PropertyList::toXml(QVariantList { 1 }), false },
        { "binary, nested 200,000 deep", BinaryPlist::nested(200000), false },
        { "binary, 3 levels of 200 references", BinaryPlist::swelling(3, 200), false },
        { "one byte beyond 8 MiB", tooLarge, false },
        { "a link to a file that is not a property list", "my notes\n", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty directory: the previous case's set-aside file and link
        // are removed too, so exactly one set-aside file is expected below.
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(m_dir.filePath(name));
        if (c.link) {
            ASSERT_TRUE(TestSupport::writeFile(elsewhere, c.content));
            // The target gets ReadOther, so the check at the end shows that its permissions were
            // left untouched.
            ASSERT_TRUE(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
            ASSERT_TRUE(QFile::link(elsewhere, path()));
        } else {
            ASSERT_TRUE(TestSupport::writeFile(path(), c.content));
        }

        AlarmMemory memory(path());
        EXPECT_FALSE(memory.isEnded(kSite, alarm(1)));
        // The damaged file is kept under its name with an unreadable- suffix, its bytes unchanged.
        const QStringList aside = QDir(m_dir.path()).entryList({ "alarms.plist.unreadable-*" }, QDir::Files | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(TestSupport::readFile(m_dir.filePath(aside.first())), c.content);

        memory.rememberEnded(kSite, alarm(1));
        EXPECT_EQ(entriesOnDisk(), 1);
        // After the write, the path is a file of its own, not the link.
        EXPECT_FALSE(QFileInfo(path()).isSymLink());
        EXPECT_TRUE(AlarmMemory(path()).isEnded(kSite, alarm(1)));
        if (c.link) {
            EXPECT_EQ(TestSupport::readFile(elsewhere), c.content);
            EXPECT_TRUE(QFileInfo(elsewhere).permissions().testFlag(QFile::ReadOther));
        }
    }
}

// A link to a good file (kept among the user's own files) is read; a change replaces the link with a
// file of its own and leaves the target as it was.
TEST_F(AlarmMemoryTest, ALinkToAGoodFileIsReadButNotWrittenThrough)
{
    // The test never makes the kept directory, so the first write has to create it.
    const QString elsewhere = m_dir.filePath("kept/alarms.plist");
    {
        AlarmMemory memory(elsewhere);
        memory.rememberEnded(kSite, alarm(1));
    }
    const QByteArray before = TestSupport::readFile(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, path()));

    AlarmMemory memory(path());
    EXPECT_TRUE(memory.isEnded(kSite, alarm(1)));
    memory.rememberEnded(kSite, alarm(2));
    // The target keeps its bytes, while the new file at path() holds both entries.
    EXPECT_EQ(TestSupport::readFile(elsewhere), before);
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(entriesOnDisk(), 2);
}

// Times a property-list date cannot hold are kept as the nearest it can: once one such alarm stopped
// every later write of the file, so that dismissed alarms came back after a restart.
TEST_F(AlarmMemoryTest, TimesBeyondWhatTheFileHoldsAreKeptAsTheNearestItDoes)
{
    // What a property-list date can hold at most; both 2070 and 2100 are expected to be stored as
    // this value.
    const QDateTime latest = PropertyList::storableDate(QDateTime(QDate(9999, 1, 1), QTime(0, 0), QTimeZone::utc()));
    const QDateTime past(QDate(1901, 6, 1), QTime(0, 0), QTimeZone::utc());
    QVariantMap endsIn2070 = alarm(1);
    endsIn2070.insert("EndDate", QDateTime(QDate(2070, 1, 1), QTime(0, 0), QTimeZone::utc()));
    const QVariantMap alarmIn2100 { { "AppointmentId", 2 }, { "AlarmTime", QDateTime(QDate(2100, 1, 1), QTime(0, 0), QTimeZone::utc()) } };
    const QVariantMap alarmIn1901 { { "AppointmentId", 3 }, { "AlarmTime", past } };
    {
        AlarmMemory memory(path());
        memory.rememberEnded(kSite, endsIn2070);
        memory.rememberEnded(kSite, alarmIn2100);
        memory.rememberSnooze(kSite, alarmIn1901, m_clock.now().addSecs(300));
        memory.rememberEnded(kSite, alarm(4));
        // Four entries on disk show that the out-of-range times did not stop the writes after
        // them.
        EXPECT_EQ(entriesOnDisk(), 4) << "every change reached the file";
    }
    const AlarmMemory memory(path());
    EXPECT_TRUE(memory.isEnded(kSite, endsIn2070));
    EXPECT_TRUE(memory.isEnded(kSite, alarmIn2100));
    EXPECT_EQ(memory.snoozedUntil(kSite, alarmIn1901), m_clock.now().addSecs(300));
    EXPECT_TRUE(memory.isEnded(kSite, alarm(4)));
    const QVariantList stored = PropertyList::read(path())->toMap().value("Alarms").toList();
    // Entries are stored in the order they were recorded, so index 0 is the 2070 end and index 1
    // the 2100 alarm.
    EXPECT_EQ(stored.at(0).toMap().value("EndDate").toDateTime(), latest);
    EXPECT_EQ(stored.at(1).toMap().value("AlarmTime").toDateTime(), latest);
}

// Identities that are not whole numbers within the 64-bit range once all became the same number, so
// that ending one alarm ended the others.
TEST_F(AlarmMemoryTest, IdentitiesThatAreNotIntegersNeverMeetAnother)
{
    // Text and numbers that are too large, decimal or not finite, the two values just past either
    // end of the qint64 range, a bool and a list: none of them may become an identity.
    const QVariant notIntegers[] = { "1e300", "nan", "inf", "-inf", "9223372036854775808", "-9223372036854775809", "2.5",
                                     1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                     9223372036854775808.0, 2.5, true, QVariantList { 1 } };
    // The smallest qint64 is recorded as a real entry, so any non-integer that was turned into it
    // would show as ended.
    const QVariantMap oldest { { "AppointmentId", std::numeric_limits<qint64>::min() }, { "AlarmTime", m_alarmTime } };
    AlarmMemory memory(path());
    memory.rememberEnded(kSite, oldest);
    for (const QVariant& id : notIntegers) {
        SCOPED_TRACE(id.toString().toStdString());
        const QVariantMap record { { "AppointmentId", id }, { "AlarmTime", m_alarmTime } };
        EXPECT_FALSE(AlarmMemory::appointmentId(record).has_value());
        memory.rememberEnded(kSite, record);
        EXPECT_FALSE(memory.isEnded(kSite, record));
    }
    // None of the non-integer records reached the file.
    EXPECT_EQ(entriesOnDisk(), 1) << "only the integer identity is kept";
    EXPECT_TRUE(AlarmMemory(path()).isEnded(kSite, oldest)) << "files holding any integer stay readable";

    // One appointment however the number comes.
    memory.rememberEnded(kSite, alarm(12));
    // A plain int, a whole double, text with surrounding spaces and an unsigned value all name
    // appointment 12.
    for (const QVariant& id : { QVariant(12), QVariant(12.0), QVariant(" 12 "), QVariant(quint64(12)) })
        EXPECT_TRUE(memory.isEnded(kSite, { { "AppointmentId", id }, { "AlarmTime", m_alarmTime } })) << id.toString().toStdString();
}

TEST_F(AlarmMemoryTest, ASiteTakesItsEntriesAlongWhenRemovedOrRenamed)
{
    const QString renamed = "https://crm2.example.test:443/";
    AlarmMemory memory(path());
    memory.rememberEnded(kSite, alarm(1));
    memory.rememberEnded("https://other.example.test:443/", alarm(2));

    // Renaming moves the entries, so the old name no longer finds them.
    memory.renameSite(kSite, renamed);
    EXPECT_FALSE(memory.isEnded(kSite, alarm(1)));
    EXPECT_TRUE(memory.isEnded(renamed, alarm(1)));

    memory.forgetSite(renamed);
    EXPECT_FALSE(memory.isEnded(renamed, alarm(1)));
    // Only the other site's entry remains.
    EXPECT_EQ(entriesOnDisk(), 1);
}

} // namespace
