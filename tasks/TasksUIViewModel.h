#pragma once

#include "TasksUIItem.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

// The model of the tasks window: the rows of the tasks the task manager holds, rebuilt whenever a
// task changes state, ends or is cancelled, and the row actions (open, show the alarm again, cancel).
// Alarm tasks take one row per site: the last registered alarm of each site.
//
// The rows are built and read on the main thread; a task notification posted on another thread
// queues the rebuild there. Missing organisation names are fetched in the background, one server
// request per site at a time, and a rebuild follows each one found.
class TasksUIViewModel : public QObject {
    Q_OBJECT
public:
    explicit TasksUIViewModel(QObject* parent = nullptr);
    ~TasksUIViewModel() override;

    // The rows (main thread).
    const QList<TasksUIItem>& tasks() const { return m_tasks; }

    // Rebuilds the rows from the task manager's registry now (main thread).
    void updateTaskList();

    // Cancels the tasks of the rows with these identifiers, then rebuilds. An alarm row ends the alarms
    // of every alarm row of the same task URL as the user's "Dismiss" does (they stay away until the
    // server moves their time); the site's alarm poll goes on, so that a moved or new alarm still comes.
    // A document row ends its document as finishDocument() does (its unsent edits are sent) while the
    // copy is open for editing, and cancels its transfer otherwise. Returns at once: a document's row
    // goes when its task has ended.
    void remove(const QSet<QString>& ids);
    // Opens a document row's local copy in its application when the file exists, as the user opening
    // the document again (a question up goes); nothing otherwise.
    void openTask(const TasksUIItem& item);
    // The user is done with a document row's document: unsent edits are sent, the check-in question
    // is asked, the task ends. Nothing for other rows.
    void finishDocument(const TasksUIItem& item);
    // An alarm row shows its alarm toaster again; any other row is opened.
    void activateTask(const TasksUIItem& item);

    // The tasks the rows show, in row order: every task but the alarm tasks of a named site, in
    // registry order, then the last alarm task of each site, in the order the sites first appear.
    static QList<TATaskPtr> rowTasks(const QList<TATaskPtr>& registered);

    // Text with its percent-escapes decoded; nothing for a malformed escape or bytes that are not
    // UTF-8.
    static std::optional<QString> removingPercentEncoding(const QString& text);

signals:
    // The rows were rebuilt.
    void tasksChanged();

private:
    struct CompanyNames;

    void fillCompanyName(const TATaskPtr& task);

    QList<TasksUIItem> m_tasks;
    std::shared_ptr<CompanyNames> m_companyNames;
};
