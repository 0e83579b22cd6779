#pragma once

#include "SSOLoginPanelLogic.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

#include "LoginPanelWindow.h"

// The single-sign-on panel: binds LoginPanelWindow to SSOLoginPanelLogic. Made by the tray side for a
// challenge while none is registered; it asks its owner to drop it after a login attempt and stays
// after a cancel. Main thread only.
class SSOLoginViewController : public QObject {
    Q_OBJECT
public:
    explicit SSOLoginViewController(QObject* parent = nullptr);
    ~SSOLoginViewController() override;

    void setSiteDict(const QVariantMap& site) { m_logic.setSite(site); }
    QVariantMap siteDict() const { return m_logic.site(); }
    // Kept for the window controller's contract; nothing acts on it.
    void setReleaseOnClose(bool release) { m_releaseOnClose = release; }

    bool isOpen() const { return m_logic.isOpen(); }
    void setIsOpen(bool open) { m_logic.setIsOpen(open); }

    void setAfterLogin(std::function<void()> afterLogin) { m_logic.setAfterLogin(std::move(afterLogin)); }

    // Fills the panel, centres and shows it (the window "loads").
    void showPanel();
    void populateLoginPanel();

    LoginPanelWindow* window() const { return m_window; }

    void loginAction();
    void cancelAction();

Q_SIGNALS:
    // After a login attempt: the owner drops this panel.
    void finished();
    // The window went on or off screen.
    void visibilityChanged(bool visible);

private:
    void windowShouldClose();

    SSOLoginPanelLogic m_logic;
    QPointer<LoginPanelWindow> m_window;
    bool m_releaseOnClose = false;
    bool m_loggingIn = false;
};
