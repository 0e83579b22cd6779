#pragma once

#include "SwiftUIToasterPanelController.h"
#include "TATask.h"

#include <QString>

#include <optional>

class QLabel;
class QProgressBar;

// The progress toaster ("ToasterPanel"): a line about the task and a progress bar that runs busy
// until the first progress arrives, then from 0 to 100.
//
// Main thread only.
class ToasterPanelController : public SwiftUIToasterPanelController {
    Q_OBJECT
public:
    static constexpr QSize kSize{340, 96};

    explicit ToasterPanelController(QObject* parent = nullptr);
    ~ToasterPanelController() override;

    QLabel* taskDescriptionLabel() const { return m_label; }
    QProgressBar* taskProgressIndicator() const { return m_progressBar; }

    const TATaskPtr& task() const { return m_task; }
    // Keeps the task and shows its description (nothing changes the label when it has none).
    void setTask(const TATaskPtr& task);
    std::optional<double> progress() const { return m_progress; }
    // A number makes the bar determinate and moves it there.
    void setProgress(std::optional<double> percent);
    void setDescription(const QString& text);

    // The line a task shows: a transferring document its file name, any other document "Document "
    // and its number, an alarm "Alarm task", anything else nothing.
    static QString descriptionForTask(const TATask& task);

private:
    QLabel* m_label = nullptr;
    QProgressBar* m_progressBar = nullptr;
    TATaskPtr m_task;
    std::optional<double> m_progress;
};
