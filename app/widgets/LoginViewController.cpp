/*
 * Drives the site login panel by connecting a LoginPanelWindow to the panel's logic object. The
 * constructor routes the window's Login, Cancel and close signals here and watches for site-list
 * changes. showForSite sets the site, fills the panel from the logic, marks it shown, adds the
 * known user name and password, and presents it. Login and Cancel pass the typed values to the
 * logic and then hide the window quietly. Only a close by the window system reaches
 * windowShouldClose, which reports the login as canceled.
 */
#include "LoginViewController.h"

#include "AlertPresenter.h"
#include "LoginPanelWindow.h"
#include "NotificationCenter.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>

Q_LOGGING_CATEGORY(lcLoginWindow, "velmora.app.loginwindow")

LoginViewController::LoginViewController(QObject* parent)
    : QObject(parent)
    , m_window(new LoginPanelWindow(qtTrId("LOGIN_PANEL_TITLE"), qtTrId("LOGIN_PANEL_PROMPT"),
                                    QStringLiteral("cancelButton")))
{
    connect(m_window, &LoginPanelWindow::loginClicked, this, &LoginViewController::loginAction);
    connect(m_window, &LoginPanelWindow::cancelClicked, this, &LoginViewController::cancelAction);
    connect(m_window, &LoginPanelWindow::closeRequested, this, &LoginViewController::windowShouldClose);
    m_window->centre();
    // A site is removed from any thread (Delete Site, the tenant service); the panel looks on the main
    // thread, once the removal is done.
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("SiteListChangedNotification"),
                                                    [this](const Notification&) {
                                                        // The notification can arrive on any thread, so the
                                                        // check is queued onto this object's thread instead
                                                        // of running inside the sender's call.
                                                        QMetaObject::invokeMethod(
                                                            this, [this] { closeIfSiteDeleted(); }, Qt::QueuedConnection);
                                                    });
}

LoginViewController::~LoginViewController()
{
    delete m_window;
}

void LoginViewController::populateLoginPanel()
{
    // An empty result means the logic has nothing to show, and the panel keeps its current
    // contents.
    const auto content = m_logic.populate();
    if (!content)
        return;
    // Visibility is set before fill so the Cancel button matches the site's content.
    m_window->cancelButton()->setVisible(!content->hideCancelButton);
    m_window->fill(*content);
}

void LoginViewController::showForSite(const QVariantMap& site, const QString& password)
{
    setSiteDict(site);
    // This runs before the user name and password are written, because fill sets every field and
    // would empty them again.
    populateLoginPanel();
    m_logic.shown();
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
    // The flag and the disabled button stay in place for the whole call and are cleared before the
    // outcome is handled.
    m_loggingIn = true;
    m_window->loginButton()->setEnabled(false);
    const LoginOutcome outcome = m_logic.login(m_window->usernameField()->text(), m_window->passwordField()->text(),
                                               m_window->rememberPasswordCheckbox()->isChecked());
    m_window->loginButton()->setEnabled(true);
    m_loggingIn = false;
    // The outcome decides what happens next: a successful login hides the panel, a failure with an
    // alert text shows that text, and a failure without one leaves the panel as it is.
    if (outcome.loggedIn)
        m_window->closeQuietly();
    else if (!outcome.alert.isEmpty())
        AlertPresenter::instance().showAlert(outcome.alert);
}

void LoginViewController::cancelAction()
{
    // The logic is told whether the user name field was left empty when the user canceled.
    m_logic.cancel(m_window->usernameField()->text().isEmpty());
    m_window->closeQuietly();
}

void LoginViewController::windowShouldClose()
{
    LoginPanelLogic::loginCanceled();
}

void LoginViewController::closeIfSiteDeleted()
{
    // A panel left open for a deleted site would take a password for a site that no longer exists.
    if (!m_window || !m_window->isVisible() || !m_logic.siteIsGone())
        return;
    // The service URL field names the site in the log, because the site itself is already gone.
    qCInfo(lcLoginWindow).noquote() << "Closing the login window of" << m_window->serviceURL()->text()
                                    << ": the site was deleted";
    // Hiding quietly keeps closeRequested from reporting a cancel; siteDeleted is reported
    // instead.
    m_window->closeQuietly();
    LoginPanelLogic::siteDeleted();
}
