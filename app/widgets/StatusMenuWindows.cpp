/*
 * Puts the controller's tray icon and its menu on the desktop, and opens the panels that the menu
 * and the controller ask for. activateStatusMenu builds the menu from a list of rows, remembers
 * the row marked as the login entry, and hands the menu to a tray icon. setLoginSubmenu can then
 * hang per-site entries under that login row, and each entry calls back through the login row's
 * callback. The About, login and browser-prompt controllers are made on first use and kept. The
 * single-sign-on panel is owned differently: it is held through a QPointer and deleted when it
 * finishes, and its visibility is reported to the controller.
 */
#include "StatusMenuWindows.h"

#include "AboutPanelController.h"
#include "AskForAuthenticationInBrowserToastPanelController.h"
#include "AlertPresenter.h"
#include "LoginPanelWindow.h"
#include "LoginViewController.h"
#include "Resources.h"
#include "RodoRod2Controller.h"
#include "SSOLoginViewController.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QSystemTrayIcon>

// Logging category for the tray warnings below.
Q_LOGGING_CATEGORY(lcStatusMenu, "velmora.app.statusmenu")

StatusMenuWindows::StatusMenuWindows(RodoRod2Controller& controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
{
}

StatusMenuWindows::~StatusMenuWindows()
{
    // The QPointer reads null once the panel has been destroyed, so this delete does nothing for a
    // panel that already finished. The menu has no parent, and the tray icon does not take
    // ownership of its context menu, so the menu must be deleted here.
    delete m_ssoLogonViewController;
    delete m_menu;
}

QString StatusMenuWindows::noTrayNotice()
{
    // qtTrId looks the text up by its id in the loaded translations.
    return qtTrId("NO_SYSTEM_TRAY_NOTICE");
}

bool StatusMenuWindows::activateStatusMenu(const QList<MenuRow>& rows)
{
    // Nothing is created when the icon cannot be loaded; the caller gets false and no menu exists.
    QIcon owl = Resources::statusMenuOwlIcon();
    if (owl.isNull())
        return false;
    // Marks the icon as a mask, so the platform may tint it to match the tray.
    owl.setIsMask(true);

    // Parentless on purpose; the destructor deletes it.
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("VLMenu"));
    m_menu->setTitle(QStringLiteral("VLMenu"));
    // Separator rows only add a separator. Every other row becomes an action whose text is
    // translated from its key, and whose object name keeps the untranslated key.
    for (const MenuRow& row : rows) {
        if (row.kind == MenuRow::Kind::Separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(qtTrId(row.key.toUtf8().constData()));
        action->setObjectName(row.key);
        // The callback is copied into the slot so the rows list may go away. An empty callback is
        // ignored, and the sender carries the action's current text and an empty site map.
        const auto callback = row.action;
        connect(action, &QAction::triggered, this, [action, callback] {
            if (callback)
                callback(MenuSender{action->text(), {}});
        });
        // If several rows are marked as the login entry, the last one wins.
        if (row.isLoginEntry) {
            m_logonMenuItem = action;
            m_loginAction = row.action;
        }
    }

    // Parented to this object, so it is destroyed with it.
    m_trayIcon = new QSystemTrayIcon(owl, this);
    m_trayIcon->setToolTip(QGuiApplication::applicationDisplayName());
    m_trayIcon->setContextMenu(m_menu);
    // Left and middle clicks pop the menu up at the cursor; right clicks already show it as the
    // context menu, and double clicks do nothing.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
            popUpStatusMenu();
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        reportMissingTray();
    // Shown even without a tray: an XEmbed tray that starts later picks the icon up.
    m_trayIcon->show();
    // Reports success even when no tray exists, because the icon was still created.
    return true;
}

void StatusMenuWindows::reportMissingTray()
{
    // Logged on every platform, including headless ones.
    qCWarning(lcStatusMenu).noquote()
        << "No system tray is available, so the owl icon cannot be shown; start velmora-web-extensions again "
           "to open its menu.";
    const QString platform = QGuiApplication::platformName();
    // The "offscreen" and "minimal" platform plugins cannot show an alert, so only the log line is
    // written there.
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        AlertPresenter::instance().showAlert(noTrayNotice());
}

void StatusMenuWindows::setLoginSubmenu(const QList<LoginSubmenuEntry>& entries)
{
    // Does nothing until activateStatusMenu has found a login row.
    if (!m_logonMenuItem)
        return;
    QMenu* submenu = m_logonMenuItem->menu();
    // An empty list removes the submenu, and the login row becomes a plain action again. The menu
    // is detached from the action before it is deleted, so the action never holds a deleted menu.
    if (entries.isEmpty()) {
        m_logonMenuItem->setMenu(nullptr);
        delete submenu;
        return;
    }
    // Created once and parented to the main menu; later calls reuse it.
    if (!submenu) {
        submenu = new QMenu(QStringLiteral("LoginSubmenu"), m_menu);
        submenu->setObjectName(QStringLiteral("LoginSubmenu"));
        m_logonMenuItem->setMenu(submenu);
    }
    // Removes the previous entries together with their connections before the new list is added.
    submenu->clear();
    for (const LoginSubmenuEntry& entry : entries) {
        // Company names are shown as they are: "&" would otherwise mark a shortcut.
        QAction* action = submenu->addAction(QString(entry.title).replace(QLatin1Char('&'), QLatin1String("&&")));
        // Each entry captures its unescaped title and its site. For example, the title "A&B" is
        // shown through the text "A&&B", but the sender still carries "A&B".
        const QVariantMap site = entry.site;
        connect(action, &QAction::triggered, this, [this, title = entry.title, site] {
            // Calls the login row's callback, with the chosen site attached to the sender.
            if (m_loginAction)
                m_loginAction(MenuSender{title, site});
        });
    }
}

void StatusMenuWindows::popUpStatusMenu()
{
    // Does nothing before activateStatusMenu has run.
    if (!m_menu)
        return;
    m_menu->popup(QCursor::pos());
    // Gives the popped-up menu window focus.
    m_menu->activateWindow();
}

void StatusMenuWindows::showAboutPanel()
{
    // Made on first use and kept, so later calls show the same panel again.
    if (!m_aboutPanelController)
        m_aboutPanelController = std::make_unique<AboutPanelController>();
    m_aboutPanelController->showWindow();
}

void StatusMenuWindows::showLoginPanelForSite(const QVariantMap& site, const QString& password)
{
    if (!m_logonViewController)
        m_logonViewController = std::make_unique<LoginViewController>();
    m_logonViewController->showForSite(site, password);
}

void StatusMenuWindows::showAskForAuthenticationInBrowserForSite(const QVariantMap& site, const QVariantMap& requirements)
{
    if (!m_askForAuthenticationInBrowserPanelController)
        m_askForAuthenticationInBrowserPanelController =
            std::make_unique<AskForAuthenticationInBrowserToastPanelController>();
    // The site and its requirements are replaced before every showing.
    m_askForAuthenticationInBrowserPanelController->setSite(site, requirements);
    m_askForAuthenticationInBrowserPanelController->showPanel();
}

void StatusMenuWindows::bringSignInToFront()
{
    // Only a login panel that is already visible is brought forward, after clearing its minimised
    // state; a hidden panel stays hidden.
    if (LoginPanelWindow* panel = m_logonViewController ? m_logonViewController->window() : nullptr; panel && panel->isVisible()) {
        panel->setWindowState(panel->windowState() & ~Qt::WindowMinimized);
        panel->present();
    }
    if (m_askForAuthenticationInBrowserPanelController && m_askForAuthenticationInBrowserPanelController->window()
        && m_askForAuthenticationInBrowserPanelController->window()->isVisible()) {
        // The browser prompt is likewise raised and activated only when it is visible.
        QWidget* prompt = m_askForAuthenticationInBrowserPanelController->window();
        prompt->raise();
        prompt->activateWindow();
    }
}

bool StatusMenuWindows::hasSSOLoginPanel() const
{
    // True from displaySSOLoginPanel until the panel finishes (and is dropped) or is destroyed.
    return !m_ssoLogonViewController.isNull();
}

bool StatusMenuWindows::isSSOLoginPanelOpen() const
{
    return m_ssoLogonViewController && m_ssoLogonViewController->isOpen();
}

void StatusMenuWindows::displaySSOLoginPanel(const QVariantMap& site)
{
    // At most one panel at a time: a call made while one is registered is ignored, including after
    // a cancelled panel that stays registered.
    if (m_ssoLogonViewController)
        return;
    auto* panel = new SSOLoginViewController(this);
    m_ssoLogonViewController = panel;
    panel->setReleaseOnClose(true);
    panel->setSiteDict(site);
    // After a login, the controller checks its alarms and then its synchronisation timers.
    panel->setAfterLogin([this] {
        m_controller.checkAlarmsAndShowLoginIfNeeded();
        m_controller.checkSynchronizationTimers();
    });
    connect(panel, &SSOLoginViewController::visibilityChanged, this,
            [this](bool visible) { m_controller.setSSOPanelVisible(visible); });
    // After a login attempt the panel is dropped; a cancelled one stays registered.
    connect(panel, &SSOLoginViewController::finished, this, [this, panel] {
        // The controller always hears that the panel is hidden. The pointer is cleared only if it
        // still names this panel, and the deletion is deferred because this runs inside the
        // panel's own signal.
        m_controller.setSSOPanelVisible(false);
        if (m_ssoLogonViewController == panel)
            m_ssoLogonViewController = nullptr;
        panel->deleteLater();
    });
    // The panel is shown only after all of its connections are in place, so no visibility change
    // or finish is missed.
    panel->showPanel();
}
