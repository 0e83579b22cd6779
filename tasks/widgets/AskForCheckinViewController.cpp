#include "AskForCheckinViewController.h"

#include "EditingSession.h"
#include "HeldKeyFilter.h"
#include "RuzeDerConfigurationManager.h"
#include "TATaskManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace {

QString stringValue(const QVariantMap& record, const QString& key)
{
    const QVariant value = record.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

AskForCheckinViewController::AskForCheckinViewController(QObject* parent)
    : QObject(parent)
{
    // Until the user clicks into it, the window manager gives it no keyboard focus (see acceptFocus()).
    m_window = new QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    m_window->setObjectName(QStringLiteral("AskForCheckinView"));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Where the window system gives it the keyboard all the same (a Wayland compositor does), no key
    // reaches it until the user clicked into it; a key held since before then answers nothing either.
    HeldKeyFilter::protectUntilClicked(m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    m_label = new QLabel(qtTrId("Are you done editing the document?"));
    m_label->setObjectName(QStringLiteral("dialogTextLabel"));
    // The file name comes from the server.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setMinimumWidth(360);
    layout->addWidget(m_label);
    auto* buttons = new QHBoxLayout;
    m_closeButton = new QPushButton;
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_noButton = new QPushButton;
    m_noButton->setObjectName(QStringLiteral("noButton"));
    m_yesButton = new QPushButton;
    m_yesButton->setObjectName(QStringLiteral("yesButton"));
    // No button answers Return: a Return typed for another window must not answer the question.
    for (QPushButton* button : {m_closeButton, m_noButton, m_yesButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addWidget(m_closeButton);
    buttons->addStretch(1);
    buttons->addWidget(m_noButton);
    buttons->addWidget(m_yesButton);
    layout->addLayout(buttons);
    applyKind();

    // The window manager's close button and Alt+F4 answer as Close does; a change of the framed size
    // places the window again.
    m_window->installEventFilter(this);
    connect(m_yesButton, &QPushButton::clicked, this, &AskForCheckinViewController::yesAction);
    connect(m_noButton, &QPushButton::clicked, this, &AskForCheckinViewController::noAction);
    connect(m_closeButton, &QPushButton::clicked, this, &AskForCheckinViewController::closeAction);
}

AskForCheckinViewController::~AskForCheckinViewController()
{
    delete m_window;
}

void AskForCheckinViewController::setTaskDict(const QVariantMap& taskDict)
{
    m_taskDict = taskDict;
    const QVariant question = taskDict.value(QString(EditingSession::kQuestionKey));
    m_kind = question.typeId() == QMetaType::QString && question.toString() == QLatin1String("AfterUncertainEnd")
        ? Kind::AfterUncertainEnd
        : Kind::AfterCertainEnd;
    applyKind();
    const QVariant filename = taskDict.value(QStringLiteral("Filename"));
    if (filename.typeId() != QMetaType::QString)
        return;
    // With more than one site, documents of the same name may come from two of them: the question
    // says which one it is about.
    const QUrl url(stringValue(taskDict, QStringLiteral("TaskURL")));
    const QString sitename = url.isValid() && !url.isEmpty() ? RuzeDerConfigurationManager::siteNameForURL(url) : QString();
    const bool namesTheSite =
        !sitename.isEmpty() && RuzeDerConfigurationManager::sharedConfigurationManager().siteList().size() > 1;
    if (m_kind == Kind::AfterUncertainEnd) {
        m_label->setText(namesTheSite
            //: The notice when the program cannot watch the editor, with several sites; %1 is the file name, %2 the site
            ? qtTrId("CHECKIN_NOTICE_CANNOT_WATCH_OF_SITE").arg(filename.toString(), sitename)
            //: The notice when the program cannot watch the editor; %1 is the file name
            : qtTrId("CHECKIN_NOTICE_CANNOT_WATCH").arg(filename.toString()));
    } else {
        m_label->setText(namesTheSite
            //: The check-in question when the user has several sites; %1 is the file name, %2 the site
            ? qtTrId("CHECKIN_QUESTION_OF_SITE").arg(filename.toString(), sitename)
            //: The check-in question; %1 is the file name
            : qtTrId("CHECKIN_QUESTION").arg(filename.toString()));
    }
}

void AskForCheckinViewController::applyKind()
{
    if (m_kind == Kind::AfterUncertainEnd) {
        // A title of its own: the notice asks nothing, and a list of windows tells it from a question.
        //: The title of the notice that the program cannot watch the document's editor
        m_window->setWindowTitle(qtTrId("CHECKIN_NOTICE_TITLE"));
        m_label->setText(qtTrId("CHECKIN_NOTICE_CANNOT_WATCH").arg(qtTrId("The document")));
        m_yesButton->setText(qtTrId("DOCUMENT_EDITING_DONE"));
        //: The notice's button that keeps the document checked out
        m_noButton->setText(qtTrId("DOCUMENT_STILL_EDITING"));
        // Still editing and the window's own close button say it all.
        m_closeButton->hide();
    } else {
        m_window->setWindowTitle(qtTrId("Check In"));
        m_label->setText(qtTrId("Are you done editing the document?"));
        m_yesButton->setText(qtTrId("Yes"));
        m_noButton->setText(qtTrId("No"));
        m_closeButton->setText(qtTrId("Close"));
        m_closeButton->show();
    }
}

QString AskForCheckinViewController::taskId() const
{
    return stringValue(m_taskDict, QStringLiteral("TaskId"));
}

void AskForCheckinViewController::showPanel()
{
    m_window->adjustSize();
    m_window->show();
    m_window->raise();
    // The window's own events tell when the user clicks into it; there is one once it is shown.
    if (QWindow* handle = m_window->windowHandle())
        handle->installEventFilter(this);
}

void AskForCheckinViewController::acceptFocus()
{
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    if (!handle || !(handle->flags() & Qt::WindowDoesNotAcceptFocus))
        return;
    // Changed on the shown window itself: setting the widget's flags would hide and show it again.
    handle->setFlags(handle->flags() & ~Qt::WindowDoesNotAcceptFocus);
    m_window->overrideWindowFlags(m_window->windowFlags() & ~Qt::WindowDoesNotAcceptFocus);
    // The click itself did not focus it (the window manager does not focus a window that takes no
    // keyboard): asked now, with the time of the user's click.
    m_window->activateWindow();
}

void AskForCheckinViewController::setOnFinished(std::function<void(AskForCheckinViewController*)> finished)
{
    m_finished = std::move(finished);
}

void AskForCheckinViewController::setOnFrameResized(std::function<void()> resized)
{
    m_frameResized = std::move(resized);
}

void AskForCheckinViewController::finish()
{
    m_done = true;
    if (m_window)
        m_window->close();
    if (m_finished)
        m_finished(this);
}

void AskForCheckinViewController::withdraw()
{
    m_done = true;
    if (m_window)
        m_window->close();
}

bool AskForCheckinViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (m_window && watched == m_window->windowHandle() && event->type() == QEvent::MouseButtonPress)
        acceptFocus();
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Close:
        if (!m_done) {
            // Closed by the window manager: the window closes by itself; the answer is Close's.
            m_done = true;
            TATaskManager::sharedTaskManager().checkinQuestionAnswered(taskId(), false);
            if (m_finished)
                m_finished(this);
        }
        break;
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        // The window manager's frame is known only once it framed the shown window.
        if (m_window->isVisible() && m_window->frameGeometry().size() != m_frameSize) {
            m_frameSize = m_window->frameGeometry().size();
            if (m_frameResized)
                m_frameResized();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void AskForCheckinViewController::yesAction()
{
    if (m_done)
        return;
    // The task decides what the answer means and gives the document back as its editing ends.
    TATaskManager::sharedTaskManager().checkinQuestionAnswered(taskId(), true);
    finish();
}

void AskForCheckinViewController::answerNo()
{
    if (m_done)
        return;
    // Forgotten as well: a closed question left in the open list would swallow the next request for
    // the same task.
    TATaskManager::sharedTaskManager().checkinQuestionAnswered(taskId(), false);
    finish();
}

void AskForCheckinViewController::noAction()
{
    answerNo();
}

void AskForCheckinViewController::closeAction()
{
    answerNo();
}
