#include "Workspace.h"

#include "MainQueue.h"
#include "XdgMimeApps.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace {

QMutex openerMutex;
Workspace::Opener installedOpener;
Workspace::Launcher installedLauncher;

bool openWithDesktop(const QUrl& url)
{
    if (MainQueue::isCurrent())
        return QDesktopServices::openUrl(url);
    // QDesktopServices belongs to the GUI thread; hand the work over and report it as handed over.
    MainQueue::post([url] { QDesktopServices::openUrl(url); });
    return true;
}

} // namespace

bool Workspace::openUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    Opener opener;
    {
        QMutexLocker lock(&openerMutex);
        opener = installedOpener;
    }
    return opener ? opener(url) : openWithDesktop(url);
}

bool Workspace::openFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    return openUrl(QUrl::fromLocalFile(path));
}

Workspace::Opener Workspace::setOpener(Opener opener)
{
    QMutexLocker lock(&openerMutex);
    Opener previous = std::move(installedOpener);
    installedOpener = std::move(opener);
    return previous;
}

std::optional<qint64> Workspace::launchFile(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    Launcher launcher;
    bool openerInstalled = false;
    {
        QMutexLocker lock(&openerMutex);
        launcher = installedLauncher;
        openerInstalled = bool(installedOpener);
    }
    if (launcher)
        return launcher(path);
    if (!openerInstalled) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        qint64 pid = 0;
        if (!program.isEmpty() && QProcess::startDetached(program, { path }, QString(), &pid) && pid > 0)
            return pid;
    }
    std::ignore = openFile(path);
    return std::nullopt;
}

Workspace::Launcher Workspace::setLauncher(Launcher launcher)
{
    QMutexLocker lock(&openerMutex);
    Launcher previous = std::move(installedLauncher);
    installedLauncher = std::move(launcher);
    return previous;
}

std::optional<Workspace::Application> Workspace::applicationForFile(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (!type.isValid())
        return std::nullopt;
    QStringList candidates { type.name() };
    candidates.append(type.aliases());
    candidates.append(type.allAncestors());
    for (const QString& candidate : candidates)
        if (auto application = XdgMimeApps::defaultApplicationFor(candidate))
            return application;
    return std::nullopt;
}

QList<Workspace::RunningApplication> Workspace::runningApplications()
{
    QList<RunningApplication> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid <= 0)
            continue;
        const QString folder = QStringLiteral("/proc/") + entry;
        RunningApplication application;
        application.pid = pid;
        // Other users' processes (and kernel threads) have no readable image; they keep an empty one.
        application.executable = QFileInfo(folder + QStringLiteral("/exe")).canonicalFilePath();
        QFile comm(folder + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            application.name = QString::fromUtf8(comm.readAll()).trimmed();
        if (application.name.isEmpty() && application.executable.isEmpty())
            continue; // the process ended while we looked
        QFile stat(folder + QStringLiteral("/stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            // "pid (comm) state ppid pgrp session ...": the name may hold blanks and parentheses.
            const QByteArray line = stat.read(4096);
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 3) {
                application.parentPid = fields.at(1).toLongLong();
                application.sessionId = fields.at(3).toLongLong();
            }
        }
        QFile cmdline(folder + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QByteArray all = cmdline.read(65536);
            for (const QByteArray& argument : all.split('\0'))
                if (!argument.isEmpty())
                    application.arguments.append(QFile::decodeName(argument));
        }
        result.append(application);
    }
    std::sort(result.begin(), result.end(),
              [](const RunningApplication& a, const RunningApplication& b) { return a.pid < b.pid; });
    return result;
}
