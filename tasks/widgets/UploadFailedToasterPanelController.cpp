#include "UploadFailedToasterPanelController.h"

#include "BrandedToasterCard.h"
#include "MessageToasterContent.h"
#include "TaskPresenter.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

UploadFailedToasterPanelController::UploadFailedToasterPanelController(QObject* parent)
    : SwiftUIToasterPanelController(kSize, parent)
{
    window()->setObjectName(QStringLiteral("UploadFailedToasterPanel"));
    // The file name comes from the server.
    const MessageToasterContent body = MessageToasterContent::make();
    m_message = body.message;
    m_closeButton = new QPushButton(qtTrId("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setDefault(true);
    body.buttons->addWidget(m_closeButton);
    setRootView(new BrandedToasterCard(body.content));
    connect(m_closeButton, &QPushButton::clicked, this, &UploadFailedToasterPanelController::closeAction);
}

UploadFailedToasterPanelController::~UploadFailedToasterPanelController() = default;

QString UploadFailedToasterPanelController::keyForTaskId(const QString& taskId)
{
    return TaskPresenter::uploadFailedToasterKey(taskId);
}

QString UploadFailedToasterPanelController::messageFor(const QString& filename, TaskPresenter::UploadProblem problem)
{
    if (problem == TaskPresenter::UploadProblem::NotARegularFile) {
        //: Toaster when the copy of a document was replaced by a link; %1 is the document's file name
        return qtTrId("DOCUMENT_UPLOAD_REFUSED_LINK").arg(filename);
    }
    if (problem == TaskPresenter::UploadProblem::SignInWaiting) {
        //: Toaster when a save was not sent because the site's login window waits; %1 is the document's file name
        return qtTrId("DOCUMENT_UPLOAD_SIGN_IN_WAITING").arg(filename);
    }
    //: Toaster after a failed upload while editing; %1 is the document's file name
    return qtTrId("DOCUMENT_UPLOAD_FAILED").arg(filename);
}

void UploadFailedToasterPanelController::setDocument(const QString& taskId, const QString& filename,
                                                     TaskPresenter::UploadProblem problem)
{
    m_taskId = taskId;
    m_message->setText(messageFor(filename, problem));
    // Long file names wrap: the toaster grows to show the whole message above its button.
    const int textWidth = kSize.width() - 2 * BrandedToasterCard::kPadding;
    const int textHeight = QFontMetrics(m_message->font())
                               .boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, m_message->text())
                               .height();
    const int needed = textHeight + kButtonRowHeight + 2 * BrandedToasterCard::kPadding;
    window()->resize(kSize.width(), std::max(kSize.height(), needed));
}

void UploadFailedToasterPanelController::closeAction()
{
    TaskPresenter::instance()->hideToaster(keyForTaskId(m_taskId));
}
