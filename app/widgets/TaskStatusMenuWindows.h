#pragma once

#include "StatusMenuWindows.h"

#include <memory>

class TasksUIWindowController;

// The status menu's windows together with the task engine's tasks window, which the menu's Tasks
// entry opens. Main thread only.
class TaskStatusMenuWindows : public StatusMenuWindows {
    Q_OBJECT
public:
    explicit TaskStatusMenuWindows(RodoRod2Controller& controller, QObject* parent = nullptr);
    ~TaskStatusMenuWindows() override;

    // Made and centred on first use, kept afterwards (closing the window keeps it); every call
    // rebuilds the list and brings the window to the front.
    void showTasksWindow() override;

    // The kept tasks window, or nullptr before the first use.
    TasksUIWindowController* tasksWindowController() const { return m_tasksWindowController.get(); }

private:
    std::unique_ptr<TasksUIWindowController> m_tasksWindowController;
};
