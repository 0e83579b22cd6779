#pragma once

#include "SwiftUIToasterPanelController.h"
#include "TaskPresenter.h"

#include <QString>

class QLabel;
class QPushButton;

// The toaster that tells of a saved version that was not sent: for a failed upload while a document is
// being edited it names the document and says that the edit is kept, sent with the next save and
// offered again at the next start; for a copy replaced by a link it says that such a copy is never
// sent. Close is its only button. Keyed "uf-" and the task's identifier, so a second failure shows
// the same one.
//
// Main thread only.
class UploadFailedToasterPanelController : public SwiftUIToasterPanelController {
    Q_OBJECT
public:
    // The smallest size; a longer message makes the toaster taller.
    static constexpr QSize kSize { 340, 130 };
    // The button row below the message, with the spacing above it.
    static constexpr int kButtonRowHeight = 44;

    explicit UploadFailedToasterPanelController(QObject* parent = nullptr);
    ~UploadFailedToasterPanelController() override;

    static QString keyForTaskId(const QString& taskId);
    // The message for the document `filename`.
    static QString messageFor(const QString& filename,
                              TaskPresenter::UploadProblem problem = TaskPresenter::UploadProblem::Failed);

    void setDocument(const QString& taskId, const QString& filename,
                     TaskPresenter::UploadProblem problem = TaskPresenter::UploadProblem::Failed);
    QLabel* messageTextField() const { return m_message; }
    QPushButton* closeButton() const { return m_closeButton; }

    void closeAction();

private:
    QLabel* m_message = nullptr;
    QPushButton* m_closeButton = nullptr;
    QString m_taskId;
};
