// The record of the alarms the user ended or snoozed: its file survives a restart, is private, and
// stays bounded; entries go when their appointment has ended, after 30 days without an end, and when
// the snooze is over.
#include "AlarmMemory.h"

#include "ManualClock.h"
#include "PropertyList.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kSite = "https://crm.example.test:443/";

class AlarmMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path() const { return m_dir.filePath(AlarmMemory::kFileName); }

    QVariantMap alarm(qint64 id, std::optional<qint64> endsInSeconds = std::nullopt) const
    {
        QVariantMap record { { "AppointmentId", id }, { "AlarmTime", m_alarmTime } };
        if (endsInSeconds)
            record.insert("EndDate", m_clock.now().addSecs(*endsInSeconds));
        return record;
    }

    qsizetype entriesOnDisk() const
    {
        const auto root = PropertyList::read(path());
        return root ? root->toMap().value("Alarms").toList().size() : -1;
    }

    ManualClock m_clock;
    ManualClock::Scope m_scope { m_clock };
    QTemporaryDir m_dir;
    const QDateTime m_alarmTime = m_clock.now().addSecs(-60);
};

TEST_F(AlarmMemoryTest, SurvivesARestartInAPrivateFile)
{
    {
        AlarmMemory memory(path());
        memory.rememberEnded(kSite, alarm(1, 3600));
        memory.rememberEnded(kSite, alarm(2));
        memory.rememberSnooze(kSite, alarm(3, 3600), m_clock.now().addSecs(300));
        memory.rememberEnded(kSite, { { "AlarmTime", m_alarmTime } }); // no identity: not recorded
    }
    EXPECT_EQ(QFile::permissions(path()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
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
    EXPECT_EQ(entriesOnDisk(), 3);
    const AlarmMemory reread(path());
    EXPECT_EQ(entriesOnDisk(), 1) << "read back, the file drops what has gone";

    m_clock.advance(AlarmMemory::kKeepWithoutEndSeconds - 3600 - 1);
    EXPECT_TRUE(AlarmMemory(path()).isEnded(kSite, alarm(2)));
    m_clock.advance(1);
    EXPECT_FALSE(AlarmMemory(path()).isEnded(kSite, alarm(2))) << "30 days without an end";
    EXPECT_EQ(entriesOnDisk(), 0);
}

TEST_F(AlarmMemoryTest, StaysBoundedKeepingTheNewest)
{
    // A file holding more than the bound, as an older program or a hand edit may leave it.
    QVariantList alarms;
    for (qint64 id = 1; id <= AlarmMemory::kMaxEntries + 10; ++id)
        alarms.append(QVariantMap { { "Sitename", kSite }, { "AppointmentId", id }, { "AlarmTime", m_alarmTime },
                                    { "RecordedAt", m_clock.now().addSecs(id - 2000) } });
    ASSERT_TRUE(PropertyList::write(path(), QVariantMap { { "Version", 1 }, { "Alarms", alarms } }));

    AlarmMemory memory(path());
    EXPECT_EQ(entriesOnDisk(), AlarmMemory::kMaxEntries);
    EXPECT_FALSE(memory.isEnded(kSite, alarm(10)));
    EXPECT_TRUE(memory.isEnded(kSite, alarm(11)));

    memory.rememberEnded(kSite, alarm(5000));
    EXPECT_EQ(entriesOnDisk(), AlarmMemory::kMaxEntries);
    EXPECT_TRUE(memory.isEnded(kSite, alarm(5000)));
    EXPECT_FALSE(memory.isEnded(kSite, alarm(11))) << "the oldest made room";
}

TEST_F(AlarmMemoryTest, AnUnreadableFileStartsEmptyAndIsReplaced)
{
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a property list");
    file.close();

    AlarmMemory memory(path());
    EXPECT_FALSE(memory.isEnded(kSite, alarm(1)));
    memory.rememberEnded(kSite, alarm(1));
    EXPECT_EQ(entriesOnDisk(), 1);
}

TEST_F(AlarmMemoryTest, ASiteTakesItsEntriesAlongWhenRemovedOrRenamed)
{
    const QString renamed = "https://crm2.example.test:443/";
    AlarmMemory memory(path());
    memory.rememberEnded(kSite, alarm(1));
    memory.rememberEnded("https://other.example.test:443/", alarm(2));

    memory.renameSite(kSite, renamed);
    EXPECT_FALSE(memory.isEnded(kSite, alarm(1)));
    EXPECT_TRUE(memory.isEnded(renamed, alarm(1)));

    memory.forgetSite(renamed);
    EXPECT_FALSE(memory.isEnded(renamed, alarm(1)));
    EXPECT_EQ(entriesOnDisk(), 1);
}

} // namespace
