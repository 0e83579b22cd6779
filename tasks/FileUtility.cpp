#include "FileUtility.h"

#include "DesktopWindows.h"
#include "EditorEvidence.h"
#include "TasksLog.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSet>

#include <cstdio>

#include <unistd.h>

namespace {

QMutex lsofMutex;
QString installedLsofPath;

struct ToolRun {
    bool started = false;
    bool exitedWithZero = false;
    QString error;
};

ToolRun runLsof(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(lsofPath());
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    ToolRun run;
    if (!process.waitForStarted(-1)) {
        run.error = process.errorString();
        return run;
    }
    run.started = true;
    process.waitForFinished(-1);
    run.exitedWithZero = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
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

std::optional<QList<Workspace::RunningApplication>> FileUtility::applicationProcesses(
    const QString& path, const QList<Workspace::RunningApplication>& running) const
{
    const std::optional<Workspace::Application> application = Workspace::applicationForFile(path);
    if (!application)
        return std::nullopt;
    const QString program = QFileInfo(application->executable).canonicalFilePath();
    if (program.isEmpty())
        return std::nullopt;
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

EditorProbe probeEditor(const QString& path, const QList<EditorLaunch>& launches,
                        const QList<FileUtility::Launched>& knownWindowEditors)
{
    EditorProbe probe;
    probe.launchProcesses.resize(launches.size());
    probe.launchRunsApplication.fill(false, launches.size());
    if (path.isEmpty() || !QFileInfo::exists(path))
        return probe;
    const QList<Workspace::RunningApplication> running = Workspace::runningApplications();
    QList<qint64> editors;
    if (const auto application = FileUtility::shared().applicationProcesses(path, running)) {
        probe.applicationRuns = !application->isEmpty();
        for (const Workspace::RunningApplication& process : *application)
            editors.append(process.pid);
    }
    QString program;
    if (const auto application = Workspace::applicationForFile(path))
        program = QFileInfo(application->executable).canonicalFilePath();
    probe.launchProcesses = liveLaunchProcesses(launches, running);
    for (qsizetype i = 0; i < probe.launchProcesses.size(); ++i) {
        const QList<FileUtility::Launched>& alive = probe.launchProcesses.at(i);
        probe.launchRuns = probe.launchRuns || !alive.isEmpty();
        for (const FileUtility::Launched& process : alive) {
            if (!editors.contains(process.pid))
                editors.append(process.pid);
            for (const Workspace::RunningApplication& known : running)
                if (known.pid == process.pid && !program.isEmpty() && known.executable == program)
                    probe.launchRunsApplication[i] = true;
        }
    }
    for (const Workspace::RunningApplication& process : running)
        if (trusted(process) && knownWindowEditors.contains(FileUtility::Launched { process.pid, process.startTime }))
            probe.windowEditorsAlive.append({ process.pid, process.startTime });
    const QString name = QFileInfo(path).fileName();
    if (const std::optional<QList<DesktopWindowSeen>> windows = desktopWindows(name)) {
        QList<FileUtility::Launched> shown;
        for (const DesktopWindowSeen& window : *windows) {
            if (!EditorEvidence::titleNamesFile(window.title, name))
                continue;
            for (const Workspace::RunningApplication& process : running) {
                const FileUtility::Launched named { process.pid, process.startTime };
                if (process.pid == window.pid && trusted(process) && !shown.contains(named))
                    shown.append(named);
            }
        }
        probe.windowEditors = shown;
        for (const FileUtility::Launched& process : shown)
            if (!editors.contains(process.pid))
                editors.append(process.pid);
    }
    probe.held = isFileOpenByPIDs(editors, path);
    return probe;
}

bool isFileOpenByApp(const Workspace::RunningApplication& app, const QString& path)
{
    return isFileOpenByPID(app.pid, path);
}

bool isFileOpenByPIDs(const QList<qint64>& pids, const QString& path)
{
    if (pids.isEmpty())
        return false;
    QStringList list;
    for (const qint64 pid : pids)
        list.append(QString::number(pid));
    return runLsof({ QStringLiteral("-w"), QStringLiteral("-a"), QStringLiteral("-p"), list.join(u','),
                     QStringLiteral("--"), path })
        .exitedWithZero;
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

QString lsofPath()
{
    QMutexLocker lock(&lsofMutex);
    return installedLsofPath.isEmpty() ? QStringLiteral("/usr/bin/lsof") : installedLsofPath;
}
