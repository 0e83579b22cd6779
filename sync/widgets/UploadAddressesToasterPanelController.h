#pragma once

#include "TATask.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

// The toaster shown while an address-import task uploads the address book: a text the task manager
// writes and a spinner. It opens near the top right corner; the toaster stack places it afterwards.
// Main thread only.
class UploadAddressesToasterPanelController : public QWidget {
public:
    explicit UploadAddressesToasterPanelController(QWidget* parent = nullptr);

    QLabel* taskDescriptionLabel() const { return m_taskDescriptionLabel; }
    QProgressBar* taskProgressIndicator() const { return m_taskProgressIndicator; }
    TATaskPtr task() const { return m_task; }
    void setTask(const TATaskPtr& task) { m_task = task; }
    double progress() const { return m_progress; }
    void setProgress(double progress) { m_progress = progress; }

    // Shows the toaster in front and starts the spinner.
    void showPanel();
    // Closes the toaster; `onHidden` (set by whoever stacks toasters) then forgets it.
    void hidePanel();
    void setHiddenHandler(std::function<void(const TATaskPtr&)> onHidden) { m_onHidden = std::move(onHidden); }

private:
    void windowDidLoad();

    QLabel* m_taskDescriptionLabel = nullptr;
    QProgressBar* m_taskProgressIndicator = nullptr;
    TATaskPtr m_task;
    double m_progress = 0;
    std::function<void(const TATaskPtr&)> m_onHidden;
};
