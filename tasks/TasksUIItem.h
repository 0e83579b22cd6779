#pragma once

#include "TATask.h"

#include <QString>

#include <optional>

// One row of the tasks window: a task as the window shows it. Rows compare equal when every field
// does; the task compares by identity.
struct TasksUIItem {
    // The task URL's text; empty without a URL. Two tasks of one command URL share it.
    QString id;
    QString description;
    std::optional<QString> siteName;
    // The task's "CompanyName" attribute; nothing while the site's organisation is not known.
    std::optional<QString> companyName;
    bool isAlarm = false;
    TATaskPtr rawTask;

    static TasksUIItem fromTask(const TATaskPtr& task);

    bool operator==(const TasksUIItem& other) const = default;
};
