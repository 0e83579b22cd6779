#include "LoginViewController.h"

#include "AlertPresenter.h"
#include "LoginPanelWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

LoginViewController::LoginViewController(QObject* parent)
    : QObject(parent)
    , m_window(new LoginPanelWindow(qtTrId("LOGIN_PANEL_TITLE"), qtTrId("LOGIN_PANEL_PROMPT"),
                                    QStringLiteral("cancelButton")))
{
    connect(m_window, &LoginPanelWindow::loginClicked, this, &LoginViewController::loginAction);
    connect(m_window, &LoginPanelWindow::cancelClicked, this, &LoginViewController::cancelAction);
    connect(m_window, &LoginPanelWindow::closeRequested, this, &LoginViewController::windowShouldClose);
    m_window->centre();
}

LoginViewController::~LoginViewController()
{
    delete m_window;
}

void LoginViewController::populateLoginPanel()
{
    const auto content = m_logic.populate();
    if (!content)
        return;
    m_window->cancelButton()->setVisible(!content->hideCancelButton);
    m_window->fill(*content);
}

void LoginViewController::showForSite(const QVariantMap& site, const QString& password)
{
    setSiteDict(site);
    populateLoginPanel();
    if (site.contains(QStringLiteral("Username")))
        m_window->usernameField()->setText(site.value(QStringLiteral("Username")).toString());
    if (!password.isEmpty())
        m_window->passwordField()->setText(password);
    m_window->present();
}

void LoginViewController::loginAction()
{
    // The call keeps the event loop turning: a second press meanwhile is not taken.
    if (m_loggingIn)
        return;
    m_loggingIn = true;
    m_window->loginButton()->setEnabled(false);
    const LoginOutcome outcome = m_logic.login(m_window->usernameField()->text(), m_window->passwordField()->text(),
                                               m_window->rememberPasswordCheckbox()->isChecked());
    m_window->loginButton()->setEnabled(true);
    m_loggingIn = false;
    if (outcome.loggedIn)
        m_window->closeQuietly();
    else if (!outcome.alert.isEmpty())
        AlertPresenter::instance().showAlert(outcome.alert);
}

void LoginViewController::cancelAction()
{
    m_logic.cancel(m_window->usernameField()->text().isEmpty());
    m_window->closeQuietly();
}

void LoginViewController::windowShouldClose()
{
    LoginPanelLogic::loginCanceled();
}
