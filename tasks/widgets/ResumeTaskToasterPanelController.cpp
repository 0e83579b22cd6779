/*
 * Builds the resume toaster's card (file icon, wrapped message, Discard, Open and Upload) and
 * turns each button into the matching user act on the kept document task. setTask must come before
 * the buttons do anything: each action and setMessage return at once while no task is kept. After
 * an act the toaster asks the task presenter to hide it under the task's resume key. The
 * destructor drops the task and hides the panel.
 */
#include "ResumeTaskToasterPanelController.h"

#include "BrandedToasterCard.h"
#include "TADocumentTask.h"
#include "TATaskManager.h"
#include "TaskPresenter.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 32;
// The card's padding on each side and the icon with its spacing beside the message.
constexpr int kMessageWidth = ResumeTaskToasterPanelController::kWidth - 2 * 20 - kIconSize - 12;

// Tries the theme icon named by the file's MIME type, then the theme's icon for the generic type,
// then the file icon provider's icon for the path.
QIcon iconForFile(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    const QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (!themed.isNull())
        return themed;
    const QIcon provided = QFileIconProvider().icon(QFileInfo(path));
    // Without an icon theme, the style's plain file icon.
    return provided.availableSizes().isEmpty() ? QApplication::style()->standardIcon(QStyle::SP_FileIcon) : provided;
}

} // namespace

ResumeTaskToasterPanelController::ResumeTaskToasterPanelController(QObject* parent)
    : SwiftUIToasterPanelController(QSize(kWidth, 120), parent)
{
    window()->setObjectName(QStringLiteral("ResumeTaskToasterPanel"));
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("fileIconImageView"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    top->addWidget(m_icon, 0, Qt::AlignTop);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("taskDescriptionLabel"));
    // The file name comes from the server.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFixedWidth(kMessageWidth);
    top->addWidget(m_message, 1, Qt::AlignTop);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout;
    m_discardButton = new QPushButton(qtTrId("Discard"));
    m_discardButton->setObjectName(QStringLiteral("discardButton"));
    m_openButton = new QPushButton(qtTrId("Open"));
    m_openButton->setObjectName(QStringLiteral("openButton"));
    m_uploadButton = new QPushButton(qtTrId("Upload"));
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    m_uploadButton->setDefault(true);
    buttons->addWidget(m_discardButton);
    buttons->addStretch(1);
    buttons->addWidget(m_openButton);
    buttons->addWidget(m_uploadButton);
    layout->addLayout(buttons);
    // setMessage later adds BrandedToasterCard::kPadding twice to the window height around this
    // card.
    setRootView(new BrandedToasterCard(content));

    connect(m_uploadButton, &QPushButton::clicked, this, &ResumeTaskToasterPanelController::uploadFileAction);
    connect(m_openButton, &QPushButton::clicked, this, &ResumeTaskToasterPanelController::openDocumentAction);
    // dicardAction, like the other two actions, does nothing before setTask.
    connect(m_discardButton, &QPushButton::clicked, this, &ResumeTaskToasterPanelController::dicardAction);
}

ResumeTaskToasterPanelController::~ResumeTaskToasterPanelController()
{
    // Drops this toaster's share of the task before the panel is hidden.
    m_task.reset();
    hidePanel();
}

QString ResumeTaskToasterPanelController::keyForTaskId(const QString& taskId)
{
    // Built by TaskPresenter, so this toaster and the code that hides it use the same key.
    return TaskPresenter::resumeToasterKey(taskId);
}

void ResumeTaskToasterPanelController::setTask(const std::shared_ptr<TADocumentTask>& task)
{
    m_task = task;
    // Discard stays usable: the task is set before anything else could have set the button.
    m_discardButton->setEnabled(true);
    setMessage();
}

void ResumeTaskToasterPanelController::setMessage()
{
    // Without a task the label, icon and window size stay as the constructor left them.
    if (!m_task)
        return;
    const QString text =
        QStringLiteral("The last modifications to the file %1 have not been uploaded to the server.").arg(m_task->filename());
    m_message->setText(text);
    const QFontMetrics metrics(m_message->font());
    // Measures the wrapped text at the fixed message width with an effectively unbounded height,
    // so the label gets exactly its lines. Example: three lines of 16 pixels give 48, and the
    // window becomes 340 wide and 48 + 60 + 2 * kPadding high.
    const int textHeight = metrics.boundingRect(QRect(0, 0, kMessageWidth, 100000), Qt::TextWordWrap, text).height();
    m_message->setFixedHeight(textHeight);
    window()->setFixedSize(kWidth, textHeight + kExtraHeight + 2 * BrandedToasterCard::kPadding);
    // The icon is drawn at 32 by 32 from whichever source iconForFile found.
    m_icon->setPixmap(iconForFile(m_task->filePath()).pixmap(kIconSize, kIconSize));
}

void ResumeTaskToasterPanelController::unregister()
{
    // Hides through the task presenter by the resume key, not by hiding the panel directly;
    // without a task nothing happens.
    if (m_task)
        TaskPresenter::instance()->hideToaster(keyForTaskId(m_task->taskID()));
}

// Each choice looks at the editor first (lsof, the desktop): the task does that off this thread.

void ResumeTaskToasterPanelController::uploadFileAction()
{
    if (!m_task)
        return;
    // The task is told the choice first; only then is the toaster dropped.
    m_task->userAct(TADocumentTask::UserAct::ResumeUpload);
    unregister();
}

void ResumeTaskToasterPanelController::openDocumentAction()
{
    if (!m_task)
        return;
    m_task->userAct(TADocumentTask::UserAct::ResumeOpen);
    unregister();
}

void ResumeTaskToasterPanelController::dicardAction()
{
    if (!m_task)
        return;
    m_task->userAct(TADocumentTask::UserAct::ResumeDiscard);
    unregister();
}
