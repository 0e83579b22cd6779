/*
 * Opens the preferences window for the status menu: the first call makes and centres it, and later
 * calls refill the kept one and bring it forward.
 */
#include "ShellWindows.h"

#include "PreferencesViewController.h"

ShellWindows::ShellWindows(RodoRod2Controller& controller, QObject* parent)
    : TaskStatusMenuWindows(controller, parent)
{
}

ShellWindows::~ShellWindows() = default;

void ShellWindows::showPreferencesPanel()
{
    if (m_preferencesViewController) {
        m_preferencesViewController->showAgain();
        return;
    }
    m_preferencesViewController = std::make_unique<PreferencesViewController>();
    m_preferencesViewController->showCentred();
}
