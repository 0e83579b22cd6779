// A document edited in the real gedit on a virtual display: opened through xdg-open as the program
// opens it, typed into, saved and quit; the save reaches the CRM server and quitting gedit checks the
// document in. Skips, saying why, where gedit, xdotool or a display is missing.
#include "DocumentTestSupport.h"

#include <QSet>
#include <QStandardPaths>

#include <csignal>

namespace {

class RealGedit : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        for (const char* tool : { "gedit", "xdotool", "xdg-open" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed: the real-editor road is not tried here";
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        const QStringList entries = QStandardPaths::locateAll(QStandardPaths::ApplicationsLocation,
                                                              QStringLiteral("org.gnome.gedit.desktop"));
        if (entries.isEmpty() && !QFileInfo::exists("/usr/share/applications/org.gnome.gedit.desktop"))
            GTEST_SKIP() << "gedit has no desktop entry";
        setDefaultApplication("org.gnome.gedit.desktop");
        // The program opens the copy through the desktop's opener, as it does for the user.
        Workspace::setOpener({});
        putDocument(kDocumentId, QStringLiteral("Notes.txt"), "first line\n");
    }
    void TearDown() override
    {
        // gedit is quit by the test; one that a failure left behind, started after the test began,
        // goes with the test.
        for (const Workspace::RunningApplication& process : Workspace::runningApplications())
            if (process.name == "gedit" && !m_geditsBefore.contains(process.pid))
                ::kill(pid_t(process.pid), SIGKILL);
        DocumentTest::TearDown();
    }
    static QSet<qint64> runningGedits()
    {
        QSet<qint64> pids;
        for (const Workspace::RunningApplication& process : Workspace::runningApplications())
            if (process.name == "gedit")
                pids.insert(process.pid);
        return pids;
    }
    QSet<qint64> m_geditsBefore = runningGedits();
    static bool xdotool(const QStringList& arguments, QByteArray* output = nullptr)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
            return false;
        if (output)
            *output = tool.readAllStandardOutput().trimmed();
        return true;
    }
};

TEST_F(RealGedit, TypeSaveQuitUploadsAndChecksIn)
{
    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing; }, 20000));
    QByteArray window;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return xdotool({ "search", "--onlyvisible", "--name", "Notes.txt" }, &window) && !window.isEmpty();
    }, 60000)) << "gedit showed no window for the copy";
    window = window.split('\n').first();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 20000));

    ASSERT_TRUE(xdotool({ "windowfocus", "--sync", QString::fromLatin1(window) }));
    ASSERT_TRUE(xdotool({ "key", "--delay", "50", "ctrl+End" }));
    ASSERT_TRUE(xdotool({ "type", "--delay", "30", "typed in gedit" }));
    ASSERT_TRUE(xdotool({ "key", "ctrl+s" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent().contains("typed in gedit"); }, 30000))
        << "the save was not uploaded";
    TestSupport::waitUntil([] { return false; }, 4 * TADocumentTask::observerIntervalMs());
    EXPECT_TRUE(registered(task)) << "gedit still runs";
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    ASSERT_TRUE(xdotool({ "key", "ctrl+q" }));
    ASSERT_TRUE(waitGone(task, 60000));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_TRUE(serverContent().contains("first line")) << serverContent().toStdString();
}

} // namespace
