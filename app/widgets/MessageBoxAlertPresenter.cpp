#include "MessageBoxAlertPresenter.h"

#include "HeldKeyFilter.h"
#include "Log.h"
#include "MainQueue.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <memory>

namespace {

// Web addresses in a text, from the scheme to the next white space.
const QRegularExpression kAddress(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"));

// The text with a word joiner between the characters of every web address, so that the wrapped label
// never breaks an address (after "http://", at a hyphen) and the user reads it whole.
QString unbrokenAddresses(const QString& text)
{
    QString result;
    qsizetype copied = 0;
    for (auto it = kAddress.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += text.mid(copied, match.capturedStart() - copied);
        const QString address = match.captured();
        for (qsizetype i = 0; i < address.size(); ++i) {
            if (i > 0 && !address.at(i).isLowSurrogate())
                result += QChar(0x2060);
            result += address.at(i);
        }
        copied = match.capturedEnd();
    }
    return result + text.mid(copied);
}

// Whether an alert may belong to `window`: one of the program's ordinary windows on screen, not a
// toaster, menu or other tool window.
bool canOwnAlerts(const QWidget* window)
{
    if (!window || !window->isWindow() || !window->isVisible())
        return false;
    const Qt::WindowType type = window->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

// The window an alert belongs to: the one the user works in, else a window of the program that stays
// on top of others (a login panel), which would otherwise cover the alert. None when neither is open.
QWidget* ownerWindow()
{
    if (QWidget* active = QApplication::activeWindow(); canOwnAlerts(active))
        return active;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (canOwnAlerts(window) && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            return window;
    }
    return nullptr;
}

QMessageBox* newBox(const QString& text)
{
    // A child of its window, so that the window system keeps it above that window (also above a
    // window that stays on top of others) and it cannot end up hidden behind it.
    QWidget* owner = ownerWindow();
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), unbrokenAddresses(text),
                                QMessageBox::NoButton, owner);
    if (owner && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    // Texts come from servers and files: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A key held down since before the box appeared (Return in the login window) must not close it
    // unread.
    HeldKeyFilter::protect(box);
    return box;
}

} // namespace

void MessageBoxAlertPresenter::showAlert(const QString& text)
{
    showAlert(text, QString());
}

void MessageBoxAlertPresenter::showAlert(const QString& text, const QString& key)
{
    // What the user was told belongs in the log beside what happened.
    qCInfo(lcPlatform).noquote() << "Alert:" << text;
    MainQueue::post([text, key, keyed = m_keyed] {
        QMessageBox* box = newBox(text);
        QPushButton* ok = box->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
        if (!key.isEmpty()) {
            if (const QPointer<QMessageBox> earlier = keyed->take(key))
                earlier->close();
            keyed->insert(key, box);
        }
        box->open();
    });
}

void MessageBoxAlertPresenter::dismissAlert(const QString& key)
{
    MainQueue::post([key, keyed = m_keyed] {
        // A box the user closed already is gone (deleted on close).
        if (const QPointer<QMessageBox> box = keyed->take(key))
            box->close();
    });
}

void MessageBoxAlertPresenter::ask(const QString& text, const QStringList& buttons, std::function<void(int)> answer)
{
    MainQueue::post([text, buttons, answer = std::move(answer)] {
        QMessageBox* box = newBox(text);
        QList<QAbstractButton*> added;
        for (const QString& title : buttons)
            added.append(box->addButton(title, QMessageBox::ActionRole));
        if (!added.isEmpty()) {
            // The last button (Cancel) is the default and the Escape button: a stray Return allows nothing.
            box->setDefaultButton(qobject_cast<QPushButton*>(added.last()));
            box->setEscapeButton(added.last());
        }
        // Told once: a click, or the box closing without one.
        auto told = std::make_shared<bool>(false);
        QObject::connect(box, &QMessageBox::buttonClicked, box, [added, answer, told](QAbstractButton* button) {
            if (*told || !answer)
                return;
            *told = true;
            answer(int(added.indexOf(button)));
        });
        QObject::connect(box, &QObject::destroyed, [answer, told] {
            if (*told || !answer)
                return;
            *told = true;
            answer(-1);
        });
        box->open();
    });
}
