#pragma once

#include "AlertPresenter.h"

// Alerts and questions as QMessageBox windows: warning style, plain text, shown without blocking the
// caller (the box is opened from the main queue and deletes itself when closed).
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    void showAlert(const QString& text) override;
    void ask(const QString& text, const QStringList& buttons, std::function<void(int)> answer) override;
};
