/*
 * Builds and drives the floating browser sign-in prompt: a PromptPanel window holding the prompt
 * view inside a BrandPanel, fed by a view model. setSite stores the site and login records and
 * pushes the organisation name into the view model, and showPanel centres and raises the window.
 * Continue hands the issuer and site to the replaceable authorizer and hides the window. Cancel,
 * Escape and the close button each end in LoginCanceled. Every callback from the window and the
 * view is wrapped so that it does nothing once the controller is gone.
 */
#include "AskForAuthenticationInBrowserToastPanelController.h"

#include "AskForAuthenticationPromptView.h"
#include "AuthenticationPromptViewModel.h"
#include "BrandPanel.h"
#include "HeldKeyFilter.h"
#include "LoginPromptPresenter.h"
#include "Orvane.h"
#include "RuzeDerCommunicationCenter.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <functional>

Q_LOGGING_CATEGORY(lcAuthPrompt, "velmora.auth.prompt")

namespace {

const QString kVelmora = QStringLiteral("Velmora");

// The prompt's window: a floating tool window with a close button and no title, moved by dragging
// its background. Escape and the close button go to the controller; it is hidden, never deleted.
class PromptPanel : public QDialog {
public:
    // A parentless, non-modal tool window with a title bar and a close button, kept above other
    // windows.
    PromptPanel(std::function<void()> onEscape, std::function<void()> onClose)
        : QDialog(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                               | Qt::WindowStaysOnTopHint)
        , m_onEscape(std::move(onEscape))
        , m_onClose(std::move(onClose))
    {
        setObjectName(QStringLiteral("askForAuthenticationInBrowserPanel"));
        setWindowTitle(QString());
        setModal(false);
        // Answered by a fresh key press only, never by a key held down since before it appeared.
        HeldKeyFilter::protect(this);
    }

    // Escape calls reject. Sending it to the callback instead of QDialog::reject leaves the hiding
    // to the controller.
    void reject() override { m_onEscape(); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        m_onClose();
        // Accepting lets the close go ahead, which hides the window; the window is not deleted on
        // close.
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        QDialog::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_dragOffset && (event->buttons() & Qt::LeftButton))
            move(event->globalPosition().toPoint() - *m_dragOffset);
        QDialog::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_dragOffset.reset();
        QDialog::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onEscape;
    std::function<void()> m_onClose;
    std::optional<QPoint> m_dragOffset;
};

} // namespace

AskForAuthenticationInBrowserToastPanelController::AskForAuthenticationInBrowserToastPanelController(QObject* parent)
    : QObject(parent)
    , m_viewModel(new AuthenticationPromptViewModel(this))
    , m_authorizer(&AuthenticationService::AppAuthorizeWithIssuer)
{
    configurePanel();
}

AskForAuthenticationInBrowserToastPanelController::~AskForAuthenticationInBrowserToastPanelController()
{
    // The panel has no Qt parent, so the controller deletes it. m_panel is a QPointer and is null
    // if the panel was already destroyed.
    delete m_panel;
}

void AskForAuthenticationInBrowserToastPanelController::configurePanel()
{
    // The window and the view call back only while the controller exists.
    QPointer<AskForAuthenticationInBrowserToastPanelController> self(this);
    // Wraps a member function so that it runs on the controller only while the QPointer is still
    // set. The bool that windowShouldClose returns is discarded here.
    auto guarded = [self](auto action) {
        return [self, action] {
            if (self)
                std::invoke(action, self.data());
        };
    };
    auto* panel = new PromptPanel(guarded(&AskForAuthenticationInBrowserToastPanelController::closeAction),
                                  guarded(&AskForAuthenticationInBrowserToastPanelController::windowShouldClose));
    m_view = new AskForAuthenticationPromptView(
        m_viewModel, guarded(&AskForAuthenticationInBrowserToastPanelController::continueAuthentication),
        guarded(&AskForAuthenticationInBrowserToastPanelController::closeAction));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new BrandPanel(m_view));
    // The window is fixed at the view's design size, 430 by 250.
    panel->setFixedSize(AskForAuthenticationPromptView::kWidth, AskForAuthenticationPromptView::kHeight);
    m_panel = panel;
}

void AskForAuthenticationInBrowserToastPanelController::setSite(const QVariantMap& site, const QVariantMap& loginProperties)
{
    m_siteDict = site;
    m_loginProperties = loginProperties;
    refreshViewState();
}

void AskForAuthenticationInBrowserToastPanelController::refreshViewState()
{
    // A missing site record, or a CompanyName that is not a string, shows the error text instead
    // of a name.
    const QVariant company = m_siteDict ? m_siteDict->value(QStringLiteral("CompanyName")) : QVariant();
    if (company.typeId() != QMetaType::QString) {
        m_viewModel->setSiteName(QStringLiteral("Error: No site!"));
        return;
    }
    // A name ending in "..." marks an organisation that is not known yet.
    const QString name = company.toString();
    // Example: "Unknown..." is shown as "Velmora"; any other name is shown as it is.
    m_viewModel->setSiteName(name.endsWith(QStringLiteral("...")) ? kVelmora : name);
}

void AskForAuthenticationInBrowserToastPanelController::showPanel()
{
    if (!m_panel)
        return;
    // Without a primary screen, the panel is shown where it last was.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_panel->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_panel->move(frame.topLeft());
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void AskForAuthenticationInBrowserToastPanelController::hidePanel()
{
    if (m_panel)
        m_panel->hide();
}

void AskForAuthenticationInBrowserToastPanelController::openBrowserAuthenticationAction()
{
    continueAuthentication();
}

void AskForAuthenticationInBrowserToastPanelController::continueAuthentication()
{
    const QVariant issuer = m_loginProperties ? m_loginProperties->value(QString::fromLatin1(TAOrvaneLoginURLKey))
                                              : QVariant();
    // The issuer must be a non-empty string and a site record must be set; otherwise the prompt
    // acts as Cancel.
    if (issuer.typeId() != QMetaType::QString || issuer.toString().isEmpty() || !m_siteDict) {
        qCWarning(lcAuthPrompt) << "No login URL or no site for the browser sign-in; treated as Cancel.";
        closeAction();
        return;
    }
    // The site name is copied into the completion, so a later setSite for another site does not
    // change which site's alarms are checked.
    const QString sitename = m_siteDict->value(QStringLiteral("Sitename")).toString();
    m_authorizer(issuer.toString(), *m_siteDict, [sitename](const Error& error) {
        // The login mark is cleared whether the sign-in succeeded or failed.
        RuzeDerCommunicationCenter::sharedCommunicationCenter().setIsLoginInProgress(false);
        // Signed in: the site's alarms and timer need not wait for the next hourly check.
        if (!error) {
            if (const auto presenter = LoginPromptPresenter::instance())
                presenter->checkAlarmsAndShowLoginForSite(sitename);
        }
    });
    // The panel hides right after the authorizer is called, without waiting for the completion.
    hidePanel();
}

void AskForAuthenticationInBrowserToastPanelController::closeAction()
{
    LoginCanceled();
    hidePanel();
}

bool AskForAuthenticationInBrowserToastPanelController::windowShouldClose()
{
    LoginCanceled();
    return true;
}

void AskForAuthenticationInBrowserToastPanelController::LoginCanceled()
{
    RuzeDerCommunicationCenter& center = RuzeDerCommunicationCenter::sharedCommunicationCenter();
    center.setIsLoginInProgress(false);
    center.SetDelayLoginDialog();
}

void AskForAuthenticationInBrowserToastPanelController::setAuthorizer(Authorizer authorizer)
{
    // An empty authorizer restores AuthenticationService::AppAuthorizeWithIssuer, so m_authorizer
    // is never empty.
    m_authorizer = authorizer ? std::move(authorizer) : Authorizer(&AuthenticationService::AppAuthorizeWithIssuer);
}
