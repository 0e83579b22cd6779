#pragma once

#include "SwiftUIToasterPanelController.h"
#include "TATask.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// The new-version toaster: the server's message with Download (opens the download page and quits)
// and Close (quits too when the new version is required, reply code 4).
//
// Only http and https download addresses are opened: the address comes from the server, and any
// other scheme would hand a file or a custom handler to the desktop.
//
// Main thread only.
class NewVersionAvailableToasterPanelController : public SwiftUIToasterPanelController {
    Q_OBJECT
public:
    static constexpr QSize kSize{340, 150};
    static constexpr int kNewVersionRequired = 4;

    explicit NewVersionAvailableToasterPanelController(QObject* parent = nullptr);
    ~NewVersionAvailableToasterPanelController() override;

    QLabel* messageTextField() const { return m_message; }
    QPushButton* downloadButton() const { return m_downloadButton; }
    QPushButton* closeButton() const { return m_closeButton; }

    // The task that gives the toaster its registry key.
    const TATaskPtr& task() const { return m_task; }
    void setTask(const TATaskPtr& task) { m_task = task; }
    const QUrl& downloadURL() const { return m_downloadURL; }
    // The server's text, made a URL (nothing when it does not parse).
    void setDownloadURLText(const QString& text);
    std::optional<int> type() const { return m_type; }
    void setType(std::optional<int> type) { m_type = type; }
    void setMessage(const QString& message);

    void downloadAction();
    void closeAction();

    // What quits the program: the shell sets its quit at start (tests set their own). Without one,
    // nothing quits and a warning is logged.
    static void setQuitHook(std::function<void()> quit);

private:
    void quit();

    QLabel* m_message = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    TATaskPtr m_task;
    QUrl m_downloadURL;
    std::optional<int> m_type;
};
