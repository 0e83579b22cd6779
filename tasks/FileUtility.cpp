#include "FileUtility.h"

#include "TasksLog.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

#include <cstdio>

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

void FileUtility::openFile(const QString& path)
{
    std::ignore = Workspace::openUrl(getUrlForFile(path));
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
    const QString program = QFileInfo(application->executable).canonicalFilePath();
    if (program.isEmpty())
        return std::nullopt;
    for (const Workspace::RunningApplication& running : Workspace::runningApplications())
        if (running.executable == program)
            return running;
    return std::nullopt;
}

bool isFileOpenByApp(const Workspace::RunningApplication& app, const QString& path)
{
    return isFileOpenByPID(app.pid, path);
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
