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

#include <algorithm>

namespace {

QMutex openerMutex;
Workspace::Opener installedOpener;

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
        result.append(application);
    }
    std::sort(result.begin(), result.end(),
              [](const RunningApplication& a, const RunningApplication& b) { return a.pid < b.pid; });
    return result;
}
