#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

// What the core services ask of the task engine, which is built on them. The task engine installs its
// hooks as the program starts, wherever it is linked in; without it the core runs with hooks that do
// nothing: the application support folder is AppPaths's and there are no tasks or alarm timers to follow
// a site's change.
//
// The configuration store calls these after a change of its sites is written, the communication center
// for the commands it has checked. Any thread.
class TaskHooks {
public:
    virtual ~TaskHooks() = default;

    // The folder tasks, records and the configuration live in.
    virtual QString applicationSupportPath() = 0;

    // A site was renamed (or merged into another, `site` being the one that stays): tasks of
    // `oldSitename` follow it.
    virtual void updateSitename(const QVariantMap& site, const QString& oldSitename) = 0;

    // The alarm timers of a site: made for a new or renamed site, removed with its old name.
    virtual void registerCheckAlarmTimerForSite(const QVariantMap& site) = 0;
    virtual void removeAlarmTimerForSitename(const QString& sitename) = 0;

    // A site goes: its tasks are cancelled and what was remembered of its alarms is forgotten.
    virtual void cancelTasksForSitename(const QString& sitename) = 0;
    virtual void cancelAlarmTasksForSitename(const QString& sitename) = 0;
    virtual void forgetAlarmsOfSite(const QVariantMap& site) = 0;

    // The attributes of the registered task `taskId`, empty when there is none.
    virtual QVariantMap taskAttributes(const QString& taskId) = 0;

    // A checked command becomes a task (when it names one) and is registered.
    virtual void startTaskForURL(const QUrl& url, const QVariantMap& attributes) = 0;

    // The installed hooks, or ones that do nothing (and give AppPaths's folder) when none are installed.
    static std::shared_ptr<TaskHooks> current();
    static void install(std::shared_ptr<TaskHooks> hooks);
};

// `url` without its "Ticket" query pair, the other pairs in their exact encoded form; `record` without
// its "Ticket" key. A ticket is never kept with a task.
QUrl withoutTicket(const QUrl& url);
QVariantMap withoutTicket(const QVariantMap& record);
