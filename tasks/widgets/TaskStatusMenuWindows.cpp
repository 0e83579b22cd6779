/*
 * Opens the tasks window, creating its controller on the first request and keeping it, so later
 * requests reuse the same window.
 */
#include "TaskStatusMenuWindows.h"

#include "TasksUIWindowController.h"

TaskStatusMenuWindows::TaskStatusMenuWindows(QObject* parent)
    : StatusMenuWindows(parent)
{
}

TaskStatusMenuWindows::~TaskStatusMenuWindows() = default;

void TaskStatusMenuWindows::showTasksWindow()
{
    if (!m_tasksWindowController)
        m_tasksWindowController = std::make_unique<TasksUIWindowController>();
    m_tasksWindowController->showWindow();
}
