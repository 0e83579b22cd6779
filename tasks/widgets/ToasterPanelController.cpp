/*
 * Builds the progress toaster's card, a one-line label over a progress bar, and fills it from a
 * task, from explicit text or from progress numbers pushed in from outside. The bar starts busy,
 * and the first setProgress call switches it to a 0 to 100 range for good.
 */
#include "ToasterPanelController.h"

#include "BrandedToasterCard.h"
#include "TAAlarmTask.h"
#include "TADocumentTask.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
constexpr qint32 kDocumentTaskType = 1;
}

ToasterPanelController::ToasterPanelController(QObject* parent)
    : SwiftUIToasterPanelController(kSize, parent)
{
    window()->setObjectName(QStringLiteral("ToasterPanel"));
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_label = new QLabel;
    m_label->setObjectName(QStringLiteral("taskDescriptionLabel"));
    // File names come from the server.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(false);
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("taskProgressIndicator"));
    m_progressBar->setTextVisible(false);
    // Busy until the first progress number arrives.
    m_progressBar->setRange(0, 0);
    layout->addWidget(m_label);
    layout->addWidget(m_progressBar);
    layout->addStretch(1);
    setRootView(new BrandedToasterCard(content));
}

ToasterPanelController::~ToasterPanelController() = default;

QString ToasterPanelController::descriptionForTask(const TATask& task)
{
    // The document check by type number comes first; only other tasks are tested for the alarm
    // class.
    if (task.type() == kDocumentTaskType) {
        const TaTaskStatus state = task.state();
        // Until the file name is known, the document's number.
        if (state == TaTaskStatus::downloading || state == TaTaskStatus::uploading)
            return TADocumentTask::displayName(task);
        // A document not transferring is named by "Document " followed by its DocumentId entry as
        // text.
        return QStringLiteral("Document ") + task.objectForKey(QStringLiteral("DocumentId")).toString();
    }
    if (dynamic_cast<const TAAlarmTask*>(&task))
        return QStringLiteral("Alarm task");
    return {};
}

void ToasterPanelController::setTask(const TATaskPtr& task)
{
    m_task = task;
    // A null task is kept too, clearing the stored task but leaving the label as it was.
    if (!task)
        return;
    const QString text = descriptionForTask(*task);
    if (!text.isEmpty())
        setDescription(text);
}

void ToasterPanelController::setDescription(const QString& text)
{
    m_label->setText(text);
}

void ToasterPanelController::setProgress(std::optional<double> percent)
{
    // A maximum of 0 means the bar is still busy; it turns determinate even when percent is empty,
    // which then leaves the value unchanged.
    if (m_progressBar->maximum() == 0)
        m_progressBar->setRange(0, 100);
    m_progress = percent;
    // Example: 42.6 shows 43, 130 shows 100 and -5 shows 0.
    if (percent)
        m_progressBar->setValue(qBound(0, qRound(*percent), 100));
}
