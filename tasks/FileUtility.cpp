#include "FileUtility.h"

#include "DesktopWindows.h"
#include "EditorEvidence.h"
#include "TasksLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSet>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace {

QMutex lsofMutex;
QString installedLsofPath;
std::atomic<int> lsofBoundMs { kLsofTimeoutMs };
// Whether the last run gave no answer: said once when lsof stops answering, and once when it answers
// again.
std::atomic<bool> lsofSilent { false };

struct ToolRun {
    bool started = false;
    // It ended by itself in time: its exit status is its answer.
    bool ended = false;
    bool exitedWithZero = false;
    // lsof's own statuses: 0 (found) and 1 (not found, or a name it could not look up).
    bool answered = false;
    QString error;
    QByteArray output;
};

ToolRun runLsof(const QStringList& arguments, bool readOutput = false)
{
    const QDeadlineTimer deadline(lsofBoundMs.load());
    QProcess process;
    process.setProgram(lsofPath());
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!readOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // A group of its own: lsof does the calls that may block in helper processes, and a run stopped
    // for taking too long takes them along.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    ToolRun run;
    if (!process.waitForStarted(int(qMax<qint64>(deadline.remainingTime(), 0)))) {
        run.error = process.errorString();
    } else {
        run.started = true;
        // Already finished (while it started) counts as finished.
        if (process.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 0)))
            || process.state() == QProcess::NotRunning) {
            run.ended = process.exitStatus() == QProcess::NormalExit;
        } else {
            // Stopped and reaped here: a hung lsof holds no thread and leaves no process. One that a
            // kill cannot end at once (waiting in the kernel) is waited for a little more, never
            // without bound.
            ::kill(-pid_t(process.processId()), SIGKILL);
            process.kill();
            process.waitForFinished(kLsofReapMs);
            run.error = QStringLiteral("no answer within %1 ms").arg(lsofBoundMs.load());
        }
    }
    run.exitedWithZero = run.ended && process.exitCode() == 0;
    run.answered = run.ended && (process.exitCode() == 0 || process.exitCode() == 1);
    if (run.answered && readOutput)
        run.output = process.readAllStandardOutput();
    if (!run.answered && !lsofSilent.exchange(true)) {
        qCWarning(lcTasks).noquote() << "lsof (" + lsofPath() + ") gave no answer"
                + (run.error.isEmpty() ? QString() : QStringLiteral(": ") + run.error)
                + ". Until it answers, whether an editor holds a document cannot be told, and documents stay as they are.";
    } else if (run.answered && lsofSilent.exchange(false)) {
        qCInfo(lcTasks).noquote() << "lsof answers again.";
    }
    return run;
}

} // namespace

FileUtility& FileUtility::shared()
{
    static FileUtility* utility = new FileUtility;
    return *utility;
}

std::optional<QList<FileUtility::Launched>> FileUtility::openFile(const QString& path)
{
    return Workspace::launchFile(path);
}

QUrl FileUtility::getUrlForFile(const QString& path) const
{
    return QUrl::fromLocalFile(path);
}

std::optional<Workspace::RunningApplication> FileUtility::getAppForPath(const QString& path) const
{
    if (!QFileInfo::exists(path)) {
        qCInfo(lcTasks).noquote() << "File does not exist path: " + path;
        return std::nullopt;
    }
    const std::optional<Workspace::Application> application = Workspace::applicationForFile(path);
    if (!application) {
        qCInfo(lcTasks).noquote() << "No application exists to open document: " + path;
        return std::nullopt;
    }
    const std::optional<QList<Workspace::RunningApplication>> processes =
        applicationProcesses(path, Workspace::runningApplications());
    if (!processes || processes->isEmpty())
        return std::nullopt;
    return processes->first();
}

QString FileUtility::applicationProgram(const QString& path)
{
    const std::optional<Workspace::Application> application = Workspace::applicationForFile(path);
    return application ? QFileInfo(application->executable).canonicalFilePath() : QString();
}

std::optional<QList<Workspace::RunningApplication>> FileUtility::applicationProcesses(
    const QString& path, const QList<Workspace::RunningApplication>& running) const
{
    const QString program = applicationProgram(path);
    if (program.isEmpty())
        return std::nullopt;
    return processesOfProgram(program, running);
}

QList<Workspace::RunningApplication> FileUtility::processesOfProgram(const QString& program,
                                                                     const QList<Workspace::RunningApplication>& running)
{
    const QFileInfo programInfo(program);
    const QString folder = programInfo.absolutePath();
    const QString companionPrefix = programInfo.fileName() + u'.';
    QList<Workspace::RunningApplication> found;
    for (const Workspace::RunningApplication& process : running) {
        if (process.executable.isEmpty())
            continue;
        bool matches = process.executable == program;
        if (!matches) {
            const QFileInfo image(process.executable);
            matches = image.absolutePath() == folder && image.fileName().startsWith(companionPrefix);
        }
        // An interpreter running the launcher script: "/bin/sh /usr/lib/…/soffice …".
        for (qsizetype i = 1; !matches && i < qMin<qsizetype>(process.arguments.size(), 3); ++i)
            matches = process.arguments.at(i).startsWith(u'/') && QFileInfo(process.arguments.at(i)).canonicalFilePath() == program;
        if (matches && !process.ended && Workspace::isInOwnSession(process.pid))
            found.append(process);
    }
    return found;
}

namespace {

QMutex windowSourceMutex;
DesktopWindowSource installedWindowSource;

// The desktop's windows whose title names the file `fileName` (the source installed by a test may
// give others too).
std::optional<QList<DesktopWindowSeen>> desktopWindows(const QString& fileName)
{
    DesktopWindowSource source;
    {
        QMutexLocker lock(&windowSourceMutex);
        source = installedWindowSource;
    }
    if (source)
        return source();
    // Only a window that names the copy can tell of its editor: the others' pids are not even read.
    const std::optional<QList<DesktopWindow>> listed = DesktopWindows::list(
        [fileName](const QString& title) { return EditorEvidence::titleNamesFile(title, fileName); });
    if (!listed)
        return std::nullopt;
    QList<DesktopWindowSeen> windows;
    for (const DesktopWindow& window : *listed)
        if (window.pid > 0)
            windows.append({ window.pid, window.title });
    return windows;
}

bool trusted(const Workspace::RunningApplication& process)
{
    return !process.ended
        && EditorEvidence::trustedProcess(process.pid, process.userId, qint64(::getuid()), qint64(::getpid()));
}

} // namespace

void setDesktopWindowSource(DesktopWindowSource source)
{
    QMutexLocker lock(&windowSourceMutex);
    installedWindowSource = std::move(source);
}

QList<QList<FileUtility::Launched>> liveLaunchProcesses(const QList<EditorLaunch>& launches,
                                                        const QList<Workspace::RunningApplication>& running)
{
    QList<QList<FileUtility::Launched>> result;
    for (const EditorLaunch& launch : launches) {
        // The known processes of the launch that still live, and their descendants, however deep:
        // only the user's own, so that a record naming pid 1 or another user's process does not make
        // the machine's processes the editor's.
        QList<FileUtility::Launched> alive;
        QList<qint64> tracked;
        for (const Workspace::RunningApplication& process : running) {
            if (trusted(process) && launch.contains(FileUtility::Launched { process.pid, process.startTime })) {
                tracked.append(process.pid);
                alive.append({ process.pid, process.startTime });
            }
        }
        for (qsizetype i = 0; i < tracked.size(); ++i) {
            for (const Workspace::RunningApplication& process : running) {
                if (process.parentPid == tracked.at(i) && trusted(process) && !tracked.contains(process.pid)) {
                    tracked.append(process.pid);
                    alive.append({ process.pid, process.startTime });
                }
            }
        }
        result.append(alive);
    }
    return result;
}

EditorProbe probeEditor(const QString& path, const EditorKnown& known)
{
    EditorProbe probe;
    probe.launches = known.launches;
    probe.launchProcesses.resize(known.launches.size());
    probe.launchApplicationProcesses.resize(known.launches.size());
    if (path.isEmpty())
        return probe;
    const QList<Workspace::RunningApplication> running = Workspace::runningApplications();
    const auto alive = [&running](const QList<FileUtility::Launched>& processes) {
        QList<FileUtility::Launched> living;
        for (const Workspace::RunningApplication& process : running)
            if (trusted(process) && processes.contains(FileUtility::Launched { process.pid, process.startTime }))
                living.append({ process.pid, process.startTime });
        return living;
    };
    const auto add = [](QList<qint64>* pids, qint64 pid) {
        if (!pids->contains(pid))
            pids->append(pid);
    };
    probe.launchProcesses = liveLaunchProcesses(known.launches, running);
    probe.titledWindowsAlive = alive(known.titledWindows);
    probe.holdersAlive = alive(known.holders);
    probe.handedToAlive = alive(known.handedTo);
    const bool exists = QFileInfo::exists(path);
    // The processes tied to the copy, whose windows are the editor's own whatever their titles: those
    // of its launches, and those seen with it before.
    QList<qint64> tied;
    // The application is the one that opened the copy when it was launched, not one made the default
    // since.
    const QString program = !known.applicationProgram.isEmpty() ? known.applicationProgram
        : exists                                                 ? FileUtility::applicationProgram(path)
                                                                 : QString();
    for (qsizetype i = 0; i < probe.launchProcesses.size(); ++i) {
        const QList<FileUtility::Launched>& living = probe.launchProcesses.at(i);
        probe.launchRuns = probe.launchRuns || !living.isEmpty();
        for (const FileUtility::Launched& process : living) {
            add(&tied, process.pid);
            for (const Workspace::RunningApplication& known : running)
                if (known.pid == process.pid && !program.isEmpty() && known.executable == program)
                    probe.launchApplicationProcesses[i].append(process);
        }
    }
    for (const QList<FileUtility::Launched>* seen : { &std::as_const(probe.holdersAlive), &std::as_const(probe.handedToAlive) })
        for (const FileUtility::Launched& process : *seen)
            add(&tied, process.pid);
    // Asked whether they hold the copy: the tied ones and the application's. Not a process whose
    // window's title named the copy: its hold would make it the editor, and a title proves nothing.
    QList<qint64> editors = tied;
    if (exists && !program.isEmpty()) {
        const QList<Workspace::RunningApplication> application = FileUtility::processesOfProgram(program, running);
        probe.applicationRuns = !application.isEmpty();
        for (const Workspace::RunningApplication& process : application) {
            add(&editors, process.pid);
            if (trusted(process))
                probe.applicationProcesses.append({ process.pid, process.startTime });
        }
    }
    if (!exists)
        return probe;
    const QFileInfo copy(path);
    const QString name = copy.fileName();
    const QString folder = copy.absoluteDir().dirName();
    if (const std::optional<QList<DesktopWindowSeen>> windows = known.lookAtWindows ? desktopWindows(name) : std::nullopt) {
        QList<FileUtility::Launched> own;
        for (const DesktopWindowSeen& window : *windows) {
            if (!EditorEvidence::titleNamesFile(window.title, name))
                continue;
            const bool ownWindow = tied.contains(window.pid);
            // Tied by neither its process nor its title, it tells nothing: a file of that name is
            // not the copy.
            if (!ownWindow && !EditorEvidence::titleNamesCopy(window.title, name, folder))
                continue;
            QList<FileUtility::Launched>& shown = ownWindow ? own : probe.titledWindows;
            for (const Workspace::RunningApplication& process : running) {
                const FileUtility::Launched named { process.pid, process.startTime };
                if (process.pid == window.pid && trusted(process) && !shown.contains(named))
                    shown.append(named);
            }
        }
        probe.ownWindows = own;
    }
    const std::optional<QList<FileHold>> holds = lookForHolds(editors, path);
    // No answer tells nothing: not that no editor holds the copy.
    probe.lookFailed = !holds;
    for (const FileHold& hold : holds.value_or(QList<FileHold>())) {
        for (const Workspace::RunningApplication& process : running) {
            const FileUtility::Launched holder { process.pid, process.startTime };
            if (process.pid == hold.pid && !probe.holders.contains(holder))
                probe.holders.append(holder);
        }
    }
    probe.holds = holds.value_or(QList<FileHold>());
    probe.held = !probe.holders.isEmpty();
    return probe;
}

bool isFileOpenByApp(const Workspace::RunningApplication& app, const QString& path)
{
    return isFileOpenByPID(app.pid, path);
}

bool isFileOpenByPIDs(const QList<qint64>& pids, const QString& path)
{
    return !processesHoldingFile(pids, path).isEmpty();
}

QList<qint64> processesHoldingFile(const QList<qint64>& pids, const QString& path)
{
    return lookForHolders(pids, path).value_or(QList<qint64>());
}

std::optional<QList<qint64>> lookForHolders(const QList<qint64>& pids, const QString& path)
{
    const std::optional<QList<FileHold>> holds = lookForHolds(pids, path);
    if (!holds)
        return std::nullopt;
    QList<qint64> holding;
    for (const FileHold& hold : *holds)
        if (!holding.contains(hold.pid))
            holding.append(hold.pid);
    return holding;
}

std::optional<QList<FileHold>> lookForHolds(const QList<qint64>& pids, const QString& path)
{
    if (pids.isEmpty())
        return QList<FileHold>();
    QStringList list;
    for (const qint64 pid : pids)
        list.append(QString::number(pid));
    // "-F pfao" with "-o": for each process that holds it a line "p<pid>", then for each of its
    // descriptors of it "f<descriptor>", "a<access mode>" and, where there is one, "o<offset>" ("0t" and
    // decimal digits, or "0x" and hexadecimal ones).
    const ToolRun run = runLsof({ QStringLiteral("-w"), QStringLiteral("-a"), QStringLiteral("-p"), list.join(u','),
                                  QStringLiteral("-o"), QStringLiteral("-F"), QStringLiteral("pfao"), QStringLiteral("--"),
                                  path },
                                /*readOutput=*/true);
    if (!run.answered)
        return std::nullopt;
    QList<FileHold> holds;
    if (!run.exitedWithZero)
        return holds;
    // Only the processes asked about: whatever else the output says is not believed.
    std::optional<qint64> pid;
    bool described = false;
    // A process named without a descriptor (an lsof that gives fewer fields) holds the file all the same.
    const auto undescribed = [&] {
        if (pid && !described)
            holds.append({ *pid, QString(), QChar(u' '), std::nullopt });
    };
    for (const QByteArray& line : run.output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QByteArray value = line.mid(1);
        switch (line.at(0)) {
        case 'p': {
            undescribed();
            bool ok = false;
            const qint64 number = value.toLongLong(&ok);
            pid = ok && pids.contains(number) ? std::optional<qint64>(number) : std::nullopt;
            described = false;
            break;
        }
        case 'f':
            if (pid)
                holds.append({ *pid, QString::fromLatin1(value), QChar(u' '), std::nullopt });
            described = true;
            break;
        case 'a':
            if (pid && !holds.isEmpty() && value.size() == 1)
                holds.last().access = QChar::fromLatin1(value.at(0));
            break;
        case 'o':
            if (pid && !holds.isEmpty()) {
                bool ok = false;
                const qint64 offset = value.startsWith("0t") ? value.mid(2).toLongLong(&ok, 10)
                    : value.startsWith("0x")                  ? value.mid(2).toLongLong(&ok, 16)
                                                              : 0;
                if (ok)
                    holds.last().offset = offset;
            }
            break;
        default:
            break;
        }
    }
    undescribed();
    return holds;
}

bool isFileOpenByPID(qint64 pid, const QString& path)
{
    // "-a" makes lsof AND the process and the file selection; without it any file of a living
    // process would count. "--" keeps a path that starts with "-" a file name.
    return runLsof({ QStringLiteral("-w"), QStringLiteral("-a"), QStringLiteral("-p"), QString::number(pid),
                     QStringLiteral("--"), path })
        .exitedWithZero;
}

bool isFileOpen(const QString& path)
{
    const ToolRun run = runLsof({ QStringLiteral("-w"), QStringLiteral("--"), path });
    if (!run.started) {
        std::fprintf(stdout, "Failed to run lsof: %s\n", run.error.toLocal8Bit().constData());
        std::fflush(stdout);
    }
    return run.exitedWithZero;
}

void setLsofPath(const QString& path)
{
    QMutexLocker lock(&lsofMutex);
    installedLsofPath = path;
}

void setLsofTimeoutMs(int milliseconds)
{
    lsofBoundMs = milliseconds > 0 ? milliseconds : kLsofTimeoutMs;
}

QString lsofPath()
{
    QMutexLocker lock(&lsofMutex);
    return installedLsofPath.isEmpty() ? QStringLiteral("/usr/bin/lsof") : installedLsofPath;
}
