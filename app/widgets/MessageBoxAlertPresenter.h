#pragma once

#include "AlertPresenter.h"

#include <QPointer>
#include <QList>

class QMessageBox;

// Alerts and questions as QMessageBox windows that never block their caller: each box is shown
// non-modally on the main thread and deletes itself when closed. Texts are shown as plain text.
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    void showAlert(const QString& text) override;
    void ask(const QString& text, const QStringList& buttons, std::function<void(int)> answer) override;

    // The boxes currently shown (main thread; for tests).
    QList<QMessageBox*> openBoxes() const;

private:
    QList<QPointer<QMessageBox>> m_boxes;
};
