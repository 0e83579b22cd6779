/*
 * Tests the probes that tell which processes hold a file open through lsof, how the default
 * application for a file is found in a private XDG tree and seen running, and which desktop
 * windows count as tied to a document's copy. Each fixture writes a file into a temporary folder.
 * Child processes hold it open, and the stop helper kills and reaps them before the next check.
 * Tests may install another lsof path, a hanging lsof or a desktop window source; TearDown puts
 * back the defaults so that no later test inherits them.
 */
#include "FileUtility.h"
#include "HangingLsof.h"
#include "TestSupport.h"
#include "Workspace.h"
#include "XdgMimeApps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <memory>
#include <optional>

namespace {

// A child process that keeps `file` open (tail -f) in `workingDirectory`.
std::unique_ptr<QProcess> holdOpen(const QString& file, const QString& workingDirectory = {})
{
    // Output goes to the null device, so nothing piles up in a pipe no one reads. The "--" makes
    // tail take a name that starts with a dash as a file, and the working directory lets relative
    // names resolve.
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(workingDirectory);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start("tail", { "-f", "--", file });
    // EXPECT, not ASSERT, because gtest's fatal assertions only compile in functions that return
    // void.
    EXPECT_TRUE(process->waitForStarted());
    return process;
}

// SIGKILL, then a wait until the child is reaped, so that a check made right after this sees the
// file released.
void stop(QProcess& process)
{
    process.kill();
    process.waitForFinished();
}

class FileProbe : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.path() + "/Offer.docx";
        ASSERT_TRUE(TestSupport::writeFile(m_file, "offer"));
    }
    void TearDown() override
    {
        // An empty path stands for the real lsof; resetting both here keeps one test's replacement
        // out of the next.
        setLsofPath(QString());
        setDesktopWindowSource({});
    }

    QTemporaryDir m_dir;
    QString m_file;
};

TEST_F(FileProbe, AnswersForTheHolderOnlyAndOnlyWhileItHoldsTheFile)
{
    const auto holder = holdOpen(m_file);
    // waitForStarted only means tail was executed, so the test polls until tail has actually
    // opened the file.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isFileOpen(m_file); }));
    EXPECT_TRUE(isFileOpenByPID(holder->processId(), m_file));
    Workspace::RunningApplication tail;
    tail.pid = holder->processId();
    tail.name = QStringLiteral("tail");
    EXPECT_TRUE(isFileOpenByApp(tail, m_file));

    // A living process that holds other files, but not this one.
    QProcess bystander;
    bystander.start("sleep", { "60" });
    ASSERT_TRUE(bystander.waitForStarted());
    // sleep is alive and has its standard descriptors open, but none of them is this file.
    EXPECT_FALSE(isFileOpenByPID(bystander.processId(), m_file));
    // One holder among the pids is enough for a true answer.
    EXPECT_TRUE(isFileOpenByPIDs({ bystander.processId(), holder->processId() }, m_file));
    EXPECT_FALSE(isFileOpenByPIDs({ bystander.processId() }, m_file));
    EXPECT_FALSE(isFileOpenByPIDs({}, m_file)) << "no process named, none holds it";
    stop(bystander);

    stop(*holder);
    EXPECT_FALSE(isFileOpen(m_file));
    EXPECT_FALSE(isFileOpenByPID(holder->processId(), m_file));
}

// Each descriptor of the file a process holds, with its access mode and offset: a reader's offset
// is where it read to. Only the processes asked about are told of.
TEST_F(FileProbe, TellsEachDescriptorsAccessAndOffset)
{
    // Ten bytes, so that an offset of 3 after the read differs from both 0 and the end of the
    // file.
    ASSERT_TRUE(TestSupport::writeFile(m_file, "0123456789"));
    // Reads three bytes through descriptor 3 (dd shares its offset) and opens it for writing as 4.
    QProcess holder;
    holder.setStandardOutputFile(QProcess::nullDevice());
    // sh receives the file as $0. exec opens it read-only as descriptor 3 and read-write as 4. dd
    // reads three bytes through 3, which moves that shared offset to 3. The final exec keeps both
    // descriptors under the same pid while sleep runs.
    holder.start("sh", { "-c", "exec 3<\"$0\" 4<>\"$0\"; dd bs=1 count=3 <&3 2>/dev/null; echo read; exec sleep 60", m_file });
    ASSERT_TRUE(holder.waitForStarted());
    // tail holds the file as well, but it is not among the pids asked about, so its descriptor
    // must not appear among the holds.
    const auto others = holdOpen(m_file);
    std::optional<QList<FileHold>> holds;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        holds = lookForHolds({ holder.processId() }, m_file);
        // The test polls until dd has read; before that the offset of descriptor 3 is still 0.
        return holds && holds->size() == 2 && holds->at(0).offset == 3;
    })) << "lsof did not tell both descriptors";
    // lsof reports access mode 'r' for read-only and 'u' for read-write. Descriptor 4 was opened
    // on its own, so its offset stays 0.
    EXPECT_EQ(holds->at(0), (FileHold { holder.processId(), "3", u'r', 3 }));
    EXPECT_EQ(holds->at(1), (FileHold { holder.processId(), "4", u'u', 0 }));
    // Both lists are sorted, so the comparison does not depend on the order in which lsof lists
    // the processes.
    QList<qint64> holders = lookForHolders({ holder.processId(), others->processId() }, m_file).value_or(QList<qint64>());
    std::sort(holders.begin(), holders.end());
    QList<qint64> expected { holder.processId(), others->processId() };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(holders, expected);
    stop(holder);
    stop(*others);
}

TEST_F(FileProbe, APathStartingWithADashIsAFileName)
{
    ASSERT_TRUE(TestSupport::writeFile(m_dir.path() + "/-x", "x"));
    const QString previous = QDir::currentPath();
    // The relative name "-x" is resolved against the current directory, both here and by tail
    // through its working directory.
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    EXPECT_FALSE(isFileOpen("-x"));
    const auto holder = holdOpen("-x", m_dir.path());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return isFileOpen("-x"); }));
    EXPECT_TRUE(isFileOpenByPID(holder->processId(), "-x"));
    stop(*holder);
    QDir::setCurrent(previous);
}

TEST_F(FileProbe, AToolThatCannotStartAnswersNotOpen)
{
    const auto holder = holdOpen(m_file);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isFileOpen(m_file); }));
    // A program that cannot be started counts as "not open", not as a failure that is carried on.
    setLsofPath(m_dir.path() + "/no-such-lsof");
    EXPECT_FALSE(isFileOpen(m_file));
    EXPECT_FALSE(isFileOpenByPID(holder->processId(), m_file));
    stop(*holder);
}

// A run of lsof that does not end is stopped at its bound, with the helper it started, and reaped;
// the look tells nothing (not "not held"), and lsof's next answer counts again.
TEST_F(FileProbe, AnLsofThatHangsIsStoppedAndItsLookTellsNothing)
{
    const auto holder = holdOpen(m_file);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isFileOpen(m_file); }));
    // A launch is identified by its pid paired with its start time; -1 stands in when the start
    // time cannot be read.
    const FileUtility::Launched held { holder->processId(), Workspace::processStartTime(holder->processId()).value_or(-1) };
    EditorKnown known;
    known.holders = { held };
    known.lookAtWindows = false;
    {
        // Each lsof run is stopped after 1000 ms.
        HangingLsof lsof(1000);
        // nullopt, not an empty list: a failed look must differ from a look that found no holders.
        EXPECT_EQ(lookForHolders({ held.pid }, m_file), std::nullopt);
        const EditorProbe probe = probeEditor(m_file, known);
        EXPECT_TRUE(probe.lookFailed);
        EXPECT_FALSE(probe.held);
        EXPECT_EQ(probe.holdersAlive, QList<FileUtility::Launched> { held }) << "what needs no lsof is still seen";
        EXPECT_FALSE(isFileOpenByPID(held.pid, m_file));
        // A run stopped before it noted its pids (a loaded machine) is not checked.
        ASSERT_GE(lsof.runs(), 1);
        // At most three runs: lookForHolders, probeEditor and isFileOpenByPID each ran lsof once.
        EXPECT_LE(lsof.runs(), 3) << "each look ran lsof once";
        for (const QList<qint64>& run : lsof.runPids()) {
            ASSERT_EQ(run.size(), 2);
            errno = 0;
            // Signal 0 still reaches a zombie, so ESRCH proves the lsof process was both killed
            // and reaped.
            EXPECT_TRUE(::kill(pid_t(run.at(0)), 0) == -1 && errno == ESRCH) << "lsof is gone and reaped";
            // The helper is a tail -f on the runs file, so its command line names the folder until
            // it is gone.
            EXPECT_TRUE(TestSupport::waitUntil([&] { return !lsof.ours(run.at(1)); })) << "its helper is gone";
        }
    }
    // The HangingLsof destructor at the end of the block restored the real lsof, so this look
    // succeeds.
    const EditorProbe probe = probeEditor(m_file, known);
    EXPECT_FALSE(probe.lookFailed);
    EXPECT_EQ(probe.holders, QList<FileUtility::Launched> { held }) << "lsof answers again";
    stop(*holder);
}

// A private XDG tree: a program of our own (a copy of sleep), its desktop entry and the default
// association of plain text with it.
class DefaultApplication : public FileProbe {
protected:
    void SetUp() override
    {
        FileProbe::SetUp();
        const QString root = m_dir.path() + "/xdg";
        // The system's MIME database stays visible; its applications do not matter for plain text,
        // because our default comes first.
        m_xdg.emplace(root, QList<const char*> { "PATH" });

        // A copy of sleep gives the viewer its own executable path, and its 19-character name
        // exercises the truncation checked below.
        m_program = root + "/bin/velmora-test-viewer";
        ASSERT_TRUE(QDir().mkpath(root + "/bin"));
        ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), m_program));
        ASSERT_TRUE(TestSupport::writeFile(root + "/data/applications/velmora-test-viewer.desktop",
            "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=\"" + m_program.toUtf8() + "\" %f\n"));
        // missing.desktop comes first but has no desktop entry, so the lookup has to go on to the
        // second entry, as the desktopId check shows.
        ASSERT_TRUE(TestSupport::writeFile(root + "/config/mimeapps.list",
            "[Default Applications]\ntext/plain=missing.desktop;velmora-test-viewer.desktop;\n"));
        m_text = m_dir.path() + "/notes.txt";
        ASSERT_TRUE(TestSupport::writeFile(m_text, "plain words\n"));
    }
    void TearDown() override
    {
        m_xdg.reset();
        FileProbe::TearDown();
    }

    std::optional<TestSupport::PrivateXdgFolders> m_xdg;
    QString m_program;
    QString m_text;
};

TEST_F(DefaultApplication, IsFoundWhileItsProgramRuns)
{
    const auto application = Workspace::applicationForFile(m_text);
    ASSERT_TRUE(application);
    EXPECT_EQ(application->desktopId, "velmora-test-viewer.desktop");
    EXPECT_EQ(application->name, "Test Viewer");
    EXPECT_EQ(application->executable, m_program);

    // A default application that is known but not running yields nothing.
    EXPECT_FALSE(FileUtility::shared().getAppForPath(m_text)) << "the program does not run";

    QProcess viewer;
    viewer.start(m_program, { "60" });
    ASSERT_TRUE(viewer.waitForStarted());
    const auto running = FileUtility::shared().getAppForPath(m_text);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->pid, viewer.processId());
    EXPECT_EQ(running->executable, QFileInfo(m_program).canonicalFilePath());
    // The kernel keeps 15 characters of the name: "velmora-test-viewer" becomes "velmora-test-vi".
    EXPECT_EQ(running->name, "velmora-test-vi") << "the kernel's process name is cut to 15 characters";
    stop(viewer);
}

TEST_F(DefaultApplication, ALauncherScriptAndTheBinaryItStartsAreTheApplication)
{
    // Like LibreOffice: the desktop entry names a shell script that starts "<script>.bin".
    const QString root = m_dir.path() + "/xdg";
    const QString script = root + "/bin/velmora-office";
    // The script runs "$0.bin" with its arguments, so a launch gives two processes: the shell and
    // the .bin copy of sleep.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), script + ".bin"));
    ASSERT_TRUE(TestSupport::writeFile(script, "#!/bin/sh\n\"$0.bin\" \"$@\"\n"));
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(TestSupport::writeFile(root + "/data/applications/velmora-office.desktop",
        "[Desktop Entry]\nType=Application\nName=Office\nExec=velmora-office %f\n"));
    ASSERT_TRUE(TestSupport::writeFile(root + "/config/mimeapps.list", "[Default Applications]\ntext/plain=velmora-office.desktop;\n"));
    // PATH gains the bin folder, so that the entry's bare "velmora-office" resolves to the script.
    qputenv("PATH", (root.toLocal8Bit() + "/bin:" + qgetenv("PATH")));

    QProcess office;
    office.start(script, { "60" });
    ASSERT_TRUE(office.waitForStarted());
    QList<qint64> pids;
    // The wait allows up to 10 s for the shell to start its .bin child.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        pids.clear();
        const auto processes = FileUtility::shared().applicationProcesses(m_text, Workspace::runningApplications());
        for (const auto& process : processes.value_or(QList<Workspace::RunningApplication>()))
            pids.append(process.pid);
        return pids.size() == 2;
    }, 10000)) << "found " << pids.size();
    EXPECT_TRUE(pids.contains(office.processId())) << "the shell running the launcher";
    // The application runs, but sleep never opens the text file, so it is not a holder.
    const auto probe = probeEditor(m_text, {});
    EXPECT_TRUE(probe.applicationRuns);
    EXPECT_FALSE(probe.held);
    // Killing the shell does not kill the child it started, so every other found pid is killed
    // here.
    for (const qint64 pid : pids)
        if (pid != office.processId())
            ::kill(pid_t(pid), SIGKILL);
    stop(office);
}

TEST_F(DefaultApplication, NothingWithoutAFileOrADefault)
{
    EXPECT_FALSE(FileUtility::shared().getAppForPath(m_dir.path() + "/missing.txt"));
    const QString unknown = m_dir.path() + "/blob.velmora-unknown";
    // Neither the made-up suffix nor the binary content matches any association.
    ASSERT_TRUE(TestSupport::writeFile(unknown, QByteArray("\x00\x01\x02\xff", 4)));
    EXPECT_FALSE(Workspace::applicationForFile(unknown));
    EXPECT_FALSE(FileUtility::shared().getAppForPath(unknown));

    // An association of the system's cache counts unless the user's own list removed it.
    ASSERT_TRUE(TestSupport::writeFile(m_dir.path() + "/xdg/share/applications/mimeinfo.cache",
        "[MIME Cache]\ntext/x-velmora=velmora-test-viewer.desktop;\n"));
    EXPECT_TRUE(XdgMimeApps::defaultApplicationFor("text/x-velmora"));
    ASSERT_TRUE(TestSupport::writeFile(m_dir.path() + "/xdg/config/mimeapps.list",
        "[Removed Associations]\ntext/x-velmora=velmora-test-viewer.desktop;\n"));
    EXPECT_FALSE(XdgMimeApps::defaultApplicationFor("text/x-velmora"));
}

// What ties a window naming the copy's file to the copy: its process (one of a launch, the instance the
// copy was handed to, one that held it: the editor's own window) or, as a sign only, its title naming
// the copy's folder as well. A window of any other process, the default application's included,
// counts for nothing; one seen titled before is looked at only for whether it lives.
TEST_F(DefaultApplication, AWindowNamingTheFileCountsOnlyWhenTiedToTheCopy)
{
    // Tie names which of the known sets lists the window's process. Counts names the result list
    // the window should land in: ownWindows, titledWindows or neither.
    enum class Tie { None, Launch, HandedTo, Holder, Application, Titled };
    enum class Counts { Not, Own, Titled };
    struct Case {
        const char* title;
        Tie tie;
        Counts counts;
    };
    // The folder name is what a title must name for the window to count as Titled.
    const QString folder = QStringLiteral("0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B");
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(folder));
    const QString copy = m_dir.path() + "/" + folder + "/notes.txt";
    ASSERT_TRUE(TestSupport::writeFile(copy, "words\n"));
    QProcess application;
    application.start(m_program, { "60" });
    QProcess other;
    other.start(QStringLiteral("sleep"), { "60" });
    ASSERT_TRUE(application.waitForStarted() && other.waitForStarted());
    const auto processOf = [](const QProcess& process) {
        const qint64 pid = process.processId();
        return FileUtility::Launched { pid, Workspace::processStartTime(pid).value_or(-1) };
    };
    const FileUtility::Launched applicationProcess = processOf(application);
    const FileUtility::Launched otherProcess = processOf(other);
    // Used for cases with a null title: a terminal window whose title names the copy's full path,
    // and so its folder.
    const QString tail = QStringLiteral("tail -f ") + copy;

    // For example, the ellipsized home path still ends with the folder's tail and counts as
    // titled. "other.txt" names the folder but not the file, so it counts for nothing even when
    // tied to a launch. The default application's window counts only by a title that names the
    // folder.
    for (const Case& test : { Case { "notes.txt - Viewer", Tie::None, Counts::Not },
                              Case { "notes.txt (/tmp/0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B) - gedit", Tie::None, Counts::Titled },
                              Case { "notes.txt (~/.local/s\xe2\x80\xa6" "1D2E3F4A5B) - gedit", Tie::None, Counts::Titled },
                              Case { nullptr, Tie::None, Counts::Titled },
                              Case { "notes.txt - Viewer", Tie::Launch, Counts::Own },
                              Case { nullptr, Tie::Launch, Counts::Own },
                              Case { "notes.txt - Viewer", Tie::HandedTo, Counts::Own },
                              Case { "notes.txt - Viewer", Tie::Holder, Counts::Own },
                              Case { "notes.txt - Viewer", Tie::Application, Counts::Not },
                              Case { "notes.txt - Viewer", Tie::Titled, Counts::Not },
                              Case { nullptr, Tie::Application, Counts::Titled },
                              Case { "other.txt (/tmp/0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B) - gedit", Tie::Launch, Counts::Not } }) {
        // Only in the Application case does the window belong to the default application's
        // process; in every other case it belongs to the plain sleep.
        const FileUtility::Launched shown = test.tie == Tie::Application ? applicationProcess : otherProcess;
        // No title given: a terminal's, titled by the command it runs on the copy.
        const QString title = test.title ? QString::fromUtf8(test.title) : tail;
        // Each case installs a desktop that lists exactly one window: this process with this
        // title.
        setDesktopWindowSource([shown, title] {
            return std::optional<QList<DesktopWindowSeen>>(QList<DesktopWindowSeen> { { shown.pid, title } });
        });
        EditorKnown known;
        if (test.tie == Tie::Launch)
            known.launches = { { otherProcess } };
        if (test.tie == Tie::HandedTo)
            known.handedTo = { otherProcess };
        if (test.tie == Tie::Holder)
            known.holders = { otherProcess };
        if (test.tie == Tie::Titled)
            known.titledWindows = { otherProcess };
        const EditorProbe probe = probeEditor(copy, known);
        const std::string what = title.toStdString() + ", tie " + std::to_string(int(test.tie));
        ASSERT_TRUE(probe.ownWindows) << what;
        EXPECT_EQ(*probe.ownWindows, test.counts == Counts::Own ? QList<FileUtility::Launched> { shown } : QList<FileUtility::Launched> {})
            << what;
        EXPECT_EQ(probe.titledWindows, test.counts == Counts::Titled ? QList<FileUtility::Launched> { shown } : QList<FileUtility::Launched> {})
            << what;
        // A process recorded as titled before is checked only for whether it still lives.
        if (test.tie == Tie::Titled) {
            EXPECT_EQ(probe.titledWindowsAlive, QList<FileUtility::Launched> { otherProcess }) << "it keeps the copy open";
        }
    }
    stop(application);
    stop(other);
}

TEST(FileUtilityUrls, AreFileUrls)
{
    // The brackets and the space have to come out as an ordinary local file URL.
    EXPECT_EQ(FileUtility::shared().getUrlForFile("/tmp/Offer [final].docx"), QUrl::fromLocalFile("/tmp/Offer [final].docx"));
    QList<QUrl> opened;
    // The opener records each URL instead of opening it; it is reset before the check.
    Workspace::setOpener([&](const QUrl& url) { opened.append(url); return true; });
    FileUtility::shared().openFile("/tmp/Offer.docx");
    Workspace::setOpener({});
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile("/tmp/Offer.docx") });
}

} // namespace
