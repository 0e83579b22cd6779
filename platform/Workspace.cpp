#include "Workspace.h"

#include "MainQueue.h"

#include <QDesktopServices>
#include <QMutex>
#include <QMutexLocker>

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
