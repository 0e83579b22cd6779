#include "LoginPanelWindow.h"

#include "HeldKeyFilter.h"
#include "LoginPanelLogic.h"
#include "WindowFront.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

LoginPanelWindow::LoginPanelWindow(const QString& title, const QString& prompt, const QString& cancelButtonName,
                                   QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("loginPanel"));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* promptLabel = new QLabel(prompt, this);
    promptLabel->setTextFormat(Qt::PlainText);
    promptLabel->setWordWrap(true);

    // Server text: never read as rich text.
    m_organizationNameLabel = new QLabel(this);
    m_organizationNameLabel->setObjectName(QStringLiteral("organizationNameLabel"));
    m_organizationNameLabel->setTextFormat(Qt::PlainText);
    QFont bold = m_organizationNameLabel->font();
    bold.setBold(true);
    m_organizationNameLabel->setFont(bold);

    m_serviceURL = new QLineEdit(this);
    m_serviceURL->setObjectName(QStringLiteral("serviceURL"));
    m_serviceURL->setReadOnly(true);
    m_usernameField = new QLineEdit(this);
    m_usernameField->setObjectName(QStringLiteral("usernameField"));
    m_passwordField = new QLineEdit(this);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_rememberPasswordCheckbox = new QCheckBox(qtTrId("LOGIN_PANEL_REMEMBER_PASSWORD"), this);
    m_rememberPasswordCheckbox->setObjectName(QStringLiteral("rememberPasswordCheckbox"));

    auto* form = new QFormLayout;
    form->addRow(qtTrId("LOGIN_PANEL_SITE"), m_serviceURL);
    form->addRow(qtTrId("LOGIN_PANEL_USERNAME"), m_usernameField);
    form->addRow(qtTrId("LOGIN_PANEL_PASSWORD"), m_passwordField);
    form->addRow(QString(), m_rememberPasswordCheckbox);

    auto* buttons = new QDialogButtonBox(this);
    m_loginButton = buttons->addButton(qtTrId("LOGIN_PANEL_LOGIN"), QDialogButtonBox::AcceptRole);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setDefault(true);
    m_loginButton->setAutoDefault(true);
    m_cancelButton = buttons->addButton(qtTrId("LOGIN_PANEL_CANCEL"), QDialogButtonBox::RejectRole);
    m_cancelButton->setObjectName(cancelButtonName);
    // With the focus on it, Return presses Cancel itself rather than the default button.
    m_cancelButton->setAutoDefault(true);
    connect(m_loginButton, &QPushButton::clicked, this, &LoginPanelWindow::loginClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &LoginPanelWindow::cancelClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(promptLabel);
    layout->addWidget(m_organizationNameLabel);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(420);
    adjustSize();

    // Return starts one login; a held key must not start the next one by its auto-repeat, from
    // whichever control has the focus (a focused button takes Return itself).
    HeldKeyFilter::followKeys();
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

namespace {

bool isReturn(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

bool LoginPanelWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isReturn(key) && HeldKeyFilter::isRepeat(key))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LoginPanelWindow::fill(const LoginPanelContent& content)
{
    m_organizationNameLabel->setText(content.organizationName);
    m_serviceURL->setText(content.siteName);
    // The panel is reused for the next site: nothing of the previous one may stay in it.
    m_rememberPasswordCheckbox->setChecked(content.rememberPassword);
    m_usernameField->setText(content.username.value_or(QString()));
    m_passwordField->setText(content.password.value_or(QString()));
}

void LoginPanelWindow::centre()
{
    adjustSize();
    const QScreen* screen = isVisible() && this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(), frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void LoginPanelWindow::present()
{
    // An alert about it ("Login failed") stays above it, also without a window manager.
    WindowFront::showInFront(this);
    if (m_usernameField->text().isEmpty())
        m_usernameField->setFocus();
    else
        m_passwordField->setFocus();
}

void LoginPanelWindow::closeQuietly()
{
    m_closingQuietly = true;
    close();
    m_closingQuietly = false;
}

void LoginPanelWindow::closeEvent(QCloseEvent* event)
{
    if (!m_closingQuietly)
        Q_EMIT closeRequested();
    event->accept();
}

void LoginPanelWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Return reaches the window from every control that does not take it itself (the fields, the
    // "Remember password" box): it presses the default button, Log In, as a dialog's would. The
    // window is no QDialog, so Qt does not do this on its own.
    if (isReturn(event) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (m_loginButton->isVisible() && m_loginButton->isEnabled())
            m_loginButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
