// The document side driven as a user drives it, with real and fake editors on a virtual desktop:
// when is the editing of a downloaded document over, and what happens then. An end counts as certain
// only when something seen with the copy was seen to end (the launch that was the editor, a process
// that held the copy, a process whose window tied to the copy named it), never from what is absent: an
// empty list of windows, a window that does not name the file, a short launch that ended. A window
// whose title names only the file's name, not the copy's folder, and whose process is not tied to the
// copy counts for nothing, either way. Where the program
// cannot tell, it asks once, whatever the site's setting, and keeps the copy; after "No" it watches on
// and asks no more until it has seen something new of the editor end. "No" after a certain end ends
// the editing here without giving the document back.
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

// ---- gedit, natively on Wayland ----

// How the desktop entry starts gedit: it becomes gedit, or starts it and leaves.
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

TEST_P(GeditOnWayland, GeditStartedForALargeDocumentKeepsItWhileItRuns)
{
    // Large enough that gedit takes a while to read it (plain text: no commas, which make it CSV).
    QByteArray large;
    for (int line = 0; large.size() < 20 * 1024 * 1024; ++line)
        large += "line " + QByteArray::number(line) + " of a long document that takes gedit a while to read\n";
    putDocument(kDocumentId, QStringLiteral("Notes.txt"), large);

    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing; }, 120000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return geditShowed(task->filePath()) || !registered(task); }, 120000))
        << "gedit did not show the copy";
    ASSERT_FALSE(gedits().isEmpty()) << "gedit did not start for the copy";
    ASSERT_TRUE(registered(task)) << "the task ended while gedit shows the copy";
    ASSERT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed while gedit shows it";
    const QList<qint64> launch = recordedProcesses(task->taskPath());
    ASSERT_FALSE(launch.isEmpty());
    ASSERT_TRUE(lives(launch.first())) << "gedit did not run below the launch";
    EXPECT_FALSE(anyListedWindowOf(gedits())) << "gedit runs on X here, not natively on Wayland";

    const int editing = task->probesDone() + kManyProbes;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return task->probesDone() >= editing || !registered(task) || !QFileInfo::exists(task->filePath());
    }, 180000));
    ASSERT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed while gedit runs";
    ASSERT_TRUE(registered(task)) << "the task ended while gedit runs";
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    // gedit held the large copy while it read it and let go while it runs on: the program cannot be
    // sure, and may ask once.
    EXPECT_LE(asked(task), 1) << "asked again while gedit runs";

    // gedit ran long enough to be the editor itself: its end is the end of the editing.
    ASSERT_TRUE(waitLaunchIsTheEditor(task->taskPath(), 60000));
    ASSERT_TRUE(quitGedit()) << "gedit did not take its Quit";
    ASSERT_TRUE(waitGone(task, 120000)) << "the task did not end when gedit quit";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

INSTANTIATE_TEST_SUITE_P(Launchers, GeditOnWayland,
                         testing::Values(WaylandLauncher { "ExecsGedit", "exec gedit \"$@\"\n" },
                                         WaylandLauncher { "StartsGeditAndExits", "gedit \"$@\" &\nexit 0\n" }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A single-instance editor whose window never names the file ----

// The fake editor runs already, one instance per user, in `mode` (FakeEditor.cpp) with another file;
// the default application is a launcher that hands the copy to it. A window manager lists the windows.
class RunningEditorInstance : public EditorOfALaunch {
protected:
    void startInstance(const QString& mode)
    {
        if (!WindowManager::installed())
            GTEST_SKIP() << "openbox is not installed: no window manager lists the windows here";
        setDesktopWindowSource({});
        const std::optional<QString> failure = m_windowManager.start();
        ASSERT_FALSE(failure) << failure.value_or(QString()).toStdString();

        const QString socket = m_xdg.path() + "/editor-instance";
        const QString scratch = m_xdg.path() + "/scratch.txt";
        ASSERT_TRUE(TestSupport::writeFile(scratch, "scratch"));
        m_running = std::make_unique<FakeEditor>(editorProgram, scratch, 0, mode, socket);
        ASSERT_TRUE(m_running->waitOpen());
        installLauncher(Launcher::Direct, "'" + QFile::encodeName(editorProgram) + "' \"$1\" 0 " + mode.toUtf8() + " '"
                            + QFile::encodeName(socket) + "'");
    }
    void TearDown() override
    {
        m_running.reset();
        m_windowManager.stop();
        EditorOfALaunch::TearDown();
    }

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

    const int bound = task->probesDone() + kManyProbes;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->probesDone() >= bound || !registered(task); }, 120000));
    EXPECT_TRUE(registered(task)) << "the viewer's end ended the document";
    EXPECT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed under the editor";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in while the editor has the copy";
    ASSERT_EQ(m_running->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 30000))
        << "the editor's save was not uploaded";
}

// ---- A running editor that shows each file handed to it in a frame of its own ----

// Like "emacs --daemon" with "emacsclient -c" as the application: the daemon runs already and shows
// each file it is handed in a frame titled by the buffer, the file's name alone; the client the open
// starts waits until that frame is closed.
class FramesOfARunningEditor : public RunningEditorInstance {
protected:
    void SetUp() override
    {
        EditorOfALaunch::SetUp();
        if (!IsSkipped())
            startInstance(QStringLiteral("frames"));
    }
};

TEST_F(FramesOfARunningEditor, ClosingTheFrameEndsTheDocumentForCertainWhileTheDaemonRuns)
{
    setSiteSetting("AskForCheckin", false);
    const auto task = command();
    ASSERT_TRUE(m_running->waitOpen(30000)) << "the daemon did not take the copy";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktopListsWindow(m_running->pid(), "Offer.docx"); }, 30000))
        << "the desktop does not list the copy's frame";
    // The user edits a while: the client runs long enough to be the editor.
    ASSERT_EQ(m_running->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 30000)) << "the save was not uploaded";
    ASSERT_TRUE(waitLaunchIsTheEditor(task->taskPath(), 60000));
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

    // gedit quits: its window named the copy, so that ends the editing.
    ASSERT_TRUE(xdotool({ "key", "ctrl+q" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_gedit.state() == QProcess::NotRunning; }, 30000))
        << "gedit did not quit";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !QFileInfo::exists(folder); }, 120000))
        << "the task did not end when gedit quit";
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

// The program starts the fake editor itself, holding the copy while it runs; the user edits a while
// and saves, long enough that the editor's end is a certain one.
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
        EXPECT_TRUE(waitLaunchIsTheEditor(task->taskPath(), 60000));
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
    m_browser.write("title " + title.toUtf8() + "\n");
    ASSERT_TRUE(m_browser.waitForReadyRead(30000) && m_browser.readLine().trimmed() == "titled");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktopListsWindow(m_browser.processId(), title); }, 30000))
        << "the desktop does not list the browser's new title";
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
