#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariantMap>

class QTimer;

// Process-wide owner of the running tasks, the application-support folder and the per-site alarm
// poll timers.
//
// The task registry itself arrives with the task classes; until then it is always empty, so the
// operations that walk it (cancellation and renaming by site) find nothing to do.
class TATaskManager {
public:
    static TATaskManager& sharedTaskManager();

    // The folder "Velmora Vez edova" in the user's data folder, created (mode 0700) when missing.
    // Built on first use and kept; setApplicationSupportPath() replaces it.
    QString applicationSupportPath();
    void setApplicationSupportPath(const QString& path);

    // Cancels every registered task whose task URL belongs to `sitename`. Nothing for an empty name.
    void cancelTasksForSitename(const QString& sitename);

    // Points the tasks of the site `oldSitename` at the host of the renamed `site`'s "Sitename".
    void updateSitename(const QVariantMap& site, const QString& oldSitename);

    // Arms the repeating alarm poll of `site` when none is held under its "Sitename" yet and the
    // record has a positive "PollingInterval" (minutes). May be called from any thread; the timer is
    // created on the main thread, first firing one interval from now.
    void registerCheckAlarmTimerForSite(const QVariantMap& site);

    // Stops and forgets the alarm poll timer held under `sitename`. May be called from any thread;
    // the timer is stopped on the main thread, after any registration queued before this call.
    void removeAlarmTimerForSitename(const QString& sitename);

    // The interval in milliseconds of the alarm poll timer held under `sitename`, or 0 when there is
    // none. Main thread only.
    int checkAlarmTimerIntervalForSitename(const QString& sitename) const;

    TATaskManager(const TATaskManager&) = delete;
    TATaskManager& operator=(const TATaskManager&) = delete;

private:
    TATaskManager() = default;
    ~TATaskManager() = default;

    // Runs on the main thread each time the poll timer of `site` fires.
    void timedCheckAlarmsForSite(const QVariantMap& site);

    QMutex m_pathMutex;
    QString m_applicationSupportPath;

    // Touched on the main thread only.
    QHash<QString, QTimer*> m_checkAlarmTimers;
};
