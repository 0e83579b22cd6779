#pragma once

#include "TaskStatusMenuWindows.h"

#include <memory>

class PreferencesViewController;

// The program's windows: the status menu with its panels and the tasks window, and the preferences
// window that the menu's Preferences entry opens. Main thread only.
class ShellWindows : public TaskStatusMenuWindows {
    Q_OBJECT
public:
    explicit ShellWindows(RodoRod2Controller& controller, QObject* parent = nullptr);
    ~ShellWindows() override;

    // Made and centred on first use and kept; later calls fill it anew and bring it to the front.
    void showPreferencesPanel() override;

    // The kept preferences window, or nullptr before the first use.
    PreferencesViewController* preferencesViewController() const { return m_preferencesViewController.get(); }

private:
    std::unique_ptr<PreferencesViewController> m_preferencesViewController;
};
