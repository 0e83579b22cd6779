#pragma once

#include "ControllerWindows.h"
#include "LoginPromptPresenter.h"

#include <QList>
#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;
class SerialQueue;
class TASynchronizationManager;
struct Notification;

// The process-wide controller of the tray program: it owns the status menu, the serial alarm queue and
// the repeating alarm-and-login check, keeps every site logged in, and opens the windows the menu
// offers. Its windows are reached through the installed ControllerWindows; the communication center
// reaches it as the LoginPromptPresenter.
//
// Main thread only, except where a member says otherwise.
class RodoRod2Controller : public QObject, public LoginPromptPresenter {
    Q_OBJECT
public:
    static constexpr int kAlarmCheckIntervalMs = 3600 * 1000;
    static constexpr int kCheckTimersIntervalMs = 300 * 1000;
    static constexpr int kSSOPanelRetryMs = 3000;
    static constexpr const char* kAlarmQueueLabel = "com.velmora.rodorod2_alarms";
    static constexpr const char* kCalendarQueueLabel = "com.velmora.rodorod2_cal_addr";

    // The controller, constructed on first use (the constructor does no work; start() does).
    static RodoRod2Controller& sharedController();

    // Installs the windows (before start()).
    void setWindows(std::shared_ptr<ControllerWindows> windows);
    ControllerWindows* windows() const { return m_windows.get(); }

    // Brings the configured sites to life: observes the site list and single-sign-on challenges,
    // looks for a configuration when no site exists, checks every site's ticket (silently), creates
    // the queues, shows the status menu and arms the hourly alarm-and-login check.
    void start();

    // The status menu's rows, in order.
    QList<MenuRow> menuRows();

    // Shows the status item and its menu. Runs once; a missing icon image ends the program (status 1).
    void activateStatusMenu();

    // Rebuilds the login submenu from the site list: one entry per site when there are two or more.
    // May be called from any thread; the work is done on the main thread.
    void updateLoginSubmenus();

    // The login entry: opens the site in the browser with a working ticket, else shows the login
    // panel. `sender` null: the default site. Ignored while an earlier choice is still running.
    void showLoginPanel(const MenuSender* sender);

    // Opens the single-sign-on panel for the site of a "TAWindowsSSOChallengeNeedsCredentials"
    // notification, unless one is registered. Any thread; on the main thread at once.
    void displaySSOLoginForSite(const Notification& notification);

    void showAboutAction();
    // The tasks window: made on first use, then rebuilt and brought to the front.
    void showTasksAction();
    // The preferences window: made and centred on first use and kept; later it is filled anew from the
    // configuration and brought to the front.
    void showPreferencesPanel();

    // The menu's alarm check: on the alarm queue, every site's alarms are fetched and made into alarm
    // tasks. No login and no cancellation; a site held back by a recent browser sign-in prompt is
    // named in an alert. Any thread.
    void checkAlarmAction();
    // Fetches the alarms of each site in order and hands them to the task manager. Alarm queue.
    // Returns the names of the sites whose alarms could not be fetched.
    QStringList checkAlarmsForSites(const QList<QVariantMap>& sites);

    // The synchronization manager, made by start() after the saved tasks were taken up (null before).
    TASynchronizationManager* synchronizationManager() const { return m_synchronizationManager.get(); }
    // Re-arms the calendar and contacts timers of every site (wake, network return, single sign-on).
    void checkSynchronizationTimers();
    // Forgets the calendar synchronization of the Site record (the preferences window turns it off).
    void clearCalendarForSite(const QVariantMap& site);

    // Ends the program with status 0, whatever the queues are doing.
    void quitAction();

    // LoginPromptPresenter (called by the communication center on the main thread).
    void showLoginPanelForSite(const QVariantMap& site, const QString& password) override;
    void showAskForAuthenticationInBrowserForSite(const QVariantMap& site, const QVariantMap& requirements) override;
    void bringSignInToFront() override;
    // The alarm-and-login check: while the single-sign-on panel is open it is retried after 3 s and
    // does nothing else; otherwise it runs on the alarm queue. Any thread.
    void checkAlarmsAndShowLoginIfNeeded() override;
    // The same check for one site (its alarm tasks, timer and alarms), on the alarm queue; no prompt.
    void checkAlarmsAndShowLoginForSite(const QString& sitename) override;
    bool isDisplayingSSOLogin() const override;

    // Whether the site has a working ticket afterwards: the stored ticket passes the ticket check, or
    // an automatic login with the keychain password gives a new one (stored). Sites without a ticket
    // are not tried. Any thread; the record's "Ticket" is updated.
    bool autoLoginToSite(QVariantMap& site);

    // The ticket check of the site with a login prompt allowed.
    void delayedCheckFederatedLogin(const QVariantMap& site);
    static QString presumablyValidTicketFromSiteDict(const QVariantMap& site);

    // Kept by the single-sign-on panel: whether its window is on screen. Read by the alarm queue.
    void setSSOPanelVisible(bool visible) { m_ssoPanelVisible.store(visible); }

    // Run on the alarm queue after each site of the check; 1 s by default. Tests replace it.
    void setSitePause(std::function<void()> pause);

    SerialQueue* alarmQueue() const { return m_alarmQueue.get(); }
    SerialQueue* calendarAndAddressbookQueue() const { return m_calendarAndAddressbookQueue.get(); }
    bool isSSOPanelRetryArmed() const;

    // Submenu entries for `sites` (titles: "CompanyName", else "Sitename"); empty under two sites.
    static QList<LoginSubmenuEntry> loginSubmenuEntries(const QList<QVariantMap>& sites);

    ~RodoRod2Controller() override;

protected:
    RodoRod2Controller();
    // Ends the process; replaced in tests.
    virtual void exitProcess(int status);

private:
    void rebuildLoginSubmenu();
    void runAlarmAndLoginCheck();
    void showLoginPanelFromMenu(const MenuSender* sender);

    std::shared_ptr<ControllerWindows> m_windows;
    std::unique_ptr<SerialQueue> m_alarmQueue;
    std::unique_ptr<SerialQueue> m_calendarAndAddressbookQueue;
    std::unique_ptr<TASynchronizationManager> m_synchronizationManager;
    QTimer* m_checkAlarmsTimer = nullptr;
    QTimer* m_checkTimersTimer = nullptr;
    QTimer* m_ssoRetryTimer = nullptr;
    std::function<void()> m_sitePause;
    std::atomic<bool> m_ssoPanelVisible{false};
    bool m_started = false;
    bool m_statusMenuActive = false;
    bool m_loginEntryRunning = false;
};
