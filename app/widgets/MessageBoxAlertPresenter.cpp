#include "MessageBoxAlertPresenter.h"

#include "MainQueue.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace {

QMessageBox* makeBox(const QString& text)
{
    auto* box = new QMessageBox;
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QApplication::applicationDisplayName());
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    return box;
}

} // namespace

void MessageBoxAlertPresenter::showAlert(const QString& text)
{
    MainQueue::post([this, text] {
        QMessageBox* box = makeBox(text);
        box->setStandardButtons(QMessageBox::Ok);
        box->button(QMessageBox::Ok)->setText(QStringLiteral("Ok"));
        m_boxes.removeIf([](const QPointer<QMessageBox>& b) { return b.isNull(); });
        m_boxes.append(box);
        box->show();
        box->raise();
        box->activateWindow();
    });
}

void MessageBoxAlertPresenter::ask(const QString& text, const QStringList& buttons, std::function<void(int)> answer)
{
    MainQueue::post([this, text, buttons, answer = std::move(answer)] {
        QMessageBox* box = makeBox(text);
        QList<QAbstractButton*> made;
        for (const QString& title : buttons)
            made.append(box->addButton(title, QMessageBox::ActionRole));
        if (!made.isEmpty())
            box->setDefaultButton(qobject_cast<QPushButton*>(made.first()));
        // The answer is given once: by a button, or -1 when the box goes away without one.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(box, &QMessageBox::buttonClicked, box, [made, answer, answered](QAbstractButton* button) {
            if (*answered)
                return;
            *answered = true;
            if (answer)
                answer(int(made.indexOf(button)));
        });
        QObject::connect(box, &QObject::destroyed, [answer, answered] {
            if (*answered)
                return;
            *answered = true;
            if (answer)
                answer(-1);
        });
        m_boxes.removeIf([](const QPointer<QMessageBox>& b) { return b.isNull(); });
        m_boxes.append(box);
        box->show();
        box->raise();
        box->activateWindow();
    });
}

QList<QMessageBox*> MessageBoxAlertPresenter::openBoxes() const
{
    QList<QMessageBox*> open;
    for (const auto& box : m_boxes) {
        if (box && box->isVisible())
            open.append(box);
    }
    return open;
}
