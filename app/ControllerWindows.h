#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// The menu entry (or submenu entry) that asked for an action: its title and the record it carries.
struct MenuSender {
    QString title;
    QVariantMap representedObject;
};

// One row of the status menu: a separator, or an entry whose title is the text of the localization key
// `key`. The login entry carries the login submenu.
struct MenuRow {
    enum class Kind { Entry, Separator };
    Kind kind = Kind::Separator;
    QString key;
    std::function<void(const MenuSender&)> action;
    bool isLoginEntry = false;

    static MenuRow separator() { return {}; }
    static MenuRow entry(const QString& key, std::function<void(const MenuSender&)> action, bool isLoginEntry = false)
    {
        return {Kind::Entry, key, std::move(action), isLoginEntry};
    }
};

// One entry of the login submenu: its title and the Site record it carries.
struct LoginSubmenuEntry {
    QString title;
    QVariantMap site;
};

// The windows of the status-menu controller as the controller sees them. app/widgets implements it
// with the tray icon, the menu and the panels; tests install a recording one. Every member is called
// on the main thread.
class ControllerWindows {
public:
    virtual ~ControllerWindows() = default;

    // Shows the status icon ("StatusMenuOwl") with a menu built from `rows`, whose entries call their
    // action with the chosen entry as sender. Returns false when the icon image is missing.
    virtual bool activateStatusMenu(const QList<MenuRow>& rows) = 0;

    // Replaces the login entry's submenu by `entries`; no entries: the login entry has no submenu.
    // Each entry calls the login entry's action with itself as sender.
    virtual void setLoginSubmenu(const QList<LoginSubmenuEntry>& entries) = 0;

    // Opens the status menu at the pointer (a later start without arguments asks for this).
    virtual void popUpStatusMenu() = 0;

    // Shows the About panel, made on first use and kept.
    virtual void showAboutPanel() = 0;

    // Shows the login panel (made on first use and kept) for the Site record, its user name and
    // `password` (when not empty) filled in, in front.
    virtual void showLoginPanelForSite(const QVariantMap& site, const QString& password) = 0;

    // Shows the browser sign-in prompt (made on first use and kept) for the Site record and its
    // authentication requirements record, in front.
    virtual void showAskForAuthenticationInBrowserForSite(const QVariantMap& site, const QVariantMap& requirements) = 0;

    // Brings the open login panel or browser sign-in prompt to the front, as it is; nothing when none
    // is open.
    virtual void bringSignInToFront() {}

    // Whether a single-sign-on panel is registered (from its creation until a login attempt drops it).
    virtual bool hasSSOLoginPanel() const = 0;
    // Whether the registered single-sign-on panel is open.
    virtual bool isSSOLoginPanelOpen() const = 0;
    // Creates and registers the single-sign-on panel for the Site record (empty: the default site)
    // and shows it.
    virtual void displaySSOLoginPanel(const QVariantMap& site) = 0;

    // Shows the tasks window, made on first use and kept; it is rebuilt and brought to the front on
    // every call. Nothing by default (windows without one).
    virtual void showTasksWindow() {}

    // Shows the preferences window, made and centred on first use and kept; a later call fills it anew
    // from the configuration and brings it to the front. Nothing by default (windows without one).
    virtual void showPreferencesPanel() {}
};
