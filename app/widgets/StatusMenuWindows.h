#pragma once

#include "ControllerWindows.h"
#include "SSOLoginViewController.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AboutPanelController;
class AskForAuthenticationInBrowserToastPanelController;
class LoginViewController;
class QAction;
class RodoRod2Controller;

class QMenu;
class QSystemTrayIcon;

// The controller's windows on the desktop: the tray icon with the menu "VLMenu", the login submenu
// "LoginSubmenu" and the About panel.
//
// Without a system tray (offscreen, trayless desktops) the icon is still created, so that a tray that
// appears later can take it, and the user is told once that a new start opens the menu.
class StatusMenuWindows : public QObject, public ControllerWindows {
    Q_OBJECT
public:
    // `controller` hears of the single-sign-on panel's visibility and runs its check after a login.
    explicit StatusMenuWindows(RodoRod2Controller& controller, QObject* parent = nullptr);
    ~StatusMenuWindows() override;

    bool activateStatusMenu(const QList<MenuRow>& rows) override;
    void setLoginSubmenu(const QList<LoginSubmenuEntry>& entries) override;
    void popUpStatusMenu() override;
    void showAboutPanel() override;
    void showLoginPanelForSite(const QVariantMap& site, const QString& password) override;
    void showAskForAuthenticationInBrowserForSite(const QVariantMap& site, const QVariantMap& requirements) override;
    void bringSignInToFront() override;
    bool hasSSOLoginPanel() const override;
    bool isSSOLoginPanelOpen() const override;
    void displaySSOLoginPanel(const QVariantMap& site) override;

    QMenu* menu() const { return m_menu; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    AboutPanelController* aboutPanelController() const { return m_aboutPanelController.get(); }
    LoginViewController* logonViewController() const { return m_logonViewController.get(); }
    SSOLoginViewController* ssoLogonViewController() const { return m_ssoLogonViewController; }
    AskForAuthenticationInBrowserToastPanelController* askForAuthenticationInBrowserPanelController() const
    {
        return m_askForAuthenticationInBrowserPanelController.get();
    }

    // The text of the notice shown when there is no system tray.
    static QString noTrayNotice();

private:
    void reportMissingTray();

    QMenu* m_menu = nullptr;
    QAction* m_logonMenuItem = nullptr;
    std::function<void(const MenuSender&)> m_loginAction;
    QSystemTrayIcon* m_trayIcon = nullptr;
    RodoRod2Controller& m_controller;
    std::unique_ptr<AboutPanelController> m_aboutPanelController;
    std::unique_ptr<LoginViewController> m_logonViewController;
    QPointer<SSOLoginViewController> m_ssoLogonViewController;
    std::unique_ptr<AskForAuthenticationInBrowserToastPanelController> m_askForAuthenticationInBrowserPanelController;
};
