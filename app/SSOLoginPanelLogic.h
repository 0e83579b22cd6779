#pragma once

#include "LoginPanelLogic.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// What the single-sign-on panel does, apart from its widgets: asks for the Windows-domain user name
// and password that answer a site's HTTP challenge, keeps them per domain (the host of the site's
// service address) in a Domain record and the keychain, and stores the ticket of a successful login.
//
// Main thread; login() and populate() make synchronous calls.
class SSOLoginPanelLogic {
public:
    void setSite(const QVariantMap& site) { m_site = site; }
    QVariantMap site() const;

    // Open from filling until Login, Cancel or the close button.
    bool isOpen() const { return m_isOpen; }
    void setIsOpen(bool open) { m_isOpen = open; }

    // Run after a successful login (the controller's alarm-and-login check).
    void setAfterLogin(std::function<void()> afterLogin) { m_afterLogin = std::move(afterLogin); }

    // Fills the panel and marks it open; nullopt without any site.
    std::optional<LoginPanelContent> populate();

    // Logs in, keeps the domain credentials as the box says, and ends the panel's open state.
    LoginOutcome login(const QString& username, const QString& password, bool rememberPassword);

    // Cancel: the site's unresolved challenge is forgotten; no login is in progress.
    void cancel();
    // The close button.
    void closed();

private:
    QVariantMap m_site;
    bool m_isOpen = false;
    std::function<void()> m_afterLogin;
};
