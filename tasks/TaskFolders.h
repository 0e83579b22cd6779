#pragma once

#include <QString>
#include <QStringList>

// The task folders in the application-support folder: one folder per saved task, named by the task's
// identifier (a canonical upper-case UUID). Nothing here follows a symbolic link, and nothing outside
// the application-support folder is ever removed.
namespace TaskFolders {

// Whether `name` is a task identifier as tasks make them: a UUID in its 36-character upper-case form.
bool isTaskFolderName(const QString& name);

// The names of the real folders (not links) directly in `supportPath` that are named like task
// folders, sorted.
QStringList taskFolderNames(const QString& supportPath);

// Removes the task folder `taskId` of `supportPath` with everything in it. Refuses anything that is
// not a real folder named like a task folder directly in `supportPath`. The folder is first renamed to
// a name the start-up scan never takes, then deleted (owner write restored on the way, since a locked
// document's folder may be read-only). Returns whether it is gone; `error` gets the reason otherwise.
bool removeTaskFolder(const QString& supportPath, const QString& taskId, QString* error);

// Deletes what an interrupted removal left behind in `supportPath`.
void removeLeftovers(const QString& supportPath);

} // namespace TaskFolders
