/*
 * Tests where the application's data folders lie under XDG_DATA_HOME and which permissions they
 * get. They also test that the log's verbose mode follows a "debug" marker file in the support
 * folder, and how redact shortens values. Each test points XDG_DATA_HOME at a temporary folder and
 * restores the old value afterwards.
 */
#include "AppPaths.h"
#include "Log.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(AppPaths, ApplicationSupportFolderIsCreatedPrivateUnderXdgDataHome)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // "deep/data" does not exist yet; the test expects the support folder to be made along with
    // its missing parents.
    qputenv("XDG_DATA_HOME", dir.filePath("deep/data").toUtf8());
    const QString path = AppPaths::applicationSupportPath();
    // Restored before the assertions, since a failed ASSERT returns at once and would leave the
    // variable changed.
    qputenv("XDG_DATA_HOME", saved);

    EXPECT_EQ(path, dir.filePath("deep/data/Velmora Vez edova"));
    const QFileInfo info(path);
    ASSERT_TRUE(info.isDir());
    EXPECT_TRUE(info.permissions().testFlag(QFileDevice::ExeOwner));
    EXPECT_FALSE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
}

TEST(AppPaths, ExistingApplicationSupportFolderOpenToOthersIsClosed)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Velmora Vez edova");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Owner rwx plus group and other read and execute, i.e. a folder open to others.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    EXPECT_EQ(AppPaths::applicationSupportPath(), folder);
    qputenv("XDG_DATA_HOME", saved);
    // The User flags describe the current user's access and would duplicate the Owner bits. With
    // them masked out, only owner rwx may remain, so group and other access was removed.
    EXPECT_EQ(QFile::permissions(folder) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(AppPaths, StoreFoldersLieUnderXdgDataHomeAndAreNotMadeByAsking)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    EXPECT_EQ(AppPaths::calendarsPath(), dir.filePath("velmora-web-extensions/calendars"));
    EXPECT_EQ(AppPaths::contactsPath(), dir.filePath("velmora-web-extensions/contacts"));
    qputenv("XDG_DATA_HOME", saved);
    // Neither path call may create the shared parent folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("velmora-web-extensions")));
}

TEST(Log, VerboseFollowsTheDebugMarkerFile)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    const QString marker = QDir(AppPaths::applicationSupportPath()).filePath("debug");

    // initialize reads the marker again on each call: first absent, then present, then removed.
    Log::initialize();
    EXPECT_FALSE(Log::verbose());
    ASSERT_TRUE(TestSupport::writeFile(marker, {}));
    Log::initialize();
    EXPECT_TRUE(Log::verbose());
    QFile::remove(marker);
    Log::initialize();
    EXPECT_FALSE(Log::verbose());
    qputenv("XDG_DATA_HOME", saved);
}

TEST(Log, RedactShowsOnlyAShortPrefixAndTheLength)
{
    const QString ticket = "8AAAABBBBCCCCDDDDEEEEFFFF0123456789";
    const QString redacted = Log::redact(ticket);
    // The 35-character value keeps its first four characters, followed by its length.
    EXPECT_EQ(redacted, QString("8AAA…(%1 chars)").arg(ticket.size()));
    EXPECT_FALSE(redacted.contains("BBBB"));
    // A 7-character value shows no characters at all, only its length.
    EXPECT_EQ(Log::redact("hunter2"), "…(7 chars)");
    EXPECT_EQ(Log::redact(""), "(empty)");
}

TEST(Log, RedactShowsOnlyTheLengthOfAPassword)
{
    const QString password = "correct-horse-battery-staple";
    // With the Password kind even a 28-character value shows no prefix.
    EXPECT_EQ(Log::redact(password, Log::Secret::Password), QString("…(%1 chars)").arg(password.size()));
}
