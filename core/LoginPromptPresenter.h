#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

// The login windows as the communication center sees them: the status-menu controller implements
// this interface and registers it at start-up; tests register a recorder. Until one is registered,
// requests are only logged and no single-sign-on panel counts as showing.
//
// The center calls every member on the main thread only.
class LoginPromptPresenter {
public:
    virtual ~LoginPromptPresenter() = default;

    // Shows the login panel for the Site record, prefilled with `password` (may be empty).
    virtual void showLoginPanelForSite(const QVariantMap& site, const QString& password) = 0;

    // Shows the browser sign-in prompt of a federated site; `requirements` is the authentication
    // requirements record (its "TAOrvaneLoginURL" names the issuer).
    virtual void showAskForAuthenticationInBrowserForSite(const QVariantMap& site,
                                                          const QVariantMap& requirements) = 0;

    // The controller's alarm-and-login check over every site.
    virtual void checkAlarmsAndShowLoginIfNeeded() = 0;
    // The check of one site (after its sign-in completed); by default the check over every site.
    virtual void checkAlarmsAndShowLoginForSite(const QString& sitename)
    {
        Q_UNUSED(sitename);
        checkAlarmsAndShowLoginIfNeeded();
    }

    // Brings the open login panel or browser sign-in prompt to the front; nothing when none is open.
    virtual void bringSignInToFront() {}

    // Whether the single-sign-on login panel is open.
    virtual bool isDisplayingSSOLogin() const = 0;

    // The registered presenter, or null.
    static std::shared_ptr<LoginPromptPresenter> instance();
    // Registers a presenter (shared ownership); nullptr removes it.
    static void setInstance(std::shared_ptr<LoginPromptPresenter> presenter);
};
