#include "TATaskManager.h"

#include "AppPaths.h"
#include "MainQueue.h"

#include <QLoggingCategory>
#include <QTimer>

#include <limits>

Q_LOGGING_CATEGORY(lcTasks, "velmora.tasks")

TATaskManager& TATaskManager::sharedTaskManager()
{
    // Function-local statics are created once, thread-safely, on first use.
    static TATaskManager* manager = new TATaskManager;
    return *manager;
}

QString TATaskManager::applicationSupportPath()
{
    QMutexLocker locker(&m_pathMutex);
    if (m_applicationSupportPath.isEmpty())
        m_applicationSupportPath = AppPaths::applicationSupportPath();
    return m_applicationSupportPath;
}

void TATaskManager::setApplicationSupportPath(const QString& path)
{
    QMutexLocker locker(&m_pathMutex);
    m_applicationSupportPath = path;
}

void TATaskManager::cancelTasksForSitename(const QString& sitename)
{
    if (sitename.isEmpty())
        return;
    // The registry holds no tasks yet, so there is nothing of this site to cancel.
}

void TATaskManager::updateSitename(const QVariantMap& site, const QString& oldSitename)
{
    if (site.isEmpty() || oldSitename.isEmpty())
        return;
    // The registry holds no tasks yet, so no task URL points at the old site.
}

void TATaskManager::registerCheckAlarmTimerForSite(const QVariantMap& site)
{
    const QString sitename = site.value(QStringLiteral("Sitename")).toString();
    const qint64 minutes = site.value(QStringLiteral("PollingInterval")).toLongLong();
    if (sitename.isEmpty() || minutes <= 0)
        return;
    // QTimer counts in int milliseconds; longer intervals are cut to the longest it can hold.
    const qint64 milliseconds = std::min<qint64>(minutes * 60 * 1000, std::numeric_limits<int>::max());
    MainQueue::post([this, site, sitename, milliseconds] {
        if (m_checkAlarmTimers.contains(sitename))
            return;
        auto* timer = new QTimer;
        timer->setInterval(static_cast<int>(milliseconds));
        QObject::connect(timer, &QTimer::timeout, timer, [this, site] { timedCheckAlarmsForSite(site); });
        m_checkAlarmTimers.insert(sitename, timer);
        timer->start();
    });
}

void TATaskManager::removeAlarmTimerForSitename(const QString& sitename)
{
    if (sitename.isEmpty())
        return;
    MainQueue::post([this, sitename] {
        if (QTimer* timer = m_checkAlarmTimers.take(sitename)) {
            timer->stop();
            timer->deleteLater();
        }
    });
}

int TATaskManager::checkAlarmTimerIntervalForSitename(const QString& sitename) const
{
    const QTimer* timer = m_checkAlarmTimers.value(sitename);
    return timer ? timer->interval() : 0;
}

void TATaskManager::timedCheckAlarmsForSite(const QVariantMap& site)
{
    // The alarm poll itself comes with the communication center's alarm operations.
    qCDebug(lcTasks).noquote() << "Alarm poll timer fired for" << site.value(QStringLiteral("Sitename")).toString();
}
