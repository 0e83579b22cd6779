/*
 * Binds a LoginPanelWindow to the single-sign-on panel logic. The constructor makes the window,
 * routes its login, cancel and close requests to the three handlers below, and turns its Show and
 * Hide events into visibilityChanged. showPanel centres and presents the window before filling it,
 * and an empty populate result leaves the fields as they were. A login emits finished; a cancel
 * does not.
 */
#include "SSOLoginViewController.h"

#include "LoginPanelWindow.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Reports the window's showing and hiding.
class VisibilityFilter : public QObject {
public:
    VisibilityFilter(SSOLoginViewController* owner, std::function<void(bool)> report)
        : QObject(owner)
        , m_report(std::move(report))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            m_report(true);
        else if (event->type() == QEvent::Hide)
            m_report(false);
        // Returns the base result, so the window still handles the Show or Hide itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> m_report;
};

} // namespace

SSOLoginViewController::SSOLoginViewController(QObject* parent)
    : QObject(parent)
    , m_window(new LoginPanelWindow(qtTrId("SSO_LOGIN_PANEL_TITLE"), qtTrId("SSO_LOGIN_PANEL_PROMPT"),
                                    QStringLiteral("ssoCancelButton")))
{
    connect(m_window, &LoginPanelWindow::loginClicked, this, &SSOLoginViewController::loginAction);
    connect(m_window, &LoginPanelWindow::cancelClicked, this, &SSOLoginViewController::cancelAction);
    connect(m_window, &LoginPanelWindow::closeRequested, this, &SSOLoginViewController::windowShouldClose);
    // The filter is parented to this controller and goes with it; the window has no parent here
    // and is deleted in the destructor.
    m_window->installEventFilter(
        new VisibilityFilter(this, [this](bool visible) { Q_EMIT visibilityChanged(visible); }));
}

SSOLoginViewController::~SSOLoginViewController()
{
    // m_window is a QPointer, so a window already destroyed leaves it null and this delete does
    // nothing.
    delete m_window;
}

void SSOLoginViewController::populateLoginPanel()
{
    const auto content = m_logic.populate();
    if (!content)
        return;
    m_window->fill(*content);
}

void SSOLoginViewController::showPanel()
{
    m_window->centre();
    m_window->present();
    populateLoginPanel();
}

void SSOLoginViewController::loginAction()
{
    // A second login request that arrives while the logic's login is still running returns here.
    if (m_loggingIn)
        return;
    m_loggingIn = true;
    m_window->loginButton()->setEnabled(false);
    m_logic.login(m_window->usernameField()->text(), m_window->passwordField()->text(),
                  m_window->rememberPasswordCheckbox()->isChecked());
    m_window->loginButton()->setEnabled(true);
    m_loggingIn = false;
    m_window->closeQuietly();
    Q_EMIT finished();
}

void SSOLoginViewController::cancelAction()
{
    m_logic.cancel();
    m_window->closeQuietly();
}

void SSOLoginViewController::windowShouldClose()
{
    // A close through the window only tells the logic; finished is not emitted.
    m_logic.closed();
}
