/*
 * Checks that removing the login item for a program deletes only the autostart entries whose Exec
 * starts that program. Each case runs against a temporary tree that SetUp builds: an
 * owner-executable program, a link to it in a bin folder, a folder link whose name holds a space,
 * and a second program, with XDG_CONFIG_HOME and PATH pointed into the tree. The test writes one
 * entry from the case's Exec, plus an unrelated entry. It then calls deleteLoginItem with the
 * program's real path and compares what is left with the case's expectation. TearDown puts both
 * variables back.
 */
#include "LoginItems.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One parameter row: a test name, an Exec template, the entry's file name, and whether
// deleteLoginItem is expected to delete that entry.
struct LoginItemCase {
    const char* name;
    // The Exec value; "@PROGRAM@", "@LINK@", "@SPACED@" and "@MISSING@" stand for the paths made by the fixture.
    const char* exec;
    const char* fileName;
    bool removed;
};

class LoginItemsTest : public ::testing::TestWithParam<LoginItemCase> {
protected:
    void SetUp() override
    {
        // The old values are saved before anything changes so TearDown can write them back for
        // later tests in the same process.
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        m_savedPath = qgetenv("PATH");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        m_program = m_dir.filePath(QStringLiteral("opt/velmora/velmora-web-extensions"));
        ASSERT_TRUE(TestSupport::writeFile(m_program, "#!/bin/sh\n"));
        // Owner-only execute permission, so the program is runnable when a case finds it by name
        // through PATH.
        QFile::setPermissions(m_program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // ~/.local/bin-style link to the program, and the same program reached through a folder with a space.
        QDir().mkpath(m_dir.filePath(QStringLiteral("home/.local/bin")));
        ASSERT_TRUE(QFile::link(m_program, link()));
        // "My Apps" links to the program's folder, so "My Apps/velmora-web-extensions" reaches the
        // same program through a path with a space.
        ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("opt/velmora")), m_dir.filePath(QStringLiteral("My Apps"))));
        ASSERT_TRUE(TestSupport::writeFile(m_dir.filePath(QStringLiteral("opt/other/other-program")), "#!/bin/sh\n"));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("opt/other/other-program")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // PATH holds only the two temporary folders. A bare name therefore resolves either to the
        // link to the program or to other-program, and never to anything on the host.
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("home/.local/bin")) + u':'
                                          + m_dir.filePath(QStringLiteral("opt/other"))));
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", m_savedConfig);
        qputenv("PATH", m_savedPath);
    }

    QString link() const { return m_dir.filePath(QStringLiteral("home/.local/bin/velmora-web-extensions")); }

    // Turns the placeholders into real paths, including @OTHER@ for the second program. For
    // example, "@LINK@ --hidden" becomes the link path followed by " --hidden".
    QString expand(QString exec) const
    {
        exec.replace(QStringLiteral("@PROGRAM@"), m_program);
        exec.replace(QStringLiteral("@LINK@"), link());
        exec.replace(QStringLiteral("@SPACED@"), m_dir.filePath(QStringLiteral("My Apps/velmora-web-extensions")));
        exec.replace(QStringLiteral("@MISSING@"), m_dir.filePath(QStringLiteral("gone/velmora-web-extensions")));
        exec.replace(QStringLiteral("@OTHER@"), m_dir.filePath(QStringLiteral("opt/other/other-program")));
        return exec;
    }

    // Deleted with everything under it when the fixture is destroyed.
    QTemporaryDir m_dir;
    QString m_program;
    QByteArray m_savedConfig;
    QByteArray m_savedPath;
};

TEST_P(LoginItemsTest, RemovesOnlyEntriesStartingTheProgram)
{
    const LoginItemCase& c = GetParam();
    // SetUp has already redirected XDG_CONFIG_HOME, so the folder is looked up inside the
    // temporary tree.
    const QString entry = QDir(LoginItems::autostartFolder()).filePath(QString::fromUtf8(c.fileName));
    // This entry starts /bin/true and must survive every case.
    const QString keep = QDir(LoginItems::autostartFolder()).filePath(QStringLiteral("unrelated.desktop"));
    ASSERT_TRUE(TestSupport::writeFile(entry, QStringLiteral("[Desktop Entry]\nType=Application\nName=V\nExec=%1\n")
                                                  .arg(expand(QString::fromUtf8(c.exec)))
                                                  .toUtf8()));
    ASSERT_TRUE(TestSupport::writeFile(keep, "[Desktop Entry]\nType=Application\nExec=/bin/true\n"));

    LoginItems::deleteLoginItem(m_program);

    // An entry counts as removed exactly when its file no longer exists.
    EXPECT_EQ(!QFile::exists(entry), c.removed);
    EXPECT_TRUE(QFile::exists(keep));
}

// AnotherProgram names the program only as an argument, MissingTarget points at a path that does
// not exist, and NotADesktopFile has a .bak suffix. None of these may be deleted. The last lambda
// turns each row's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Entries, LoginItemsTest,
    ::testing::Values(LoginItemCase{"AbsoluteExec", "@PROGRAM@", "velmora.desktop", true},
                      LoginItemCase{"LocalBinSymlink", "@LINK@ --hidden", "velmora.desktop", true},
                      LoginItemCase{"QuotedPathWithSpaceAndFieldCode", "\"@SPACED@\" %u", "velmora.desktop", true},
                      LoginItemCase{"BareNameThroughPath", "velmora-web-extensions %U", "velmora.desktop", true},
                      LoginItemCase{"AnotherProgram", "@OTHER@ velmora-web-extensions", "velmora.desktop", false},
                      LoginItemCase{"AnotherProgramThroughPath", "other-program", "velmora.desktop", false},
                      LoginItemCase{"MissingTarget", "@MISSING@", "velmora.desktop", false},
                      LoginItemCase{"NotADesktopFile", "@PROGRAM@", "velmora.desktop.bak", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
