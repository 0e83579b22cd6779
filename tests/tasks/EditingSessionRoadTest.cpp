// The document side driven as a user drives it, with real and fake editors on a virtual desktop:
// when is the editing of a downloaded document over, and what happens then. An end counts as certain
// only when the document's own editor was seen to end (a process of the launch seen editing: its own
// window named the copy, it held the copy, or it ran the application's own program where none ran
// before; the instance the copy was handed to; a process that held the copy), never from what is
// absent (an empty list of windows, a window that does not name the file, a launch that ended) and
// never from what any program can do: a window titled by the copy's path keeps the document open while
// its process lives, and its end is no end of the editor's; a launch's lifetime, however long, is no
// proof that it was the editor. A hold at the open is a read: the editor that read the copy keeps it
// open while it runs. A window whose title names only the file's name, not the copy's folder, and
// whose process is not tied to the copy counts for nothing, either way. Where the program cannot
// tell, it asks once, whatever the site's setting, and keeps the copy; after "No" it watches on and
// asks no more until it has seen something new of the editor end. "No" after a certain end ends the
// editing here without giving the document back.
//
// The Wayland cases (GeditOnWayland) run in a headless GNOME-like session (tests/support/with-wayland),
// the others on a virtual X display (tests/support/with-xvfb), most of them with a window manager
// (openbox) that lists the windows. Skips, saying why, where a tool is missing.
#include "EditorRoadTestSupport.h"

#include <QProcessEnvironment>
#include <QSysInfo>
#include <QUrl>

namespace {

// "Many probes": long after anything of the editor that the task looks at could have changed.
constexpr int kManyProbes = 15;

// Starts the fake browser, a window titled `title`, and waits until the desktop lists it.
testing::AssertionResult startBrowser(QProcess& browser, const QString& title)
{
    browser.setProgram(QStringLiteral(VELMORA_FAKE_BROWSER));
    browser.setArguments({ title });
    browser.start();
    if (!browser.waitForReadyRead(30000) || browser.readLine().trimmed() != "shown")
        return testing::AssertionFailure() << "the browser showed no window";
    if (!TestSupport::waitUntil([&] { return desktopListsWindow(browser.processId(), title); }, 30000))
        return testing::AssertionFailure() << "the desktop does not list the browser's window";
    return testing::AssertionSuccess();
}

// Gives the fake browser's window a new title (a tab that loads another page, a terminal that runs
// another command) and waits until the desktop lists it so.
testing::AssertionResult retitleBrowser(QProcess& browser, const QString& title)
{
    browser.write("title " + title.toUtf8() + "\n");
    if (!TestSupport::waitUntil([&] { return browser.canReadLine() || browser.state() == QProcess::NotRunning; }, 30000)
        || browser.readLine().trimmed() != "titled")
        return testing::AssertionFailure() << "the browser did not take the title";
    if (!TestSupport::waitUntil([&] { return desktopListsWindow(browser.processId(), title); }, 30000))
        return testing::AssertionFailure() << "the desktop does not list the browser's new title";
    return testing::AssertionSuccess();
}

// ---- gedit, natively on Wayland ----

// How the desktop entry starts gedit: it becomes gedit, or starts it and leaves; none: gedit's own
// entry (GeditOnWaylandOpensALargeDocument).
struct WaylandLauncher {
    const char* name;
    const char* script;
};

void PrintTo(const WaylandLauncher& launcher, std::ostream* out)
{
    *out << launcher.name;
}

// gedit runs natively on Wayland (no X window the desktop could list) and is started through a
// launcher, the default application of text files. A session bus of the test's own keeps gedit to
// one instance per test.
class GeditOnWayland : public GeditRoad, public testing::WithParamInterface<WaylandLauncher> {
protected:
    void SetUp() override
    {
        GeditRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "no Wayland session (run under tests/support/with-wayland)";
        // The compositor manages the X windows (Xwayland) and lists those, never the Wayland ones.
        ASSERT_TRUE(TestSupport::waitUntil([] { return DesktopWindows::list().has_value(); }, 30000))
            << "the session's compositor lists no X windows: not a GNOME-like session";
        if (GetParam().script)
            installLauncherScript(QByteArray("#!/bin/sh\nexport GDK_BACKEND=wayland\n") + GetParam().script);
    }
    void TearDown() override
    {
        endProcess(m_gedit);
        GeditRoad::TearDown();
    }
    QList<const char*> toolsNeeded() const override { return { "gdbus", "dbus-daemon" }; }

    // Starts gedit on `path` as the user does, natively on Wayland.
    static bool startGedit(QProcess& gedit, const QString& path)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        gedit.setProcessEnvironment(environment);
        return startQuietly(gedit, QStandardPaths::findExecutable(QStringLiteral("gedit")), { path });
    }
    // Whether gedit has shown the file: it lists the files it loaded among the recent ones.
    static bool geditShowed(const QString& path)
    {
        const QByteArray recent = TestSupport::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/recently-used.xbel");
        return recent.contains(QUrl::fromLocalFile(path).toEncoded());
    }
    // Quits gedit as its menu's Quit does.
    static bool quitGedit()
    {
        return runTool(QStringLiteral("gdbus"), { "call", "--session", "--dest", "org.gnome.gedit", "--object-path",
                                                  "/org/gnome/gedit", "--method", "org.gtk.Actions.Activate", "quit",
                                                  "[]", "{}" });
    }
    // The user goes on editing for `count` probes, answering No to the check-in question whenever it
    // comes, and for `count` probes after the answer. Stops early when the task ends, its copy goes
    // or the question comes a second time; false when the probes did not come in time.
    bool editOnAnsweringNo(const std::shared_ptr<TADocumentTask>& task, int count)
    {
        int answered = 0;
        int until = task->probesDone() + count;
        return TestSupport::waitUntil([&] {
            if (asked(task) > answered) {
                if (asked(task) > 1)
                    return true;
                answerCheckinQuestion(task, false);
                answered = asked(task);
                until = task->probesDone() + count;
            }
            return task->probesDone() >= until || !registered(task) || !QFileInfo::exists(task->filePath());
        }, 300000);
    }
    // The gedit processes of this session.
    static QList<qint64> gedits()
    {
        QList<qint64> found;
        for (const Workspace::RunningApplication& process : Workspace::runningApplications())
            if (process.name == "gedit" && !process.ended && Workspace::isInOwnSession(process.pid))
                found.append(process.pid);
        return found;
    }
    // Whether the desktop lists an X window of one of `processes`.
    static bool anyListedWindowOf(const QList<qint64>& processes)
    {
        return std::any_of(processes.cbegin(), processes.cend(),
                           [](qint64 pid) { return desktopListsWindow(pid, QString(), true); });
    }

    // The gedit the user runs already, when a case starts one.
    QProcess m_gedit;
};

TEST_P(GeditOnWayland, ADocumentHandedToTheRunningGeditStaysAndIsAskedAboutAtMostOnce)
{
    putDocument(kDocumentId, QStringLiteral("Notes.txt"), "first line\n");
    const QString other = m_xdg.path() + "/Other.txt";
    ASSERT_TRUE(TestSupport::writeFile(other, "another file\n"));
    ASSERT_TRUE(startGedit(m_gedit, other));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return geditShowed(other); }, 60000)) << "gedit showed nothing";

    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing; }, 30000));
    ASSERT_TRUE(waitLaunchEnded(task->taskPath(), 60000)) << "the launch did not end after handing the copy over";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return geditShowed(task->filePath()) || !registered(task); }, 60000))
        << "the running gedit did not show the copy";
    EXPECT_FALSE(anyListedWindowOf(gedits())) << "gedit runs on X here, not natively on Wayland";

    // The user edits for a while, long after the hand-over. The program cannot see gedit: it may ask
    // once whether the editing is done; the user is still editing.
    ASSERT_TRUE(editOnAnsweringNo(task, 2 * kManyProbes));
    ASSERT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed while gedit shows it";
    ASSERT_TRUE(registered(task)) << "the task ended while gedit shows the copy";
    EXPECT_LE(asked(task), 1) << "asked again after No, with nothing new seen of gedit";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in while gedit shows the copy";

    // The user saves in gedit (xdotool cannot type into a Wayland window: the file is written as the
    // save writes it).
    const QByteArray saved = "first line\nsaved in gedit\n";
    QFile copy(task->filePath());
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(copy.write(saved), saved.size());
    copy.close();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == saved; }, 30000)) << "the save was not uploaded";
    EXPECT_TRUE(registered(task));
    EXPECT_EQ(callCount("CheckinDocument"), 0);
}

INSTANTIATE_TEST_SUITE_P(Launchers, GeditOnWayland,
                         testing::Values(WaylandLauncher { "ExecsGedit", "exec gedit \"$@\"\n" },
                                         WaylandLauncher { "StartsGeditAndExits", "gedit \"$@\" &\nexit 0\n" }),
                         [](const auto& info) { return std::string(info.param.name); });

// gedit started by the open for a large document, natively on Wayland: through its own desktop entry
// (the program starts gedit itself) or a launcher.
class GeditOnWaylandOpensALargeDocument : public GeditOnWayland {
protected:
    void SetUp() override
    {
        GeditOnWayland::SetUp();
        if (IsSkipped() || HasFatalFailure() || GetParam().script)
            return;
        // gedit's own entry starts gedit with the program's environment.
        m_backend = qgetenv("GDK_BACKEND");
        qputenv("GDK_BACKEND", "wayland");
        setDefaultApplication("org.gnome.gedit.desktop");
    }
    void TearDown() override
    {
        if (m_backend) {
            if (m_backend->isNull())
                qunsetenv("GDK_BACKEND");
            else
                qputenv("GDK_BACKEND", *m_backend);
        }
        GeditOnWayland::TearDown();
    }

    // The program's own setting, while the test replaces it.
    std::optional<QByteArray> m_backend;
};

// gedit holds a large copy for tens of seconds while it reads it (its offset moving on), lets go and
// shows it: a read, not an editor that keeps the file open. The document stays open while gedit runs,
// nothing is asked for the minute the user reads it, and gedit's quit ends it.
TEST_P(GeditOnWaylandOpensALargeDocument, NothingIsAskedWhileGeditShowsItAndItsQuitEndsIt)
{
    // Large enough that gedit takes a while to read it (plain text: no commas, which make it CSV).
    QByteArray large;
    for (int line = 0; large.size() < 20 * 1024 * 1024; ++line)
        large += "line " + QByteArray::number(line) + " of a long document that takes gedit a while to read\n";
    putDocument(kDocumentId, QStringLiteral("Notes.txt"), large);

    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing; }, 120000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return geditShowed(task->filePath()) || !registered(task); }, 180000))
        << "gedit did not show the copy";
    ASSERT_FALSE(gedits().isEmpty()) << "gedit did not start for the copy";
    ASSERT_TRUE(registered(task)) << "the task ended while gedit shows the copy";
    ASSERT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed while gedit shows it";
    const QList<qint64> launch = recordedProcesses(task->taskPath());
    ASSERT_FALSE(launch.isEmpty());
    ASSERT_TRUE(lives(launch.first())) << "gedit did not run below the launch";
    EXPECT_FALSE(anyListedWindowOf(gedits())) << "gedit runs on X here, not natively on Wayland";

    // The user reads the document for a minute: gedit shows it, nothing is asked. The looks at the
    // editor come one interval apart at least, so that many of them span the minute.
    const int probes = task->probesDone() + 60000 / TADocumentTask::observerIntervalMs() + 1;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return task->probesDone() >= probes || asked(task) > 0 || !registered(task)
            || !QFileInfo::exists(task->filePath());
    }, 600000));
    EXPECT_EQ(asked(task), 0) << "asked while gedit shows the copy";
    ASSERT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed while gedit runs";
    ASSERT_TRUE(registered(task)) << "the task ended while gedit runs";
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_FALSE(task->editorKeepsTheCopy()) << "gedit's read was taken for a hold that keeps the file open";

    // Started by its own entry, gedit ran its own program where no gedit ran before: it is the editor,
    // and so is one whose read a look caught. Only through a launcher, with its read missed (a busy
    // machine), its quit ends the document with the notice.
    if (!GetParam().script) {
        ASSERT_TRUE(waitEditorKnown(task));
    }
    const bool seenToEnd = task->editorProcessKnown();
    ASSERT_TRUE(quitGedit()) << "gedit did not take its Quit";
    if (!seenToEnd) {
        ASSERT_TRUE(waitAsked(task, 1, 120000)) << "nothing was said when gedit quit";
        answerCheckinQuestion(task, true);
    }
    ASSERT_TRUE(waitGone(task, 120000)) << "the task did not end when gedit quit";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(asked(task), seenToEnd ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Launchers, GeditOnWaylandOpensALargeDocument,
                         testing::Values(WaylandLauncher { "DesktopEntry", nullptr },
                                         WaylandLauncher { "ExecsGedit", "exec gedit \"$@\"\n" },
                                         WaylandLauncher { "StartsGeditAndExits", "gedit \"$@\" &\nexit 0\n" }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A single-instance editor whose window never names the file ----

// The fake editor runs already, one instance per user, in `mode` (FakeEditor.cpp) with another file;
// the default application is a launcher that hands the copy to it. A window manager lists the windows.
class RunningEditorInstance : public EditorOfALaunch {
protected:
    void startInstance(const QString& mode)
    {
        m_mode = mode;
        if (!WindowManager::installed())
            GTEST_SKIP() << "openbox is not installed: no window manager lists the windows here";
        setDesktopWindowSource({});
        const std::optional<QString> failure = m_windowManager.start();
        ASSERT_FALSE(failure) << failure.value_or(QString()).toStdString();

        const QString scratch = m_xdg.path() + "/scratch.txt";
        ASSERT_TRUE(TestSupport::writeFile(scratch, "scratch"));
        m_running = std::make_unique<FakeEditor>(editorProgram, scratch, 0, mode, socket());
        ASSERT_TRUE(m_running->waitOpen());
        installHandOver();
    }
    // The launcher that hands the copy to the running instance: after `first` (shell lines), at once.
    void installHandOver(const QByteArray& first = {})
    {
        installLauncher(Launcher::Direct, "'" + QFile::encodeName(editorProgram) + "' \"$1\" 0 " + m_mode.toUtf8() + " '"
                            + QFile::encodeName(socket()) + "'", first);
    }
    QString socket() const { return m_xdg.path() + "/editor-instance"; }
    // Looked at many times after: the document stays, its copy kept for the running editor it was
    // handed to, nothing checked in.
    void keptForTheRunningEditor(const std::shared_ptr<TADocumentTask>& task)
    {
        const int bound = task->probesDone() + kManyProbes;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return task->probesDone() >= bound || !registered(task); }, 120000));
        ASSERT_TRUE(registered(task)) << "the document ended while the running editor has it";
        ASSERT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed under the editor";
        EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in while the editor has the copy";
    }
    // The running editor saves the copy: the save reaches the server.
    void runningEditorSaves()
    {
        ASSERT_EQ(m_running->command("inplace version 2"), "ok");
        ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 30000))
            << "the editor's save was not uploaded";
    }
    void TearDown() override
    {
        m_running.reset();
        m_windowManager.stop();
        EditorOfALaunch::TearDown();
    }

    QString m_mode;
    WindowManager m_windowManager;
    std::unique_ptr<FakeEditor> m_running;
};

// Like emacs behind "emacsclient -n", or VS Code behind "code": the running editor's window is titled
// "emacs@HOST" whatever it shows; the launcher hands the copy to it and ends at once.
class SingleInstanceEditor : public RunningEditorInstance {
protected:
    void SetUp() override
    {
        EditorOfALaunch::SetUp();
        if (IsSkipped())
            return;
        startInstance(QStringLiteral("single"));
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString title = QStringLiteral("emacs@") + QSysInfo::machineHostName();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return desktopListsWindow(m_running->pid(), title); }, 30000))
            << "the desktop does not list the editor's window";
    }
};

struct QuestionSetting {
    const char* name;
    bool askForCheckin;
};

void PrintTo(const QuestionSetting& setting, std::ostream* out)
{
    *out << setting.name;
}

class SingleInstanceEditorWhateverTheSetting : public SingleInstanceEditor,
                                               public testing::WithParamInterface<QuestionSetting> {};

TEST_P(SingleInstanceEditorWhateverTheSetting, TheCopyStaysAndTheUserIsAskedOnce)
{
    setSiteSetting("AskForCheckin", GetParam().askForCheckin);
    const auto task = command();
    ASSERT_TRUE(m_running->waitOpen(30000)) << "the running editor did not take the copy";
    ASSERT_TRUE(waitLaunchEnded(task->taskPath())) << "the launcher did not end after handing the copy over";

    // Nothing seen tells whether the editor still shows the copy: the user is asked, once.
    const int bound = task->probesDone() + 2 * kManyProbes;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return asked(task) >= 1 || task->probesDone() >= bound || !registered(task);
    }, 120000));
    ASSERT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed while the editor may show it";
    ASSERT_TRUE(registered(task)) << "the task ended while the editor may show the copy";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in while the editor may show the copy";
    ASSERT_EQ(asked(task), 1) << "not asked whether the editing is done";

    // Still editing: nothing new is seen of the editor, so nothing is asked again.
    answerCheckinQuestion(task, false);
    const int afterTheAnswer = task->probesDone() + kManyProbes;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return task->probesDone() >= afterTheAnswer || asked(task) > 1 || !registered(task);
    }, 120000));
    EXPECT_EQ(asked(task), 1) << "asked again after No, with nothing new seen of the editor";
    ASSERT_TRUE(registered(task));
    ASSERT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    ASSERT_EQ(m_running->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 30000))
        << "the save was not uploaded";
}

INSTANTIATE_TEST_SUITE_P(Settings, SingleInstanceEditorWhateverTheSetting,
                         testing::Values(QuestionSetting { "WithoutTheQuestion", false },
                                         QuestionSetting { "WithTheQuestion", true }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceEditor, AQuestionUpWhenTheProgramIsKilledIsAskedAgainAtItsStart)
{
    const QStringList arguments = documentSideArguments();
    setSiteSetting("AskForCheckin", true);
    auto program = std::make_unique<DocumentChild>(arguments + QStringList { "42" });
    ASSERT_TRUE(m_running->waitOpen(30000)) << "the running editor did not take the copy";
    const QString folder = onlyTaskFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString id = QFileInfo(folder).fileName();
    const QString copy = folder + "/Offer.docx";
    ASSERT_TRUE(waitLaunchEnded(folder)) << "the launcher did not end after handing the copy over";
    ASSERT_TRUE(program->waitFor("ASK " + id, 120000)) << "not asked whether the editing is done";
    ASSERT_TRUE(QFileInfo::exists(copy));

    // Killed while the question is up, and started again.
    program->kill();
    program = std::make_unique<DocumentChild>(arguments);
    ASSERT_TRUE(program->waitFor("STARTED", 30000));
    ASSERT_TRUE(program->waitFor("ASK " + id, 60000)) << "the open question was not asked again";
    EXPECT_TRUE(QFileInfo::exists(copy)) << "the copy was removed at the start";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in at the start";

    ASSERT_TRUE(program->send("answer " + id.toUtf8() + " no"));
    const bool watched = program->waitForProbes(id, kManyProbes, 60000, [&] { return program->count("ASK ") > 1; });
    EXPECT_EQ(program->count("ASK "), 1) << "asked again after No, with nothing new seen of the editor";
    ASSERT_TRUE(watched) << "the task is not watched after No";
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(callCount("CheckinDocument"), 0);
}

// The notice's Done editing is written before anything else happens: killed while the CRM still works
// on the check-in, the program completes that end at its next start. Nothing is asked again, the
// server's check-in is not repeated, and the editor's next save goes nowhere near the document.
TEST_F(SingleInstanceEditor, AKillDuringTheCheckInOfTheNoticesDoneEditingCompletesTheEndAtTheStart)
{
    const QStringList arguments = documentSideArguments();
    auto program = std::make_unique<DocumentChild>(arguments + QStringList { "42" });
    ASSERT_TRUE(m_running->waitOpen(30000)) << "the running editor did not take the copy";
    const QString folder = onlyTaskFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString id = QFileInfo(folder).fileName();
    ASSERT_TRUE(waitLaunchEnded(folder)) << "the launcher did not end after handing the copy over";
    ASSERT_TRUE(program->waitFor("ASK " + id, 120000)) << "the notice did not come";

    // The CRM takes its time over the check-in; the program is killed meanwhile.
    Gate checkIn;
    checkIn.install(server, "CheckinDocument", 1);
    ASSERT_TRUE(program->send("answer " + id.toUtf8() + " yes"));
    ASSERT_TRUE(checkIn.waitEntered()) << "the Done editing did not reach the server";
    program->kill();
    checkIn.open();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return server.model().documents.value(kDocumentId).checkoutStatus == "NotCheckedOut";
    })) << "the server did not finish its check-in";

    program = std::make_unique<DocumentChild>(arguments);
    ASSERT_TRUE(program->waitFor("STARTED", 30000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !QFileInfo::exists(folder); }, 60000))
        << "the end decided before the kill was not completed";
    EXPECT_FALSE(program->probesDone(id).has_value()) << "the document is still watched";
    EXPECT_EQ(program->count("ASK "), 0) << "asked again after the user's Done editing";
    EXPECT_EQ(program->count("RESUME "), 0);
    EXPECT_EQ(callCount("CheckinDocument"), 1) << "the check-in the server made was repeated";

    // The editor saves later: nothing reaches the document the user gave back.
    m_running->command("inplace version 2");
    EXPECT_FALSE(program->probesDone(id).has_value());
    EXPECT_EQ(uploads(), 0);
    EXPECT_EQ(serverContent(), "version 1");
}

// A viewer of a file of the same name comes and goes while the editor the program cannot see has the
// copy: its window's title names the file, nothing ties it to the copy. It neither keeps the document
// nor ends it: the copy stays for the editor's next save.
TEST_F(SingleInstanceEditor, AViewerNamingTheFileThatComesAndGoesEndsNothing)
{
    setSiteSetting("AskForCheckin", false);
    const auto task = command();
    ASSERT_TRUE(m_running->waitOpen(30000)) << "the running editor did not take the copy";
    ASSERT_TRUE(waitLaunchEnded(task->taskPath())) << "the launcher did not end after handing the copy over";

    const QString title = QStringLiteral("Offer.docx - Viewer");
    QProcess viewer;
    ASSERT_TRUE(startBrowser(viewer, title));
    ASSERT_TRUE(waitForProbes(task, 4));
    viewer.write("close\n");
    ASSERT_TRUE(viewer.waitForFinished(30000)) << "the viewer did not quit";

    keptForTheRunningEditor(task);
    runningEditorSaves();
}

// ---- Windows of other programs, titled by the copy, while it is handed to the editor unseen ----

// A window's title that names the copy with its folder: "%1" stands for the copy's path, "%2" for its
// folder's, "%3" for the end of its folder's name (a path shortened in the middle). The window comes
// up for the copy, or was up before the open under another title and takes this one.
struct TitleShape {
    const char* name;
    const char* title;
    bool upBeforeTheOpen = false;
};

void PrintTo(const TitleShape& shape, std::ostream* out)
{
    *out << shape.name;
}

class TitledWindowDuringAHandOver : public SingleInstanceEditor, public testing::WithParamInterface<TitleShape> {};

// While the launcher hands the copy to the editor the program cannot see, a window of another program
// titled by the copy comes and goes: a terminal running `tail -f` on it, a window titled as gedit
// titles its own. Any program can set such a title: it keeps the document open while its process
// lives, and its end is no end of the editor's. The copy stays for the editor's next save, nothing is
// checked in, and the program, which cannot tell, says so once; Done editing gives the document back.
TEST_P(TitledWindowDuringAHandOver, ItsEndEndsNothingAndTheNoticeDecides)
{
    setSiteSetting("AskForCheckin", false);
    // The launcher hands the copy over once the window is up.
    const QString go = m_xdg.path() + "/hand-over";
    installHandOver("while [ ! -e '" + QFile::encodeName(go) + "' ]; do sleep 0.1; done\n");
    QProcess window;
    if (GetParam().upBeforeTheOpen) {
        ASSERT_TRUE(startBrowser(window, QStringLiteral("user@host: ~")));
    }
    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFileInfo::exists(task->filePath()); }, 60000)) << "no copy";
    const QString folderName = QFileInfo(task->taskPath()).fileName();
    const QString title = QString::fromUtf8(GetParam().title)
                              .replace("%1", task->filePath())
                              .replace("%2", task->taskPath())
                              .replace("%3", folderName.right(folderName.size() / 2));
    if (GetParam().upBeforeTheOpen) {
        ASSERT_TRUE(retitleBrowser(window, title));
    } else {
        ASSERT_TRUE(startBrowser(window, title));
    }
    ASSERT_TRUE(waitForProbes(task, 2));
    ASSERT_TRUE(TestSupport::writeFile(go, ""));
    ASSERT_TRUE(m_running->waitOpen(30000)) << "the running editor did not take the copy";
    ASSERT_TRUE(waitLaunchEnded(task->taskPath())) << "the launcher did not end after handing the copy over";
    ASSERT_TRUE(waitForProbes(task, 4));
    ASSERT_TRUE(registered(task)) << "the task ended while a window names the copy";
    EXPECT_EQ(asked(task), 0) << "asked while a window names the copy";

    // The window's program quits.
    window.write("close\n");
    ASSERT_TRUE(window.waitForFinished(30000)) << "the window did not close";
    keptForTheRunningEditor(task);
    ASSERT_EQ(asked(task), 1) << "the program cannot tell, and says so once";
    EXPECT_EQ(presenter->calls("showCheckinQuestion").last().text, "AfterUncertainEnd");

    runningEditorSaves();
    // Done editing in the tasks window gives it back.
    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(waitGone(task, 60000));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

INSTANTIATE_TEST_SUITE_P(Titles, TitledWindowDuringAHandOver,
                         testing::Values(TitleShape { "TailOfTheCopysPath", "tail -f %1" },
                                         TitleShape { "LikeGeditsTitle", "Offer.docx (%2) - gedit" },
                                         TitleShape { "LikeGeditsTitleWithTheFolderElided",
                                                      "Offer.docx (~/.local/share/Velmor\u2026%3) - gedit" },
                                         TitleShape { "ATerminalUpBeforeTheOpen", "tail -f %1", true }),
                         [](const auto& info) { return std::string(info.param.name); });

// A launcher that takes its time before it hands the copy to the editor running already (a cold
// Flatpak start, a busy machine, a script that waits): however long the launch lived, it may have
// been no editor. The copy stays under the editor, and the program says once that it cannot tell.
TEST_F(SingleInstanceEditor, ALauncherThatHandsTheCopyOverAfterTwelveSecondsEndsNothingForCertain)
{
    setSiteSetting("AskForCheckin", false);
    installHandOver("sleep 12\n");
    const auto task = command();
    // The program watches the launch all the while it waits.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 30000)) << "the launch was not seen";
    ASSERT_TRUE(waitLaunchEnded(task->taskPath(), 90000)) << "the launcher did not end after handing the copy over";
    ASSERT_TRUE(m_running->waitOpen(30000)) << "the running editor did not take the copy";
    keptForTheRunningEditor(task);
    EXPECT_EQ(asked(task), 1) << "the program cannot tell, and says so once";

    runningEditorSaves();
    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(waitGone(task, 60000));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

// ---- A running editor that shows each file handed to it in a frame of its own ----

// Like "emacs --daemon" with "emacsclient -c" as the application: the daemon runs already and shows
// each file it is handed in a frame titled by the buffer, the file's name alone; the client the open
// starts, a program of its own, waits until that frame is closed.
class FramesOfARunningEditor : public RunningEditorInstance {
protected:
    void SetUp() override
    {
        EditorOfALaunch::SetUp();
        if (IsSkipped())
            return;
        startInstance(QStringLiteral("frames"));
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString client = m_xdg.path() + "/bin/velmora-fake-editor-client";
        ASSERT_TRUE(QFile::copy(editorProgram, client));
        ASSERT_TRUE(QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(TestSupport::writeFile(m_xdg.path() + "/data/applications/velmora-fake-editor-client.desktop",
            "[Desktop Entry]\nType=Application\nName=Client\nExec=" + QFile::encodeName(client) + " %f 0 frames "
                + QFile::encodeName(socket()) + "\n"));
        setDefaultApplication("velmora-fake-editor-client.desktop");
    }
};

TEST_F(FramesOfARunningEditor, ClosingTheFrameEndsTheDocumentForCertainWhileTheDaemonRuns)
{
    setSiteSetting("AskForCheckin", false);
    const auto task = command();
    ASSERT_TRUE(m_running->waitOpen(30000)) << "the daemon did not take the copy";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktopListsWindow(m_running->pid(), "Offer.docx"); }, 30000))
        << "the desktop does not list the copy's frame";
    // The user edits a while: the client, the application's own program where none of it ran before,
    // runs long enough to be the editor.
    ASSERT_EQ(m_running->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 30000)) << "the save was not uploaded";
    ASSERT_TRUE(waitEditorKnown(task));
    ASSERT_TRUE(waitForProbes(task, 4));
    ASSERT_TRUE(registered(task)) << "the document ended while its frame is open";
    EXPECT_EQ(asked(task), 0);

    // The frame closes, the client with it; the daemon and its other buffers run on.
    ASSERT_EQ(m_running->command("leave"), "ok");
    ASSERT_TRUE(waitGone(task, 60000)) << "closing the frame did not end the document (the daemon runs)";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(asked(task), 0) << "asked after a certain end, the site asks for nothing";
    EXPECT_TRUE(lives(m_running->pid()));
}

// ---- gedit on X, running already, across a restart of the program ----

class GeditRunsAlreadyAcrossARestart : public GeditRunsAlready {};

TEST_P(GeditRunsAlreadyAcrossARestart, TheHandedOverDocumentIsWatchedOnAfterTheRestart)
{
    // Without the question: an end the program took for certain would check the document in.
    DocumentSide side = startDocumentSide();
    ASSERT_FALSE(side.window.isEmpty()) << "gedit showed no tab for the copy";
    const QStringList& arguments = side.arguments;
    auto& program = side.program;
    const QString& folder = side.folder;
    const QString& id = side.id;
    const QString& copy = side.copy;
    const QByteArray& window = side.window;
    ASSERT_TRUE(waitLaunchEnded(folder, 60000)) << "the launch did not end after handing the copy over";
    // The program looks at gedit, never asking: gedit's window names the copy, or gedit runs.
    const auto watchedWithoutAsking = [&](int probes) {
        return program->waitForProbes(id, probes, 60000, [&] { return program->count("ASK ") > 0; })
            && program->count("ASK ") == 0;
    };
    ASSERT_TRUE(watchedWithoutAsking(4)) << "the task ended, or asked, while gedit shows the copy";

    // Another tab comes to the front: the window no longer names the copy.
    ASSERT_TRUE(xdotool({ "windowactivate", "--sync", QString::fromLatin1(window) }));
    ASSERT_TRUE(xdotool({ "key", "ctrl+alt+Page_Up" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktopShowsInGedit("Other.txt"); }, 30000))
        << "gedit did not show its other tab";
    ASSERT_TRUE(watchedWithoutAsking(4)) << "the task ended, or asked, while gedit has the copy in a tab";

    // The program is stopped and started again.
    program->terminate();
    program = std::make_unique<DocumentChild>(arguments);
    ASSERT_TRUE(program->waitFor("STARTED", 30000));
    EXPECT_TRUE(QFileInfo::exists(copy)) << "the copy was removed at the start";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in at the start while gedit has the copy";
    ASSERT_TRUE(watchedWithoutAsking(kManyProbes))
        << "the task was not taken up again, or asked while gedit has the copy";
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    // Back in the copy's tab, the user types and saves: the save is sent.
    ASSERT_TRUE(xdotool({ "windowactivate", "--sync", QString::fromLatin1(window) }));
    ASSERT_TRUE(xdotool({ "key", "ctrl+alt+Page_Down" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktopShowsInGedit("Notes.txt"); }, 30000))
        << "gedit did not show the copy's tab again";
    ASSERT_TRUE(xdotool({ "key", "--delay", "50", "ctrl+End" }));
    ASSERT_TRUE(xdotool({ "type", "--delay", "30", "typed in gedit" }));
    ASSERT_TRUE(xdotool({ "key", "ctrl+s" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent().contains("typed in gedit"); }, 30000))
        << "the save after the restart was not uploaded";

    // gedit quits: its window's title named the copy, which any program may do; the program cannot
    // tell, and says so. The user's Done editing ends it.
    ASSERT_TRUE(xdotool({ "key", "ctrl+q" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_gedit.state() == QProcess::NotRunning; }, 30000))
        << "gedit did not quit";
    ASSERT_TRUE(program->waitFor("ASK " + id, 120000)) << "nothing was said when gedit quit";
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    ASSERT_TRUE(program->send("answer " + id.toUtf8() + " yes"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !QFileInfo::exists(folder); }, 120000))
        << "the task did not end on Done editing";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

INSTANTIATE_TEST_SUITE_P(Launchers, GeditRunsAlreadyAcrossARestart,
                         testing::Values(LauncherCase { "ExecsTheEditor", Launcher::ExecsTheEditor },
                                         LauncherCase { "StartsItAndExits", Launcher::StartsItAndExits }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- gedit started for the copy, across a kill of the program ----

class GeditAcrossAKill : public GeditOnADesktop {
protected:
    // Types `text` at the end of the copy's window and saves.
    static bool typeAndSave(const QByteArray& window, const QString& text)
    {
        return xdotool({ "windowactivate", "--sync", QString::fromLatin1(window) })
            && xdotool({ "key", "--delay", "50", "ctrl+End" }) && xdotool({ "type", "--delay", "30", text })
            && xdotool({ "key", "ctrl+s" });
    }
};

// The program was killed, then the user saved in gedit; at the start the pop-up offers that edit and
// the user discards it: it never reaches the CRM, the document is watched on, and a later save is sent.
TEST_P(GeditAcrossAKill, DiscardDropsTheEditThePopUpNamedAndALaterSaveIsSent)
{
    DocumentSide side = startDocumentSide();
    ASSERT_FALSE(side.window.isEmpty());
    auto& program = side.program;
    const QString& folder = side.folder;
    const QString& id = side.id;
    const QString& copy = side.copy;
    const QByteArray& window = side.window;
    ASSERT_TRUE(program->waitForProbes(id, 2));

    program->kill();
    ASSERT_TRUE(typeAndSave(window, "discarded edit"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(copy).contains("discarded edit"); }, 30000))
        << "gedit did not save";

    program = std::make_unique<DocumentChild>(side.arguments);
    ASSERT_TRUE(program->waitFor("RESUME " + id, 30000)) << "the unsent edit was not offered";
    ASSERT_TRUE(program->send("resume " + id.toUtf8() + " discard"));
    ASSERT_TRUE(program->waitForProbes(id, kManyProbes)) << "not watched after the Discard";
    EXPECT_EQ(uploads(), 0) << "the discarded edit reached the CRM";
    EXPECT_EQ(serverContent(), "first line\n");
    EXPECT_TRUE(QFileInfo::exists(copy));

    ASSERT_TRUE(typeAndSave(window, " and a kept one"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent().contains("and a kept one"); }, 30000))
        << "the save after the Discard was not sent";

    // gedit quits: its window named the copy, so that ends the editing.
    ASSERT_TRUE(xdotool({ "windowactivate", "--sync", QString::fromLatin1(window) }));
    ASSERT_TRUE(xdotool({ "key", "ctrl+q" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !QFileInfo::exists(folder); }, 120000))
        << "the task did not end when gedit quit";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(program->count("ASK "), 0);
}

INSTANTIATE_TEST_SUITE_P(Launchers, GeditAcrossAKill,
                         testing::Values(LauncherCase { "DesktopEntry", Launcher::Direct }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The fake editor, started by the program for the copy ----

// The program starts the fake editor itself, holding the copy while it runs: its end is a certain one.
// The user edits a while and saves.
class EditorStartedForTheCopy : public DocumentTest {
protected:
    FakeEditor* openAndEditAWhile(const std::shared_ptr<TADocumentTask>& task)
    {
        FakeEditor* editor = launched(0);
        EXPECT_TRUE(editor && editor->waitOpen()) << "the editor did not open the copy";
        if (!editor)
            return nullptr;
        EXPECT_TRUE(TestSupport::waitUntil([&] { return task->seesTheEditorHolding(); }, 30000))
            << "the editor was not seen holding the copy";
        EXPECT_EQ(editor->command("rename version 2"), "ok");
        EXPECT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 30000))
            << "the save was not uploaded";
        EXPECT_TRUE(waitEditorKnown(task));
        EXPECT_TRUE(waitForProbes(task, 4));
        return editor;
    }
};

TEST_F(EditorStartedForTheCopy, NoAfterACertainEndEndsTheTaskWithoutCheckingInAndAsksNoMore)
{
    setSiteSetting("AskForCheckin", true);
    launchEditorsAs(QStringLiteral("hold"));
    const auto task = command();
    FakeEditor* editor = openAndEditAWhile(task);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitAsked(task, 1, 60000)) << "not asked after the editor quit";
    EXPECT_TRUE(QFileInfo::exists(task->filePath())) << "the copy stays until the user answered";

    // The document stays checked out; the editing here is over.
    answerCheckinQuestion(task, false);
    const int bound = task->probesDone() + kManyProbes;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return gone(task) || asked(task) > 1 || task->probesDone() >= bound;
    }, 120000));
    drainMainQueue();
    EXPECT_EQ(asked(task), 1) << "asked again after No";
    EXPECT_TRUE(gone(task)) << "the task did not end after No";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in though the user said No";
    EXPECT_EQ(serverContent(), "version 2");
}

// A browser's tab of the CRM page is titled with the document's file name from before the open on.
class BrowserTabNamesTheFile : public EditorStartedForTheCopy {
protected:
    void SetUp() override
    {
        EditorStartedForTheCopy::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display (run under tests/support/with-xvfb)";
        if (!WindowManager::installed())
            GTEST_SKIP() << "openbox is not installed: no window manager lists the windows here";
        const std::optional<QString> failure = m_windowManager.start();
        ASSERT_FALSE(failure) << failure.value_or(QString()).toStdString();
        putDocument(kDocumentId, QStringLiteral("Notes.txt"), "first line\n");
        ASSERT_TRUE(startBrowser(m_browser, kTitle));
    }
    void TearDown() override
    {
        endProcess(m_browser);
        m_windowManager.stop();
        EditorStartedForTheCopy::TearDown();
    }

    static inline const QString kTitle = QStringLiteral("Notes.txt - CRM - Web Browser");
    WindowManager m_windowManager;
    QProcess m_browser;
};

TEST_F(BrowserTabNamesTheFile, TheTaskEndsWhenTheEditorQuits)
{
    launchEditorsAs(QStringLiteral("hold"));
    const auto task = command();
    FakeEditor* editor = openAndEditAWhile(task);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->command("close"), "ok");
    const int bound = task->probesDone() + 2 * kManyProbes;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return gone(task) || task->probesDone() >= bound; }, 120000));
    EXPECT_TRUE(gone(task)) << "the task did not end after its editor quit (a browser's tab names the file)";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(m_browser.state(), QProcess::Running);
}

// gedit started by the open, and a browser whose tab loads the document's page after the open: from
// then on its title names the file, but nothing ties it to the copy.
class GeditAndABrowserTab : public GeditOnADesktop {
protected:
    void SetUp() override
    {
        GeditOnADesktop::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(startBrowser(m_browser, QStringLiteral("Velmora CRM - Web Browser")));
    }
    void TearDown() override
    {
        endProcess(m_browser);
        GeditOnADesktop::TearDown();
    }

    QProcess m_browser;
};

TEST_P(GeditAndABrowserTab, ATabTitledByTheFileAfterTheOpenDoesNotKeepTheDocumentWhenGeditQuits)
{
    setSiteSetting("AskForCheckin", false);
    const auto task = command();
    QByteArray window;
    ASSERT_TRUE(waitForWindow("Notes.txt", &window)) << "gedit showed no window for the copy";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 20000));

    const QString title = QStringLiteral("Notes.txt - Velmora CRM - Web Browser");
    ASSERT_TRUE(retitleBrowser(m_browser, title));
    ASSERT_TRUE(waitForProbes(task, 4));
    ASSERT_TRUE(registered(task)) << "the task ended while gedit shows the copy";

    ASSERT_TRUE(xdotool({ "windowactivate", "--sync", QString::fromLatin1(window) }));
    ASSERT_TRUE(xdotool({ "key", "ctrl+q" }));
    ASSERT_TRUE(waitGone(task, 60000)) << "the browser's tab kept the document after gedit quit";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(m_browser.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Launchers, GeditAndABrowserTab,
                         testing::Values(LauncherCase { "DesktopEntry", Launcher::Direct }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
