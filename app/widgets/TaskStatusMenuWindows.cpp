/*
 * Extends the status-menu windows with a tasks window, whose controller is made on the first
 * showTasksWindow call and reused afterwards.
 */
#include "TaskStatusMenuWindows.h"

#include "TasksUIWindowController.h"

TaskStatusMenuWindows::TaskStatusMenuWindows(RodoRod2Controller& controller, QObject* parent)
    : StatusMenuWindows(controller, parent)
{
}

TaskStatusMenuWindows::~TaskStatusMenuWindows() = default;

void TaskStatusMenuWindows::showTasksWindow()
{
    if (!m_tasksWindowController)
        m_tasksWindowController = std::make_unique<TasksUIWindowController>();
    m_tasksWindowController->showWindow();
}
