#pragma once

#include "SwiftUIToasterPanelController.h"

#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class TADocumentTask;

// The resume toaster: a document reloaded at start-up holds edits the server has not received and
// is no longer open. It names the file and offers Upload (send the edits), Open (go on editing) and
// Discard (drop the toaster; with the document closed, drop the task and its edits too). It sits in
// the toaster stack under "rp-" and the task's identifier.
//
// Main thread only. The actions probe whether the copy is open (lsof) synchronously.
class ResumeTaskToasterPanelController : public SwiftUIToasterPanelController {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    // Room under the message for the buttons and the card's padding.
    static constexpr int kExtraHeight = 60;

    explicit ResumeTaskToasterPanelController(QObject* parent = nullptr);
    ~ResumeTaskToasterPanelController() override;

    QLabel* taskDescriptionLabel() const { return m_message; }
    QLabel* fileIconImageView() const { return m_icon; }
    QPushButton* uploadButton() const { return m_uploadButton; }
    QPushButton* openButton() const { return m_openButton; }
    QPushButton* discardButton() const { return m_discardButton; }

    const std::shared_ptr<TADocumentTask>& task() const { return m_task; }
    // Keeps the task, writes the message, sizes the window to it and shows the file type's icon.
    void setTask(const std::shared_ptr<TADocumentTask>& task);

    // The registry key of a task's resume toaster.
    static QString keyForTaskId(const QString& taskId);

    void uploadFileAction();
    void openDocumentAction();
    void dicardAction();

private:
    void setMessage();
    void unregister();

    QLabel* m_message = nullptr;
    QLabel* m_icon = nullptr;
    QPushButton* m_uploadButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_discardButton = nullptr;
    std::shared_ptr<TADocumentTask> m_task;
};
