// Launches below a keeper process, and which processes belong to the user's own session.
#include "LaunchKeeper.h"
#include "TestSupport.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The keeper built beside the program, for every test of this file.
class KeeperEnvironment : public testing::Environment {
public:
    // Runs once before any test of this binary. VELMORA_LAUNCH is a build definition naming the
    // built keeper. AMissingKeeperProgramIsReported points elsewhere and then restores this same
    // path, so the tests after it still find the keeper.
    void SetUp() override { LaunchKeeper::setKeeperProgram(QStringLiteral(VELMORA_LAUNCH)); }
};
// Initializing a namespace-scope constant registers the environment during static initialization,
// before the tests run; gtest takes ownership of the new object.
const testing::Environment* const keeperEnvironment = testing::AddGlobalTestEnvironment(new KeeperEnvironment);

// Takes a fresh snapshot of all running applications on each call and scans it linearly; gives
// nullopt when the pid is not listed.
std::optional<Workspace::RunningApplication> processWithPid(qint64 pid)
{
    for (const Workspace::RunningApplication& process : Workspace::runningApplications())
        if (process.pid == pid)
            return process;
    return std::nullopt;
}

// A pid alone could be reused by an unrelated process once the keeper exits, so the start time
// recorded at launch must match too. An entry marked ended, a process that has exited but has not
// been reaped, counts as not living.
bool keeperLives(const LaunchKeeper::Started& keeper)
{
    const auto process = processWithPid(keeper.keeperPid);
    return process && process->startTime == keeper.keeperStartTime && !process->ended;
}

// Only direct children, matched by parent pid within one snapshot.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    for (const Workspace::RunningApplication& process : Workspace::runningApplications())
        if (process.parentPid == pid)
            children.append(process.pid);
    return children;
}

// The one program a keeper started, once it runs as "sleep"; 0 when it does not come.
qint64 startedSleep(const LaunchKeeper::Started& keeper)
{
    QList<qint64> children;
    // Requiring the name "sleep" waits until the exec has replaced the image; before that the
    // single child may still carry the keeper's name.
    const bool started = TestSupport::waitUntil([&] {
        children = childrenOf(keeper.keeperPid);
        return children.size() == 1 && processWithPid(children.first())->name == "sleep";
    }, 10000);
    return started ? children.first() : 0;
}

QStringList descriptorsOf(qint64 pid)
{
    // QDir::System keeps entries the other filters would drop. Each open descriptor appears in
    // /proc/<pid>/fd as an entry named by its number, so a program holding only the standard ones
    // lists "0", "1", "2" after the sort.
    QStringList descriptors = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    descriptors.sort();
    return descriptors;
}

// Returns the trimmed text after "key:". For "SigBlk:\t0000000000000000" and key "SigBlk" it gives
// "0000000000000000". Gives an empty array when the file cannot be opened or the key is absent.
QByteArray statusLine(qint64 pid, const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed();
    return {};
}

TEST(LaunchKeeperTest, LivesWhileWhatTheLauncherLeftBehindLivesAndLeavesNoZombie)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A launcher that starts the real program in a session of its own and exits at once.
    const QString launcher = dir.path() + "/launcher";
    // In the inner shell $$ is its own pid, and exec keeps that pid for sleep, so the file names
    // the sleep process. The pid is written to a .tmp file and then moved into place, so the
    // exists check below never sees the file before its content is complete.
    ASSERT_TRUE(TestSupport::writeFile(launcher,
        "#!/bin/sh\nsetsid -f sh -c 'echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 600' sh \"$1\"\nexit 0\n"));
    ASSERT_TRUE(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString pidFile = dir.path() + "/program.pid";

    const auto keeper = LaunchKeeper::start(launcher, { pidFile });
    ASSERT_TRUE(keeper);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFileInfo::exists(pidFile); }, 10000));
    // trimmed drops the newline echo wrote; toLongLong gives 0 on bad text, which the next check
    // rejects.
    const qint64 program = TestSupport::readFile(pidFile).trimmed().toLongLong();
    ASSERT_GT(program, 0);
    // The launcher is gone; what it left in a session of its own is the keeper's child now.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return childrenOf(keeper->keeperPid) == QList<qint64> { program }; }, 10000));
    const auto escaped = processWithPid(program);
    ASSERT_TRUE(escaped);
    // setsid -f put the program in a new session, so it cannot match the keeper's.
    EXPECT_NE(escaped->sessionId, processWithPid(keeper->keeperPid)->sessionId);
    EXPECT_TRUE(keeperLives(*keeper));
    // The keeper must not be the test process's child; otherwise the caller would have to reap it.
    EXPECT_NE(processWithPid(keeper->keeperPid)->parentPid, ::getpid()) << "the caller never reaps the keeper";

    ::kill(pid_t(program), SIGKILL);
    // The keeper's life is tied to the program it kept: killing the program must end the keeper.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !keeperLives(*keeper); }, 10000));
    // Every child of this process that has exited must have been reaped; an ended entry whose
    // parent is us is a zombie.
    for (const Workspace::RunningApplication& process : Workspace::runningApplications())
        EXPECT_FALSE(process.parentPid == ::getpid() && process.ended) << "zombie " << process.pid;
}

TEST(LaunchKeeperTest, TheKeeperIsAProgramOfItsOwnAndNamesWhatItStarted)
{
    const auto keeper = LaunchKeeper::start(QStandardPaths::findExecutable("sleep"), { "600" });
    ASSERT_TRUE(keeper);
    const auto process = processWithPid(keeper->keeperPid);
    ASSERT_TRUE(process);
    // Executed, not a fork of the caller: its own image, name and command line, none of our memory.
    EXPECT_EQ(process->executable, QFileInfo(LaunchKeeper::keeperProgram()).canonicalFilePath());
    EXPECT_EQ(process->name, "velmora-launch");
    EXPECT_EQ(process->arguments.value(0), LaunchKeeper::keeperProgram());
    // The canonical /proc/self/exe is this test binary. Its absence from the keeper's command line
    // shows the keeper was not started by running this binary again.
    EXPECT_FALSE(process->arguments.join(' ').contains(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()));
    // The program it started, named by pid and start time, is its child.
    const auto launched = processWithPid(keeper->launchedPid);
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->parentPid, keeper->keeperPid);
    // The launched pid and start time returned by start must describe the real child, so the pair
    // can identify it later even if the pid is reused.
    EXPECT_EQ(launched->startTime, keeper->launchedStartTime);
    EXPECT_EQ(process->startTime, keeper->keeperStartTime);
    ::kill(pid_t(keeper->launchedPid), SIGKILL);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !keeperLives(*keeper); }, 10000));
}

TEST(LaunchKeeperTest, AMissingKeeperProgramIsReported)
{
    QTemporaryDir dir;
    // The fresh temporary directory holds no such file, so the keeper path does not exist.
    LaunchKeeper::setKeeperProgram(dir.path() + "/velmora-launch");
    QString error;
    EXPECT_FALSE(LaunchKeeper::start(QStandardPaths::findExecutable("sleep"), { "600" }, &error));
    EXPECT_TRUE(error.contains("velmora-launch")) << error.toStdString();
    // EXPECT failures do not return early, so this restore always runs and later tests get the
    // real keeper back.
    LaunchKeeper::setKeeperProgram(QStringLiteral(VELMORA_LAUNCH));
}

TEST(LaunchKeeperTest, TheProgramGetsOnlyTheStandardDescriptorsAndDefaultSignals)
{
    // A descriptor of ours that would leak into a child, and a signal we ignore and one we block.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are taken, so a new one is at least 3.
    ASSERT_GE(leaky, 3);
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &previous);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    // The leaky descriptor, the ignored signal and the blocked mask are all in place at this call,
    // so all three reach the keeper.
    const auto keeper = LaunchKeeper::start(QStandardPaths::findExecutable("sleep"), { "600" });

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGUSR2, &previous, nullptr);
    ::close(leaky);
    ASSERT_TRUE(keeper);
    const qint64 program = startedSleep(*keeper);
    ASSERT_NE(program, 0);
    EXPECT_EQ(descriptorsOf(program), (QStringList { "0", "1", "2" }));
    // SigBlk and SigIgn are hex bit masks of signals; zero means none blocked and none ignored.
    EXPECT_EQ(statusLine(program, "SigBlk").toULongLong(nullptr, 16), 0u);
    EXPECT_EQ(statusLine(program, "SigIgn").toULongLong(nullptr, 16), 0u);
    ::kill(pid_t(program), SIGKILL);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !keeperLives(*keeper); }, 10000));
}

TEST(LaunchKeeperTest, AProgramThatCannotRunIsReported)
{
    QTemporaryDir dir;
    ASSERT_TRUE(TestSupport::writeFile(dir.path() + "/not-a-program", "plain text"));
    // One path does not exist; the other holds plain text that nothing here marks executable. Both
    // must fail inside start with a non-empty error rather than fail later inside the keeper
    // unseen.
    for (const QString& program : { dir.path() + "/missing", dir.path() + "/not-a-program" }) {
        QString error;
        EXPECT_FALSE(LaunchKeeper::start(program, {}, &error)) << program.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

// A package upgrade replaces the running program's file (the new version is renamed over it) or an
// uninstall removes it: documents still open through the keeper installed beside it.
struct UpgradeCase {
    const char* name;
    bool replaced;
};

class KeeperAfterUpgrade : public testing::TestWithParam<UpgradeCase> {};

TEST_P(KeeperAfterUpgrade, TheKeeperBesideTheProgramIsStillFound)
{
    QTemporaryDir dir;
    const QString program = dir.path() + "/velmora-web-extensions";
    const QString keeper = dir.path() + "/velmora-launch";
    // The child program and a keeper are copied side by side into one directory, so the keeper can
    // only be found next to the program's own file.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_KEEPER_LOOKUP_CHILD), program));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_LAUNCH), keeper));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The path of "true" is the program the child starts, so it exits at once.
    child.start(program, { QStandardPaths::findExecutable("true") });
    ASSERT_TRUE(child.waitForStarted());
    // Waiting for READY ensures the child is running before its file is replaced or removed.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return child.canReadLine(); }, 20000));
    ASSERT_EQ(child.readLine().trimmed(), "READY");

    if (GetParam().replaced) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_KEEPER_LOOKUP_CHILD), program + ".new"));
        // rename replaces the directory entry while the running child keeps the old file open.
        ASSERT_EQ(::rename(QFile::encodeName(program + ".new").constData(), QFile::encodeName(program).constData()), 0);
    } else {
        ASSERT_TRUE(QFile::remove(program));
    }
    char link[4096] {};
    // readlink does not add a terminator; sizeof minus one and the zeroed buffer leave one in
    // place.
    ASSERT_GT(::readlink(QStringLiteral("/proc/%1/exe").arg(child.processId()).toLocal8Bit().constData(), link, sizeof link - 1), 0);
    // The kernel appends " (deleted)" to /proc/<pid>/exe once the file that was run is no longer
    // at that path, so both cases reach this state.
    ASSERT_TRUE(QByteArray(link).endsWith(" (deleted)")) << link;
    // The line ends the child's fgets wait; only then does it look up the keeper.
    child.write("go\n");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(20000));
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    // The child is a separate process and never calls setKeeperProgram, so this checks its own
    // lookup found the keeper beside its program path.
    EXPECT_EQ(lines.at(0), "KEEPER " + QFile::encodeName(keeper));
    EXPECT_EQ(lines.at(1), "STARTED");
}

// The name generator makes the test names end in FileReplaced and FileRemoved.
INSTANTIATE_TEST_SUITE_P(Upgrades, KeeperAfterUpgrade,
                         testing::Values(UpgradeCase { "FileReplaced", true }, UpgradeCase { "FileRemoved", false }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchKeeperTest, NoDescriptorReachesTheProgramEvenAboveTheOpenLimit)
{
    // A descriptor of ours that would leak, opened high, above the limit the keeper starts with (one
    // opened before the limit was lowered, or far up under a high limit).
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The descriptor number is the smaller of the current limit and 16384, minus one. A limit of
    // 524288 gives 16383; a limit of 4096 gives 4095.
    const int high = int(qMin<rlim_t>(saved.rlim_cur, 16384)) - 1;
    // Requiring more than 2048 keeps it well above the lowered limit of 1024.
    ASSERT_GT(high, 2048) << "the open limit is too low for this test";
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // dup2 puts the descriptor at exactly that number.
    ASSERT_EQ(::dup2(opened, high), high);
    ::close(opened);
    rlimit lowered = saved;
    lowered.rlim_cur = 1024;
    // The keeper inherits a soft limit of 1024, so closing descriptors only below its limit would
    // miss the high one.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const auto keeper = LaunchKeeper::start(QStandardPaths::findExecutable("sleep"), { "600" });

    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::close(high);
    ASSERT_TRUE(keeper);
    const qint64 program = startedSleep(*keeper);
    ASSERT_NE(program, 0);
    EXPECT_EQ(descriptorsOf(program), (QStringList { "0", "1", "2" }));
    ::kill(pid_t(program), SIGKILL);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !keeperLives(*keeper); }, 10000));
}

// Which display a process shows on, seen from ours.
struct SessionCase {
    const char* name;
    QByteArray ownDisplay;
    QByteArray ownWayland;
    QByteArray theirDisplay;
    QByteArray theirWayland;
    QByteArray theirRuntime;
    bool belongs;
};

class OwnSession : public testing::TestWithParam<SessionCase> {
protected:
    // Puts back each variable's value from before the test, or unsets it if it was not set before.
    void TearDown() override
    {
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR" }) {
            if (m_saved.contains(name))
                qputenv(name, m_saved.value(name));
            else
                qunsetenv(name);
        }
    }
    // Saves a variable's value only on its first change and only if it was set, so later calls
    // never overwrite the saved value with one the test set.
    void setOwn(const char* name, const QByteArray& value)
    {
        if (!m_saved.contains(name) && qEnvironmentVariableIsSet(name))
            m_saved.insert(name, qgetenv(name));
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QHash<QByteArray, QByteArray> m_saved;
};

TEST_P(OwnSession, CountsOnlyProcessesOnOurDisplay)
{
    const SessionCase& c = GetParam();
    setOwn("DISPLAY", c.ownDisplay);
    setOwn("WAYLAND_DISPLAY", c.ownWayland);
    // Our runtime folder equals kRuntime, so Wayland socket names are resolved against it.
    setOwn("XDG_RUNTIME_DIR", "/run/user/velmora-test");
    // The child's environment starts from ours without the three variables, then gets only the
    // their values that are non-empty.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR" })
        environment.remove(QString::fromLatin1(name));
    if (!c.theirDisplay.isEmpty())
        environment.insert("DISPLAY", c.theirDisplay);
    if (!c.theirWayland.isEmpty())
        environment.insert("WAYLAND_DISPLAY", c.theirWayland);
    if (!c.theirRuntime.isEmpty())
        environment.insert("XDG_RUNTIME_DIR", c.theirRuntime);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start("sleep", { "60" });
    ASSERT_TRUE(process.waitForStarted());
    // The environment is read from the program's image: wait until it has replaced the child's.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto running = processWithPid(process.processId());
        return running && running->executable == QFileInfo(QStandardPaths::findExecutable("sleep")).canonicalFilePath();
    }, 10000));
    EXPECT_EQ(Workspace::isInOwnSession(process.processId()), c.belongs);
    process.kill();
    process.waitForFinished();
    // waitForFinished has reaped the child, so its pid names no process and must not count as
    // ours.
    EXPECT_FALSE(Workspace::isInOwnSession(process.processId())) << "a process that is gone";
}

// Equal to the runtime folder setOwn sets in each test, so cases that pass it give the child our
// folder.
const QByteArray kRuntime = "/run/user/velmora-test";

// Same X display number counts even with another screen (":7.1") or the unix: form ("unix:7.0"),
// but "localhost:7" goes over TCP and does not. A Wayland socket matches by name under the same
// runtime folder or by full path; the same name under another folder does not. A matching X
// display counts even when we also run Wayland. No display on either side counts as ours, while no
// display here and an X display there does not.
INSTANTIATE_TEST_SUITE_P(
    Displays, OwnSession,
    testing::Values(
        SessionCase { "SameX", ":7", "", ":7", "", "", true },
        SessionCase { "SameXOtherScreen", ":7", "", ":7.1", "", "", true },
        SessionCase { "SameXNamedUnix", "unix:7.0", "", ":7", "", "", true },
        SessionCase { "OtherX", ":7", "", ":8", "", "", false },
        SessionCase { "XOverTcp", ":7", "", "localhost:7", "", "", false },
        SessionCase { "NoDisplayThere", ":7", "", "", "", "", false },
        SessionCase { "SameWayland", "", "wayland-7", "", "wayland-7", kRuntime, true },
        SessionCase { "SameWaylandByPath", "", "wayland-7", "", kRuntime + "/wayland-7", "", true },
        SessionCase { "OtherWayland", ":7", "wayland-7", ":8", "wayland-8", kRuntime, false },
        SessionCase { "WaylandOfAnotherRuntimeFolder", "", "wayland-7", "", "wayland-7", "/run/user/elsewhere", false },
        SessionCase { "XWaylandClientOfOurs", ":7", "wayland-7", ":7", "", "", true },
        SessionCase { "NoneHereNoneThere", "", "", "", "", "", true },
        SessionCase { "NoneHereXThere", "", "", ":7", "", "", false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
