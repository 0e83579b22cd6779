#pragma once

#include "AlertPresenter.h"

#include <QHash>
#include <QPointer>

#include <memory>

class QMessageBox;

// Alerts and questions as QMessageBox windows: warning style, plain text, shown without blocking the
// caller (the box is opened from the main queue and deletes itself when closed). A box belongs to the
// window the user works in when it opens (else to an open window that stays on top, such as a login
// panel): it is that window's child, kept above it and blocking it until answered, and goes with it.
// Only a fresh key press answers a box: the presses a held key repeats do not (HeldKeyFilter).
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    void showAlert(const QString& text) override;
    void showAlert(const QString& text, const QString& key) override;
    void dismissAlert(const QString& key) override;
    void ask(const QString& text, const QStringList& buttons, std::function<void(int)> answer) override;

private:
    // The boxes shown under a key, while they are up (main thread only; shared with the work queued
    // for the main thread, which may outlive the presenter).
    std::shared_ptr<QHash<QString, QPointer<QMessageBox>>> m_keyed = std::make_shared<QHash<QString, QPointer<QMessageBox>>>();
};
