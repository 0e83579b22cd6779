// Documents opened as the program opens them for the user, on a virtual display: through the
// desktop's opener (xdg-open) below the launch keeper, with the default application a launcher script
// (one that becomes the editor, one that starts it and exits), the real gedit or the fake editor. The
// task lives while the editor runs, however it was started, and ends properly when it quits; the same
// editor running in another session neither keeps a task nor breaks these tests. Skips, saying why,
// where gedit, xdotool or a display is missing.
#include "EditorRoadTestSupport.h"

#include <chrono>
#include <thread>

namespace {

// ---- The fake editor behind a launcher ----

class FakeEditorBehindALauncher : public EditorRoad, public testing::WithParamInterface<LauncherCase> {};

TEST_P(FakeEditorBehindALauncher, TheTaskLivesWhileTheEditorRunsAndEndsWhenItQuits)
{
    QByteArray redirections;
    const FakeEditor::Attached ends = editorPipes(&redirections);
    // Like gedit, the editor reads the copy and lets go of it: only its process tells that it runs.
    installLauncher(GetParam().launcher, "'" + QFile::encodeName(editorProgram) + "' \"$1\" 0 gedit" + redirections);
    FakeEditor editor(ends);

    const auto task = command();
    ASSERT_TRUE(editor.waitOpen(30000)) << "the launcher did not start the editor";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing && task->hasSeenWindowOpen(); }, 15000));
    // Long after the launcher has become the editor or left. Nothing tells the editor from a launch
    // that handed the copy on (it reads the copy and lets go, no listed window names it, and the
    // application is the launcher script): its quit ends the document with the notice.
    keepsEditingThenSavesAndQuits(editor, task, QuitEnds::WithTheNotice);
    EXPECT_EQ(uploads(), 1);
}

INSTANTIATE_TEST_SUITE_P(Launchers, FakeEditorBehindALauncher,
                         testing::Values(LauncherCase { "ExecsTheEditor", Launcher::ExecsTheEditor },
                                         LauncherCase { "StartsItAndExits", Launcher::StartsItAndExits }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorRoad, TheResumeToastersOpenKeepsTheTaskWhileTheEditorRuns)
{
    setSiteSetting("UploadOnlyOnClose", true);
    QByteArray redirections;
    const FakeEditor::Attached ends = editorPipes(&redirections);
    installLauncher(Launcher::ExecsTheEditor, "'" + QFile::encodeName(editorProgram) + "' \"$1\" 0 hold" + redirections);
    FakeEditor editor(ends);
    const auto task = command();
    ASSERT_TRUE(editor.waitOpen(30000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing && task->hasSeenWindowOpen(); }, 15000));
    // Edited for a while.
    ASSERT_TRUE(waitForProbes(task, 6));
    ASSERT_EQ(editor.command("inplace version 2"), "ok");
    // Seen holding the copy, it is the editor: its end is a certain one.
    ASSERT_TRUE(waitEditorKnown(task));
    server.failNext(Fixtures::CrmFailure::SoapFault500, "WriteStreamPart");
    ASSERT_EQ(editor.command("close"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showResumeToaster", task->taskID()) == 1; }, 20000));

    // The toaster's Open: the launcher starts the editor again, on the same pipes.
    manager->resumeTask(task);
    ASSERT_TRUE(editor.waitOpen(30000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 15000));
    ASSERT_TRUE(waitForProbes(task, 6));
    EXPECT_TRUE(registered(task));
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    // Known as the editor once seen holding the copy again.
    ASSERT_TRUE(waitEditorKnown(task));
    ASSERT_EQ(editor.command("close"), "ok");
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(serverContent(), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

// ---- How the program tells that the editor is done, on the desktop's road ----

class EditorQuitsSoon : public EditorOfALaunch, public testing::WithParamInterface<LauncherCase> {};

TEST_P(EditorQuitsSoon, TheTaskEndsHoweverQuicklyTheEditorQuits)
{
    setSiteSetting("AskForCheckin", true);
    const auto editor = installEditor(GetParam().launcher, "gedit");
    const auto task = command();
    ASSERT_TRUE(editor->waitOpen(30000));
    // The user only looked: the editor quits 1.5 s after it started.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitAsked(task, 1, 60000)) << "the document stayed open after its editor quit";
    EXPECT_TRUE(QFileInfo::exists(task->filePath())) << "the copy stays until the user answered";
    answerCheckinQuestion(task, true);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 1);
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(uploads(), 0);
}

INSTANTIATE_TEST_SUITE_P(Launchers, EditorQuitsSoon,
                         testing::Values(LauncherCase { "Direct", Launcher::Direct },
                                         LauncherCase { "ExecsTheEditor", Launcher::ExecsTheEditor },
                                         LauncherCase { "StartsItAndExits", Launcher::StartsItAndExits }),
                         [](const auto& info) { return std::string(info.param.name); });

// The editor runs already, one instance per user, with another file: the launcher hands it the copy
// and ends at once. Its window names the document it shows with its folder, as gedit's does (a marker
// the launcher leaves, the copy's path, stands for that: the tab shows the copy from before the launch
// ends until the test closes it).
class HandOverToARunningEditor : public EditorOfALaunch, public testing::WithParamInterface<LauncherCase> {
protected:
    void TearDown() override
    {
        setDesktopWindowSource({});
        EditorOfALaunch::TearDown();
    }
};

TEST_P(HandOverToARunningEditor, TheTaskStaysWhileTheEditorShowsTheCopyAndAsksOnlyAtTheEnd)
{
    setSiteSetting("AskForCheckin", true);
    const QString socket = m_xdg.path() + "/editor-instance";
    const QString scratch = m_xdg.path() + "/scratch.txt";
    ASSERT_TRUE(TestSupport::writeFile(scratch, "scratch"));
    FakeEditor running(editorProgram, scratch, 0, QStringLiteral("gedit"), socket);
    ASSERT_TRUE(running.waitOpen());
    const QString shown = m_xdg.path() + "/shows-the-copy";
    installLauncher(GetParam().launcher,
                    "'" + QFile::encodeName(editorProgram) + "' \"$1\" 0 gedit '" + QFile::encodeName(socket) + "'",
                    "printf '%s' \"$1\" > '" + QFile::encodeName(shown) + "'\n");
    const qint64 editorPid = running.pid();
    setDesktopWindowSource([shown, editorPid] {
        const QFileInfo copy(QFile::decodeName(TestSupport::readFile(shown)));
        const QString title = QFileInfo::exists(shown) ? copy.fileName() + " (" + copy.path() + ") - Fake Editor"
                                                       : QStringLiteral("scratch.txt (~) - Fake Editor");
        return std::optional<QList<DesktopWindowSeen>>(QList<DesktopWindowSeen> { { editorPid, title } });
    });

    const auto task = command();
    ASSERT_TRUE(running.waitOpen(30000)) << "the running editor took the copy";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing && task->hasSeenWindowOpen(); }, 15000));
    // Long after the launch has ended.
    ASSERT_TRUE(waitLaunchEnded(task->taskPath()));
    ASSERT_TRUE(waitForProbes(task, 8));
    EXPECT_TRUE(registered(task));
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(presenter->count("showCheckinQuestion"), 0) << "asked while the editor shows the document";
    ASSERT_EQ(running.command("rename version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 30000));

    // The document's tab goes to the back, the editor runs on: nothing ends.
    ASSERT_TRUE(QFile::remove(shown));
    ASSERT_TRUE(waitForProbes(task, 6));
    EXPECT_TRUE(registered(task));
    EXPECT_EQ(presenter->count("showCheckinQuestion"), 0);

    ASSERT_EQ(running.command("close"), "ok");
    ASSERT_TRUE(waitAsked(task, 1, 60000));
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    answerCheckinQuestion(task, true);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

INSTANTIATE_TEST_SUITE_P(Launchers, HandOverToARunningEditor,
                         testing::Values(LauncherCase { "ExecsTheEditor", Launcher::ExecsTheEditor },
                                         LauncherCase { "StartsItAndExits", Launcher::StartsItAndExits }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorOfALaunch, AKilledKeeperNeitherEndsTheTaskNorTakesTheCopy)
{
    const auto editor = installEditor(Launcher::ExecsTheEditor, "gedit");
    const auto task = command();
    ASSERT_TRUE(editor->waitOpen(30000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing && task->hasSeenWindowOpen(); }, 15000));
    // The task has seen the editor's process below its launch.
    const qint64 pid = editorPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recordedProcesses(task->taskPath()).contains(pid); }, 30000));
    const qint64 keeper = recordedProcesses(task->taskPath()).first();
    ASSERT_TRUE(lives(keeper));
    ASSERT_EQ(::kill(pid_t(keeper), SIGKILL), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !lives(keeper); }, 15000));

    ASSERT_TRUE(waitForProbes(task, 6));
    EXPECT_TRUE(registered(task)) << "the task ended with the keeper";
    EXPECT_TRUE(QFileInfo::exists(task->filePath())) << "the copy went with the keeper";
    keepsEditingThenSavesAndQuits(*editor, task, QuitEnds::WithTheNotice);
}

TEST_F(EditorOfALaunch, AnEditorThatLetsGoOfTheCopyEndsTheTaskWhileItRuns)
{
    // Like LibreOffice: holds the copy while it shows it, shows its Start Center after it was closed.
    setSiteSetting("AskForCheckin", true);
    const auto editor = installEditor(Launcher::ExecsTheEditor, "office");
    const auto task = command();
    ASSERT_TRUE(editor->waitOpen(30000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->seesTheEditorHolding(); }, 30000));
    ASSERT_EQ(editor->command("rename version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 30000));
    // Held before the save and after it: it keeps the copy open while it shows it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->editorKeepsTheCopy(); }, 30000));

    ASSERT_EQ(editor->command("leave"), "ok");
    ASSERT_TRUE(waitAsked(task, 1, 60000)) << "the document stayed open while its editor runs without it";
    EXPECT_TRUE(QFileInfo::exists(task->filePath())) << "the copy stays until the user answered";
    answerCheckinQuestion(task, true);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 1);
    EXPECT_TRUE(lives(editorPid())) << "the editor still runs";
    EXPECT_EQ(editor->command("close"), "ok");
}

TEST_F(EditorOfALaunch, RestartsWhileTheEditorRunsKeepTheTaskAndOneEditor)
{
    ASSERT_TRUE(m_configuration.isValid());
    store = &TestConfigurationStore::install(m_configuration.path());
    addSite();
    const auto editor = installEditor(Launcher::ExecsTheEditor, "gedit");
    const QStringList arguments { "--desktop-opener", m_support.path(), m_configuration.path(), server.serviceUrl() };
    auto program = std::make_unique<DocumentChild>(arguments + QStringList { "42" });
    ASSERT_TRUE(editor->waitOpen(30000));
    const QString folder = onlyTaskFolder();
    ASSERT_FALSE(folder.isEmpty());
    const qint64 pid = editorPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recordedProcesses(folder).contains(pid); }, 30000));
    const qint64 keeper = recordedProcesses(folder).first();

    for (int run = 0; run < 3; ++run) {
        // The first time as "pkill" would: the program and the keeper.
        program->terminate();
        if (run == 0) {
            ASSERT_EQ(::kill(pid_t(keeper), SIGTERM), 0);
        }
        program = std::make_unique<DocumentChild>(arguments);
        ASSERT_TRUE(program->waitFor("STARTED", 30000));
        EXPECT_FALSE(program->lines().join('\n').contains("RESUME")) << "nothing to ask while the editor runs";
        EXPECT_TRUE(QFileInfo::exists(folder + "/Offer.docx"));
        EXPECT_EQ(editorsRunning(), 1) << "the copy was opened again";
        EXPECT_EQ(PropertyList::read(folder + "/task.plist", nullptr).value_or(QVariant()).toMap()
                      .value("EditorLaunches").toList().size(), 1);
    }
    ASSERT_TRUE(program->waitForProbes(QFileInfo(folder).fileName(), 4));
    ASSERT_EQ(editor->command("rename version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 30000))
        << "the save after the restarts was not uploaded";
    // That the launch of an earlier run still runs does not make it the editor: it reads the copy and
    // lets go, like one that handed it on. Its quit ends the document with the notice (at once only
    // where a look caught its read).
    ASSERT_EQ(editor->command("close"), "ok");
    const QString id = QFileInfo(folder).fileName();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return program->count("ASK " + id) > 0 || !QFileInfo::exists(folder); }, 60000))
        << "the document stayed open after the editor quit";
    if (program->count("ASK " + id) > 0) {
        EXPECT_TRUE(QFileInfo::exists(folder + "/Offer.docx"));
        EXPECT_EQ(callCount("CheckinDocument"), 0);
        ASSERT_TRUE(program->send("answer " + id.toUtf8() + " yes"));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !QFileInfo::exists(folder); }, 60000));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

TEST_F(EditorRoad, TheSameEditorInAnotherSessionDoesNotKeepTheTask)
{
    // The default application is the editor itself, one instance per session: the launch hands the
    // copy to the instance running in the user's session and exits, and the application decides.
    const QString socket = m_xdg.path() + "/editor-instance";
    ASSERT_TRUE(TestSupport::writeFile(m_xdg.path() + "/data/applications/velmora-fake-editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Fake Editor\nExec=" + QFile::encodeName(editorProgram) + " %f 0 gedit "
            + QFile::encodeName(socket) + "\n"));
    const QString scratch = m_xdg.path() + "/scratch.txt";
    ASSERT_TRUE(TestSupport::writeFile(scratch, "scratch"));
    FakeEditor running(editorProgram, scratch, 0, QStringLiteral("gedit"), socket);
    ASSERT_TRUE(running.waitOpen());

    // The same program for the same user on another display.
    QProcessEnvironment elsewhere = QProcessEnvironment::systemEnvironment();
    elsewhere.insert("DISPLAY", ":4711");
    elsewhere.remove("WAYLAND_DISPLAY");
    QProcess other;
    other.setProcessEnvironment(elsewhere);
    other.start(editorProgram, { scratch, "0", "gedit", m_xdg.path() + "/other-instance" });
    ASSERT_TRUE(other.waitForReadyRead(15000));
    ASSERT_EQ(other.readLine().trimmed(), "open");

    const auto task = command();
    ASSERT_TRUE(running.waitOpen(30000)) << "the running instance took the copy";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing && task->hasSeenWindowOpen(); }, 15000));
    ASSERT_EQ(running.command("rename version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 15000));
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_TRUE(registered(task)) << "the user's instance runs";

    ASSERT_EQ(running.command("close"), "ok");
    ASSERT_TRUE(waitGone(task)) << "only the instance of another session runs";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

// The default application hands the copy to an editor the program cannot see and ends at once; the
// user answers No (still editing). Then another editor becomes the default application: one instance
// of it ran all along with another file, one the user starts now. Neither was handed the copy, and
// their end neither checks the document in nor takes the copy.
TEST_F(EditorRoad, EditorsOfAnotherDefaultApplicationDoNotEndTheDocument)
{
    const QString other = m_xdg.path() + "/other.txt";
    ASSERT_TRUE(TestSupport::writeFile(other, "another file"));
    auto before = std::make_unique<FakeEditor>(editorProgram, other, 0, QStringLiteral("gedit"));
    ASSERT_TRUE(before->waitOpen());
    installLauncherScript("#!/bin/sh\nexit 0\n");
    const auto task = command();
    ASSERT_TRUE(waitAsked(task, 1, 60000)) << "not asked about a copy handed to an editor that cannot be seen";
    answerCheckinQuestion(task, false);

    ASSERT_TRUE(TestSupport::writeFile(m_xdg.path() + "/data/applications/velmora-fake-editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Fake Editor\nExec=" + QFile::encodeName(editorProgram) + " %f 0 gedit\n"));
    setDefaultApplication("velmora-fake-editor.desktop");
    auto after = std::make_unique<FakeEditor>(editorProgram, other, 0, QStringLiteral("gedit"));
    ASSERT_TRUE(after->waitOpen());
    ASSERT_TRUE(waitForProbes(task, 4));
    for (auto* editor : { &before, &after }) {
        ASSERT_EQ((*editor)->command("close"), "ok");
        editor->reset();
    }

    ASSERT_TRUE(waitForProbes(task, 6));
    EXPECT_TRUE(registered(task)) << "the document ended with an editor that never had it";
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 1);
    // The user ends it.
    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

// ---- The real gedit ----

TEST_P(RealGedit, TypeSaveQuitUploadsAndChecksInWhileAnotherGeditRunsElsewhere)
{
    // The user has gedit open in another session (another display and session bus) all along.
    const QString elsewhere = m_xdg.path() + "/elsewhere.txt";
    ASSERT_TRUE(TestSupport::writeFile(elsewhere, "another session\n"));
    ASSERT_TRUE(startInAnotherSession({ QStandardPaths::findExecutable("gedit"), elsewhere }));
    ASSERT_TRUE(TestSupport::waitUntil([] { return geditElsewhereRuns(); }, 30000));

    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing; }, 20000));
    QByteArray window;
    ASSERT_TRUE(waitForWindow("Notes.txt", &window)) << "gedit showed no window for the copy";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 20000));
    // However gedit was started, the task stays while it shows the copy.
    ASSERT_TRUE(waitForProbes(task, 6));
    ASSERT_TRUE(registered(task)) << "the task ended while gedit shows the copy";
    ASSERT_TRUE(QFileInfo::exists(task->filePath()));

    ASSERT_TRUE(typeAndSaveInGedit(window, "typed in gedit"));
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_TRUE(registered(task)) << "gedit still runs";
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    // The desktop lists no windows here, and gedit reads the copy and lets go of it. Started by the
    // desktop entry, it ran gedit's own program all along where no gedit of this session ran: it was
    // the editor, and its quit ends the document. Started through a launcher script, only a read of
    // gedit's that a look caught tells it from a launch that handed the copy on; without one, its quit
    // ends the document with the notice.
    if (GetParam().launcher == Launcher::Direct) {
        ASSERT_TRUE(waitEditorKnown(task));
    }
    ASSERT_TRUE(waitForProbes(task, 2));
    const bool seenToEnd = task->editorProcessKnown();
    ASSERT_TRUE(xdotool({ "key", "ctrl+q" }));
    if (!seenToEnd) {
        ASSERT_TRUE(waitAsked(task, 1, 60000)) << "no notice after gedit quit";
        EXPECT_EQ(callCount("CheckinDocument"), 0);
        EXPECT_TRUE(QFileInfo::exists(task->filePath()));
        answerCheckinQuestion(task, true);
    }
    ASSERT_TRUE(waitGone(task, 60000)) << "the gedit of the other session kept the task";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_TRUE(serverContent().contains("first line")) << serverContent().toStdString();
    EXPECT_TRUE(geditElsewhereRuns());
}

INSTANTIATE_TEST_SUITE_P(Launchers, RealGedit,
                         testing::Values(LauncherCase { "DesktopEntry", Launcher::Direct },
                                         LauncherCase { "ExecsTheEditor", Launcher::ExecsTheEditor },
                                         LauncherCase { "StartsItAndExits", Launcher::StartsItAndExits }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The real gedit, running already, on a desktop with a window manager ----

TEST_P(GeditRunsAlready, TheHandedOverDocumentStaysWhileItsTabIsOpenAndIsAskedAboutWhenGeditQuits)
{
    const auto task = command();
    // The launch made for the copy, recorded while it runs.
    QList<qint64> launch;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        launch = recordedProcesses(task->taskPath());
        return !launch.isEmpty();
    }, 30000));
    QByteArray window;
    ASSERT_TRUE(waitForWindow("Notes.txt", &window)) << "gedit showed no tab for the copy";
    QElapsedTimer shown;
    shown.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !lives(launch.first()); }, 30000))
        << "the launch did not end after handing the copy over";
    ASSERT_TRUE(desktopShowsInGedit("Notes.txt")) << "the desktop does not list the running gedit's tab";

    // The user edits for a while and saves 20 s after the document showed, long after the launch
    // ended and the task has looked at the editor many times (unless it ended meanwhile).
    const int probes = task->probesDone() + 6;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return (shown.elapsed() >= 20000 && task->probesDone() >= probes) || !registered(task);
    }, 120000));
    ASSERT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed under the open tab";
    ASSERT_TRUE(registered(task)) << "the task ended while gedit shows the copy";
    ASSERT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 0) << "asked while gedit shows the copy";
    EXPECT_EQ(task->state(), TaTaskStatus::editing);

    ASSERT_TRUE(xdotool({ "windowactivate", "--sync", QString::fromLatin1(window) }));
    ASSERT_TRUE(xdotool({ "key", "--delay", "50", "ctrl+End" }));
    ASSERT_TRUE(xdotool({ "type", "--delay", "30", "typed in gedit" }));
    ASSERT_TRUE(xdotool({ "key", "ctrl+s" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent().contains("typed in gedit"); }, 30000))
        << "the save was not uploaded";
    const int probesAfterSave = task->probesDone() + 6;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->probesDone() >= probesAfterSave || !registered(task); },
                                       60000));
    EXPECT_TRUE(registered(task)) << "the task ended while gedit shows the copy";
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 0) << "asked while gedit shows the copy";
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    // gedit quits, with both files: its window's title named the copy, which proves nothing of the
    // editor; now the user is asked, and nothing is checked in before the answer.
    ASSERT_TRUE(xdotool({ "key", "ctrl+q" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_gedit.state() == QProcess::NotRunning; }, 30000))
        << "gedit did not quit";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showCheckinQuestion", task->taskID()) == 1; },
                                       60000))
        << "no question after gedit quit";
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_TRUE(serverContent().startsWith("first line") && serverContent().contains("typed in gedit"))
        << serverContent().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Launchers, GeditRunsAlready,
                         testing::Values(LauncherCase { "ExecsTheEditor", Launcher::ExecsTheEditor },
                                         LauncherCase { "StartsItAndExits", Launcher::StartsItAndExits }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The real gedit, running already, reached through a slow launcher, without a window manager ----

// gedit runs with another file, on a display where no window manager lists the windows. The desktop
// entry is a launcher that takes twelve seconds (a cold Flatpak or Snap start, a busy machine) before
// it becomes gedit, which hands the copy to the running gedit and exits.
class SlowHandOverToRunningGedit : public RealGedit {
protected:
    void SetUp() override
    {
        RealGedit::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setSiteSetting("AskForCheckin", false);
        installLauncher(GetParam().launcher, "'" + QFile::encodeName(QStandardPaths::findExecutable("gedit")) + "' \"$1\"",
                        "sleep 12\n");
        ASSERT_TRUE(startGeditWithAnotherFile());
    }
};

// The launch lived long, and it was no editor: its end leaves the copy to the gedit that shows it,
// checks nothing in, and says once that the program cannot tell. The user's save in gedit reaches
// the server; Done editing gives the document back.
TEST_P(SlowHandOverToRunningGedit, TheLaunchersEndIsNoCertainEnd)
{
    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 30000)) << "the launch was not seen";
    ASSERT_TRUE(waitLaunchEnded(task->taskPath(), 90000)) << "the launch did not end after handing the copy over";
    QByteArray window;
    ASSERT_TRUE(waitForWindow("Notes.txt", &window)) << "the running gedit showed no tab for the copy";
    const int probes = task->probesDone() + 15;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->probesDone() >= probes || !registered(task); }, 120000));
    ASSERT_TRUE(registered(task)) << "the document ended while gedit shows the copy";
    ASSERT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed under gedit";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in while gedit shows the copy";
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 1) << "the program cannot tell, and says so once";

    ASSERT_TRUE(typeAndSaveInGedit(window, "typed in gedit"));
    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(waitGone(task, 60000));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_TRUE(serverContent().startsWith("first line") && serverContent().contains("typed in gedit"))
        << serverContent().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Launchers, SlowHandOverToRunningGedit,
                         testing::Values(LauncherCase { "ExecsGeditAfterTwelveSeconds", Launcher::ExecsTheEditor }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
