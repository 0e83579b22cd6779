#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Shows alerts and questions to the user. Code that does not draw talks to this interface; the
// window side (app/widgets) installs the QMessageBox implementation at start-up and tests install a
// recording one. Until one is installed, alerts are only logged and questions are refused.
//
// Every member may be called from any thread; implementations hop to the main thread themselves and
// never block the caller.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;

    // A warning with a single "Ok" button. Does not wait for the user.
    virtual void showAlert(const QString& text) = 0;
    // The same, kept under `key` while it is up, so that dismissAlert() can take it away once what it
    // tells of is over. A second alert under the same key replaces the first.
    virtual void showAlert(const QString& text, const QString& key) = 0;
    // Takes the alert shown under `key` away; nothing when none is up.
    virtual void dismissAlert(const QString& key) = 0;

    // A question with the given buttons; the last one cancels. Questions here allow something (add a
    // site, switch the user), so the cancelling button is also the default: neither Return nor Escape
    // allows anything. `answer` is called once on the main thread with the index of the chosen button,
    // or -1 when the question was closed without a choice. Does not wait for the user.
    virtual void ask(const QString& text, const QStringList& buttons,
                     std::function<void(int)> answer) = 0;

    static AlertPresenter& instance();

    // Installs a presenter (shared ownership); nullptr restores the logging default.
    static void setInstance(std::shared_ptr<AlertPresenter> presenter);
};
