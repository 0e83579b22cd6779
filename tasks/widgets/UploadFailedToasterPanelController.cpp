#include "UploadFailedToasterPanelController.h"

#include "BrandedToasterCard.h"
#include "TaskPresenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UploadFailedToasterPanelController::UploadFailedToasterPanelController(QObject* parent)
    : SwiftUIToasterPanelController(kSize, parent)
{
    window()->setObjectName(QStringLiteral("UploadFailedToasterPanel"));
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("messageTextField"));
    // The file name comes from the server.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_message, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_closeButton = new QPushButton(qtTrId("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setDefault(true);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);
    setRootView(new BrandedToasterCard(content));
    connect(m_closeButton, &QPushButton::clicked, this, &UploadFailedToasterPanelController::closeAction);
}

UploadFailedToasterPanelController::~UploadFailedToasterPanelController() = default;

QString UploadFailedToasterPanelController::keyForTaskId(const QString& taskId)
{
    return QStringLiteral("uf-") + taskId;
}

QString UploadFailedToasterPanelController::messageFor(const QString& filename)
{
    //: Toaster after a failed upload while editing; %1 is the document's file name
    return qtTrId("DOCUMENT_UPLOAD_FAILED").arg(filename);
}

void UploadFailedToasterPanelController::setDocument(const QString& taskId, const QString& filename)
{
    m_taskId = taskId;
    m_message->setText(messageFor(filename));
}

void UploadFailedToasterPanelController::closeAction()
{
    TaskPresenter::instance()->hideToaster(keyForTaskId(m_taskId));
}
