#pragma once

#include "LoginPanelLogic.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include "LoginPanelWindow.h"

// The site login panel: binds LoginPanelWindow to LoginPanelLogic. Made once by the tray side and
// reused for every site. Main thread only.
class LoginViewController : public QObject {
    Q_OBJECT
public:
    explicit LoginViewController(QObject* parent = nullptr);
    ~LoginViewController() override;

    // The site to log in to (empty: the default site).
    void setSiteDict(const QVariantMap& site) { m_logic.setSite(site); }
    QVariantMap siteDict() const { return m_logic.site(); }

    // Fills the panel from its site.
    void populateLoginPanel();
    // Shows the panel for `site`, with the site's user name and `password` (when not empty) filled in.
    void showForSite(const QVariantMap& site, const QString& password);

    LoginPanelWindow* window() const { return m_window; }

    void loginAction();
    void cancelAction();

private:
    void windowShouldClose();
    // Closes the panel when its site was deleted meanwhile.
    void closeIfSiteDeleted();

    LoginPanelLogic m_logic;
    QPointer<LoginPanelWindow> m_window;
    bool m_loggingIn = false;
};
