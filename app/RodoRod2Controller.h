#pragma once

#include "ControllerWindows.h"

#include <QList>
#include <QObject>
#include <QVariantMap>

#include <memory>

class QTimer;
class SerialQueue;

// The process-wide controller of the tray program: it owns the status menu, the serial alarm queue and
// the repeating timers, and opens the windows the menu offers. Its windows are reached through the
// installed ControllerWindows.
//
// Main thread only, except where a member says otherwise.
class RodoRod2Controller : public QObject {
    Q_OBJECT
public:
    static constexpr int kAlarmCheckIntervalMs = 3600 * 1000;

    // The controller, constructed on first use (the constructor does no work; start() does).
    static RodoRod2Controller& sharedController();

    // Installs the windows (before start()).
    void setWindows(std::shared_ptr<ControllerWindows> windows);
    ControllerWindows* windows() const { return m_windows.get(); }

    // Brings the configured sites to life: observes the site list, looks for a configuration when no
    // site exists, creates the queues, shows the status menu and arms the hourly check.
    void start();

    // The status menu's rows, in order.
    QList<MenuRow> menuRows();

    // Shows the status item and its menu. Runs once; a missing icon image ends the program (status 1).
    void activateStatusMenu();

    // Rebuilds the login submenu from the site list: one entry per site when there are two or more.
    // May be called from any thread; the work is done on the main thread.
    void updateLoginSubmenus();

    void showAboutAction();
    // The tasks window: made on first use, then rebuilt and brought to the front.
    void showTasksAction();

    // Ends the program with status 0, whatever the queues are doing.
    void quitAction();

    SerialQueue* alarmQueue() const { return m_alarmQueue.get(); }
    SerialQueue* calendarAndAddressbookQueue() const { return m_calendarAndAddressbookQueue.get(); }

    // Submenu entries for `sites` (titles: "CompanyName", else "Sitename"); empty under two sites.
    static QList<LoginSubmenuEntry> loginSubmenuEntries(const QList<QVariantMap>& sites);

    ~RodoRod2Controller() override;

protected:
    RodoRod2Controller();
    // Ends the process; replaced in tests.
    virtual void exitProcess(int status);

    friend class RodoRod2ControllerTestAccess;

private:
    void rebuildLoginSubmenu();
    void showLoginPanel(const MenuSender& sender);

    std::shared_ptr<ControllerWindows> m_windows;
    std::unique_ptr<SerialQueue> m_alarmQueue;
    std::unique_ptr<SerialQueue> m_calendarAndAddressbookQueue;
    QTimer* m_checkAlarmsTimer = nullptr;
    bool m_started = false;
    bool m_statusMenuActive = false;
};
