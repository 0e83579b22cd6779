#pragma once

#include "AuthenticationService.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <optional>

class AskForAuthenticationPromptView;
class AuthenticationPromptViewModel;

// The browser sign-in prompt of a federated site: a small floating window naming the organisation,
// with "Continue in Browser" (starts the browser sign-in) and "Cancel" (the user declined: the
// communication center clears its login mark and delays the next prompt). Made once and reused for
// every site. Main thread.
class AskForAuthenticationInBrowserToastPanelController : public QObject {
    Q_OBJECT
public:
    // Starts the sign-in at the issuer for the site; AuthenticationService::AppAuthorizeWithIssuer
    // unless replaced.
    using Authorizer = std::function<void(const QString& issuer, const QVariantMap& site,
                                          AuthenticationService::SignInCompletion completion)>;

    explicit AskForAuthenticationInBrowserToastPanelController(QObject* parent = nullptr);
    ~AskForAuthenticationInBrowserToastPanelController() override;

    const std::optional<QVariantMap>& loginProperties() const { return m_loginProperties; }
    void setLoginProperties(std::optional<QVariantMap> loginProperties) { m_loginProperties = std::move(loginProperties); }
    const std::optional<QVariantMap>& siteDict() const { return m_siteDict; }
    void setSiteDict(std::optional<QVariantMap> siteDict) { m_siteDict = std::move(siteDict); }
    AuthenticationPromptViewModel* viewModel() const { return m_viewModel; }
    // The panel; kept when closed.
    QDialog* window() const { return m_panel; }
    AskForAuthenticationPromptView* promptView() const { return m_view; }

    // Keeps the Site record and the authentication requirements record and shows the site's
    // organisation.
    void setSite(const QVariantMap& site, const QVariantMap& loginProperties);
    // Centred, shown, raised, activated and on top.
    void showPanel();
    // Hides the panel; never counts as a cancel.
    void hidePanel();

    // "Continue in Browser".
    void openBrowserAuthenticationAction();
    // "Cancel" and Escape: LoginCanceled, then the panel closes.
    void closeAction();
    // The window manager's close button: LoginCanceled; the panel closes.
    bool windowShouldClose();
    // The user declined: the center's login mark cleared, the next prompt delayed.
    void LoginCanceled();

    void setAuthorizer(Authorizer authorizer);

private:
    void continueAuthentication();
    void configurePanel();
    void refreshViewState();

    std::optional<QVariantMap> m_loginProperties;
    std::optional<QVariantMap> m_siteDict;
    AuthenticationPromptViewModel* m_viewModel;
    QPointer<QDialog> m_panel;
    AskForAuthenticationPromptView* m_view = nullptr;
    Authorizer m_authorizer;
};
