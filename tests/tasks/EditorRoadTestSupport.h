#pragma once

// Shared set-up of the tests that open documents as the program opens them for the user, on a virtual
// display: through the desktop's opener (xdg-open) below the launch keeper, with the default
// application a launcher script, the real gedit or the fake editor, and, where a case needs it, a
// window manager that lists the windows or gedit running already. Needs VELMORA_WITH_XVFB besides
// what DocumentTestSupport.h needs.

#include "DocumentTestSupport.h"

#include "DesktopTools.h"
#include "DesktopWindows.h"
#include "EditorEvidence.h"
#include "FileUtility.h"
#include "LaunchKeeper.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>

#include <csignal>
#include <sys/stat.h>

// How the desktop entry starts the editor.
enum class Launcher { Direct, ExecsTheEditor, StartsItAndExits };

struct LauncherCase {
    const char* name;
    Launcher launcher;
};

inline void PrintTo(const LauncherCase& launcher, std::ostream* out)
{
    *out << launcher.name;
}

// The processes below a keeper, deepest first.
inline QList<qint64> descendantsOf(qint64 root)
{
    const QList<Workspace::RunningApplication> running = Workspace::runningApplications();
    QList<qint64> found { root };
    for (qsizetype i = 0; i < found.size(); ++i)
        for (const Workspace::RunningApplication& process : running)
            if (process.parentPid == found.at(i) && !found.contains(process.pid))
                found.append(process.pid);
    found.removeFirst();
    std::reverse(found.begin(), found.end());
    return found;
}

// The processes recorded for the latest launch of the task in `folder`: its keeper first.
inline QList<qint64> recordedProcesses(const QString& folder)
{
    const QVariantList launches = PropertyList::read(folder + "/task.plist", nullptr).value_or(QVariant())
                                      .toMap().value("EditorLaunches").toList();
    if (launches.isEmpty())
        return {};
    const QVariantMap latest = launches.last().toMap();
    QList<qint64> pids { latest.value("Pid").toLongLong() };
    for (const QVariant& process : latest.value("Processes").toList())
        pids.append(process.toMap().value("Pid").toLongLong());
    return pids;
}

inline bool lives(qint64 pid)
{
    for (const Workspace::RunningApplication& process : Workspace::runningApplications())
        if (process.pid == pid)
            return !process.ended;
    return false;
}

// Waits until the launch recorded for the task in `folder` has ended (it handed the copy over).
inline bool waitLaunchEnded(const QString& folder, int timeoutMs = 30000)
{
    return TestSupport::waitUntil([&] {
        const QList<qint64> launch = recordedProcesses(folder);
        return !launch.isEmpty() && !lives(launch.first());
    }, timeoutMs);
}

// What is missing for the real gedit's road (gedit, the tools named, gedit's desktop entry); nothing
// when all is there.
inline std::optional<QString> whatGeditLacks(const QList<const char*>& tools)
{
    for (const char* tool : QList<const char*> { "gedit" } + tools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool) + QStringLiteral(" is not installed");
    const QStringList entries = QStandardPaths::locateAll(QStandardPaths::ApplicationsLocation,
                                                          QStringLiteral("org.gnome.gedit.desktop"));
    if (entries.isEmpty() && !QFileInfo::exists("/usr/share/applications/org.gnome.gedit.desktop"))
        return QStringLiteral("gedit has no desktop entry");
    return std::nullopt;
}

// A gedit that a failure left behind in this test's session goes with the test; gedits of other
// sessions are not ours.
inline void endGeditsOfThisSession()
{
    for (const Workspace::RunningApplication& process : Workspace::runningApplications())
        if (process.name == "gedit" && Workspace::isInOwnSession(process.pid))
            ::kill(pid_t(process.pid), SIGKILL);
}

// A session bus of the test's own for the desktop programs it starts: gedit is one instance per
// session bus, and the gedits of test programs running beside this one must not take each other's
// files. The programs started while it lives use it; the connections the test program has made
// already stay where they are.
class PrivateSessionBus {
public:
    PrivateSessionBus()
        : m_saved(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({ "--session", "--nofork", "--nopidfile", "--print-address" });
        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        m_daemon.start();
        if (!m_daemon.waitForStarted())
            return;
        TestSupport::waitUntil([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; },
                               30000);
        m_address = m_daemon.readLine().trimmed();
        if (!m_address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    }
    ~PrivateSessionBus()
    {
        if (m_saved.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_saved);
        endProcess(m_daemon);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isValid() const { return !m_address.isEmpty(); }

private:
    QByteArray m_saved;
    QByteArray m_address;
    QProcess m_daemon;
};

class EditorRoad : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            GTEST_SKIP() << "xdg-open is not installed";
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display (run under tests/support/with-xvfb)";
        // The program opens the copy through the desktop's opener, as it does for the user.
        Workspace::setOpener({});
        // A desktop that lists its windows (a window manager runs): the fake editor shows none, so
        // its launch tells when it is done.
        setDesktopWindowSource([] { return std::optional<QList<DesktopWindowSeen>>(QList<DesktopWindowSeen>()); });
    }
    void TearDown() override
    {
        // What a failure left behind: editors started by launchers, editors of another session.
        for (const QString& pidFile : std::as_const(m_pidFiles))
            if (const std::optional<qint64> pid = launcherProcess(pidFile))
                ::kill(pid_t(*pid), SIGKILL);
        for (const LaunchKeeper::Started& keeper : std::as_const(m_elsewhere))
            endEverythingBelow(keeper);
        DocumentTest::TearDown();
    }

    // A launcher script as the default application: `command` is the editor's command line, with
    // "$1" for the file.
    void installLauncher(Launcher launcher, const QByteArray& command, const QByteArray& first = {})
    {
        const QString pidFile = m_xdg.path() + "/editor.pid";
        m_pidFiles.append(pidFile);
        // The process that becomes the editor writes its pid and its start time.
        const QByteArray writePid = "echo $$ $(cut -d' ' -f22 /proc/$$/stat) > '" + QFile::encodeName(pidFile) + "'";
        QByteArray body = "#!/bin/sh\n" + first;
        if (launcher == Launcher::Direct) {
            // Becomes the editor at once.
            body += writePid + "\nexec " + command + "\n";
        } else if (launcher == Launcher::ExecsTheEditor) {
            // Takes its time, then becomes the editor.
            body += "sleep 1\n" + writePid + "\nexec " + command + "\n";
        } else {
            // Starts the editor in a session of its own and leaves at once.
            QByteArray inner = writePid + "; sleep 1; exec " + command;
            inner.replace("\"$1\"", "\"$0\"");
            body += "setsid -f sh -c '" + inner.replace('\'', "'\\''") + "' \"$1\"\nexit 0\n";
        }
        installLauncherScript(body);
    }
    // The process a launcher of installLauncher() wrote into `pidFile`, while that process lives: a
    // launcher that handed the copy on has ended, and the system may have given its number to a
    // process of another test since.
    static std::optional<qint64> launcherProcess(const QString& pidFile)
    {
        const QList<QByteArray> fields = TestSupport::readFile(pidFile).simplified().split(' ');
        const qint64 pid = fields.value(0).toLongLong();
        if (fields.size() != 2 || pid <= 0 || Workspace::processStartTime(pid) != fields.at(1).toLongLong())
            return std::nullopt;
        return pid;
    }
    // The script `body` as the default application, started with the file as its one argument.
    void installLauncherScript(const QByteArray& body)
    {
        const QString script = m_xdg.path() + "/bin/velmora-launcher";
        ASSERT_TRUE(TestSupport::writeFile(script, body));
        ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(TestSupport::writeFile(m_xdg.path() + "/data/applications/velmora-launcher.desktop",
            "[Desktop Entry]\nType=Application\nName=Launcher\nExec=" + QFile::encodeName(script) + " %f\n"));
        setDefaultApplication("velmora-launcher.desktop");
    }

    // Two named pipes the editor's standard input and output are redirected to; the test holds both
    // ends, so that neither side waits for the other to open them.
    FakeEditor::Attached editorPipes(QByteArray* redirections)
    {
        const QByteArray in = QFile::encodeName(m_xdg.path() + "/editor-in");
        const QByteArray out = QFile::encodeName(m_xdg.path() + "/editor-out");
        EXPECT_EQ(::mkfifo(in.constData(), 0600), 0);
        EXPECT_EQ(::mkfifo(out.constData(), 0600), 0);
        *redirections = " <'" + in + "' >'" + out + "'";
        return { ::open(in.constData(), O_RDWR | O_CLOEXEC), ::open(out.constData(), O_RDWR | O_CLOEXEC) };
    }

    // Starts `program` in another graphical session of the same user: a display and a session bus of
    // its own.
    std::optional<LaunchKeeper::Started> startInAnotherSession(const QStringList& command)
    {
        QStringList arguments { "-s", "-screen 0 800x600x24", "dbus-run-session", "--" };
        arguments += command;
        auto keeper = LaunchKeeper::start(QStringLiteral(VELMORA_WITH_XVFB), arguments);
        if (keeper)
            m_elsewhere.append(*keeper);
        return keeper;
    }
    static void endEverythingBelow(const LaunchKeeper::Started& keeper)
    {
        // A keeper that has ended has nothing below it; its number may be another process's by now.
        if (Workspace::processStartTime(keeper.keeperPid) != keeper.keeperStartTime)
            return;
        for (const qint64 pid : descendantsOf(keeper.keeperPid))
            ::kill(pid_t(pid), SIGTERM);
        if (!TestSupport::waitUntil([&] { return descendantsOf(keeper.keeperPid).isEmpty(); }, 10000))
            for (const qint64 pid : descendantsOf(keeper.keeperPid))
                ::kill(pid_t(pid), SIGKILL);
    }

    // The site, in a configuration folder that the program's document side, a process of its own
    // (DocumentChild), reads as well; the arguments that start that side (without a document), which
    // opens documents as the program does: through the desktop's opener below the launch keeper.
    QStringList documentSideArguments()
    {
        EXPECT_TRUE(m_configuration.isValid());
        store = &TestConfigurationStore::install(m_configuration.path());
        addSite();
        return { "--desktop-opener", m_support.path(), m_configuration.path(), server.serviceUrl() };
    }

    // The only task folder in the support folder, once there is one; empty when there is none.
    QString onlyTaskFolder(int timeoutMs = 15000) const
    {
        QStringList folders;
        TestSupport::waitUntil([&] {
            folders = QDir(m_support.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            return folders.size() == 1;
        }, timeoutMs);
        return folders.size() == 1 ? m_support.path() + "/" + folders.first() : QString();
    }

    QStringList m_pidFiles;
    QList<LaunchKeeper::Started> m_elsewhere;
    // A configuration folder that a program of its own reads as well.
    QTemporaryDir m_configuration;
};

// ---- How the program tells that the editor is done, on the desktop's road ----

// The fake editor behind a launcher (in `mode`), talked to through pipes; `launcher` as in
// installLauncher().
class EditorOfALaunch : public EditorRoad {
protected:
    std::unique_ptr<FakeEditor> installEditor(Launcher launcher, const QByteArray& mode)
    {
        QByteArray redirections;
        const FakeEditor::Attached ends = editorPipes(&redirections);
        installLauncher(launcher, "'" + QFile::encodeName(editorProgram) + "' \"$1\" 0 " + mode + redirections);
        return std::make_unique<FakeEditor>(ends);
    }
    qint64 editorPid() const
    {
        return TestSupport::readFile(m_xdg.path() + "/editor.pid").simplified().split(' ').value(0).toLongLong();
    }
    // The editor processes of this test that run.
    int editorsRunning() const
    {
        const QString program = QFileInfo(editorProgram).canonicalFilePath();
        int count = 0;
        for (const Workspace::RunningApplication& process : Workspace::runningApplications())
            if (process.executable == program && !process.ended)
                ++count;
        return count;
    }
};

// ---- The real gedit ----

// The real gedit, with the desktop's own windows; the gedits the test starts get a session bus of
// the test's own. Skipped where gedit or one of the tools the road needs is missing.
class GeditRoad : public EditorRoad {
protected:
    void SetUp() override
    {
        EditorRoad::SetUp();
        if (IsSkipped())
            return;
        // What the desktop tells of its windows.
        setDesktopWindowSource({});
        if (const std::optional<QString> missing = whatGeditLacks(toolsNeeded()))
            GTEST_SKIP() << missing->toStdString() << ": the real-editor road is not tried here";
        m_bus.emplace();
        ASSERT_TRUE(m_bus->isValid()) << "no session bus for the test's gedits";
    }
    void TearDown() override
    {
        endGeditsOfThisSession();
        EditorRoad::TearDown();
        m_bus.reset();
    }
    // The programs the road needs besides gedit.
    virtual QList<const char*> toolsNeeded() const = 0;

    std::optional<PrivateSessionBus> m_bus;
};

// gedit on a virtual X display, the default application of the documents as `GetParam().launcher`
// says.
class RealGedit : public GeditRoad, public testing::WithParamInterface<LauncherCase> {
protected:
    void SetUp() override
    {
        GeditRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QByteArray gedit = QFile::encodeName(QStandardPaths::findExecutable("gedit"));
        if (GetParam().launcher == Launcher::Direct)
            setDefaultApplication("org.gnome.gedit.desktop");
        else
            installLauncher(GetParam().launcher, "'" + gedit + "' \"$1\"");
        putDocument(kDocumentId, QStringLiteral("Notes.txt"), "first line\n");
    }
    void TearDown() override
    {
        endProcess(m_gedit);
        // A test that failed because its display went away says so.
        if (HasFailure() && !xdotool({ "getdisplaygeometry" }))
            ADD_FAILURE() << "the virtual display " << qgetenv("DISPLAY").constData() << " went away during the test";
        GeditRoad::TearDown();
    }
    QList<const char*> toolsNeeded() const override { return { "xdotool", "Xvfb", "dbus-run-session", "dbus-daemon" }; }

    // Waits for a shown window whose title contains `name`; the first such window.
    static bool waitForWindow(const QString& name, QByteArray* window = nullptr)
    {
        QByteArray found;
        if (!TestSupport::waitUntil([&] {
                return xdotool({ "search", "--onlyvisible", "--name", name }, &found) && !found.isEmpty();
            }, 60000))
            return false;
        if (window)
            *window = found.split('\n').first();
        return true;
    }
    // gedit, started by the test with another file before the document is opened, shows it: m_gedit.
    testing::AssertionResult startGeditWithAnotherFile()
    {
        const QString other = m_xdg.path() + "/Other.txt";
        if (!TestSupport::writeFile(other, "another file\n")
            || !startQuietly(m_gedit, QStandardPaths::findExecutable(QStringLiteral("gedit")), { other }))
            return testing::AssertionFailure() << "gedit did not start";
        if (!waitForWindow("Other.txt"))
            return testing::AssertionFailure() << "gedit showed no window";
        return testing::AssertionSuccess();
    }
    // The user types `text` at the end of gedit's `window`, focused without a window manager's help,
    // and saves; whether the save reached the server.
    testing::AssertionResult typeAndSaveInGedit(const QByteArray& window, const QString& text)
    {
        if (!xdotool({ "windowfocus", "--sync", QString::fromLatin1(window) }) || !xdotool({ "key", "--delay", "50", "ctrl+End" })
            || !xdotool({ "type", "--delay", "30", text }) || !xdotool({ "key", "ctrl+s" }))
            return testing::AssertionFailure() << "gedit did not take the keys";
        if (!TestSupport::waitUntil([&] { return serverContent().contains(text.toUtf8()); }, 30000))
            return testing::AssertionFailure() << "the save was not uploaded";
        return testing::AssertionSuccess();
    }
    static bool geditElsewhereRuns()
    {
        for (const Workspace::RunningApplication& process : Workspace::runningApplications())
            if (process.name == "gedit" && !process.ended && !Workspace::isInOwnSession(process.pid))
                return true;
        return false;
    }

    // gedit running with another file, where the test started it (startGeditWithAnotherFile()).
    QProcess m_gedit;
};

// ---- The real gedit on a desktop with a window manager ----

// gedit as RealGedit has it, and a window manager (openbox) that lists the user's windows.
class GeditOnADesktop : public RealGedit {
protected:
    void SetUp() override
    {
        RealGedit::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!WindowManager::installed())
            GTEST_SKIP() << "openbox is not installed: no window manager lists the windows here";
        const std::optional<QString> failure = m_windowManager.start();
        ASSERT_FALSE(failure) << failure.value_or(QString()).toStdString();
    }
    void TearDown() override
    {
        m_windowManager.stop();
        RealGedit::TearDown();
    }

    // The program's document side, a process of its own, started on the document (Notes.txt), and
    // gedit's window for the copy; a side whose copy gedit did not show has no window.
    struct DocumentSide {
        QStringList arguments;
        std::unique_ptr<DocumentChild> program;
        QString folder;
        QString id;
        QString copy;
        QByteArray window;
    };
    DocumentSide startDocumentSide()
    {
        DocumentSide side;
        side.arguments = documentSideArguments();
        side.program = std::make_unique<DocumentChild>(side.arguments + QStringList { "42" });
        side.folder = onlyTaskFolder(30000);
        EXPECT_FALSE(side.folder.isEmpty());
        side.id = QFileInfo(side.folder).fileName();
        side.copy = side.folder + "/Notes.txt";
        if (!side.folder.isEmpty()) {
            EXPECT_TRUE(waitForWindow("Notes.txt", &side.window)) << "gedit showed no window for the copy";
        }
        return side;
    }

    WindowManager m_windowManager;
};

// gedit runs with another file when the document is opened: the launcher's gedit hands the copy to
// the running one, which shows it in a tab of its window, and exits.
class GeditRunsAlready : public GeditOnADesktop {
protected:
    void SetUp() override
    {
        GeditOnADesktop::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setSiteSetting("AskForCheckin", true);
        ASSERT_TRUE(startGeditWithAnotherFile());
    }

    // Whether the desktop lists a window of the running gedit whose title names `name`.
    bool desktopShowsInGedit(const QString& name) const { return desktopListsWindow(m_gedit.processId(), name, true); }
};
