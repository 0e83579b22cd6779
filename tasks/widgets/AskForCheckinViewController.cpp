#include "AskForCheckinViewController.h"

#include "AlertPresenter.h"
#include "HeldKeyFilter.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "TATaskManager.h"
#include "TasksLog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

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
    m_window = new QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    m_window->setObjectName(QStringLiteral("AskForCheckinView"));
    m_window->setWindowTitle(qtTrId("Check In"));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Yes is the default button: a Return held since before the question appeared must not check the
    // document in.
    HeldKeyFilter::protect(m_window);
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
    m_closeButton = new QPushButton(qtTrId("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_noButton = new QPushButton(qtTrId("No"));
    m_noButton->setObjectName(QStringLiteral("noButton"));
    m_yesButton = new QPushButton(qtTrId("Yes"));
    m_yesButton->setObjectName(QStringLiteral("yesButton"));
    m_yesButton->setDefault(true);
    buttons->addWidget(m_closeButton);
    buttons->addStretch(1);
    buttons->addWidget(m_noButton);
    buttons->addWidget(m_yesButton);
    layout->addLayout(buttons);

    // The window manager's close button and Alt+F4 answer as Close does.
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
    const QVariant filename = taskDict.value(QStringLiteral("Filename"));
    if (filename.typeId() != QMetaType::QString)
        return;
    // With more than one site, documents of the same name may come from two of them: the question
    // says which one it is about.
    const QUrl url(stringValue(taskDict, QStringLiteral("TaskURL")));
    const QString sitename = url.isValid() && !url.isEmpty() ? RuzeDerConfigurationManager::siteNameForURL(url) : QString();
    if (!sitename.isEmpty() && RuzeDerConfigurationManager::sharedConfigurationManager().siteList().size() > 1) {
        //: The check-in question when the user has several sites; %1 is the file name, %2 the site
        m_label->setText(qtTrId("CHECKIN_QUESTION_OF_SITE").arg(filename.toString(), sitename));
    } else {
        m_label->setText(QStringLiteral("Are you done editing the document ") + filename.toString() + QLatin1Char('?'));
    }
}

QString AskForCheckinViewController::taskId() const
{
    return stringValue(m_taskDict, QStringLiteral("TaskId"));
}

void AskForCheckinViewController::centre()
{
    m_window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
}

void AskForCheckinViewController::showPanel()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AskForCheckinViewController::setOnFinished(std::function<void(AskForCheckinViewController*)> finished)
{
    m_finished = std::move(finished);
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
    if (watched == m_window && event->type() == QEvent::Close && !m_done) {
        // Closed by the window manager: the window closes by itself; the answer is Close's.
        m_done = true;
        TATaskManager::sharedTaskManager().checkinQuestionAnswered(taskId(), false);
        if (m_finished)
            m_finished(this);
    }
    return QObject::eventFilter(watched, event);
}

AskForCheckinViewController::CheckinResult AskForCheckinViewController::checkinDocument()
{
    auto& store = RuzeDerConfigurationManager::sharedConfigurationManager();
    auto& center = RuzeDerCommunicationCenter::sharedCommunicationCenter();
    const QUrl url(stringValue(m_taskDict, QStringLiteral("TaskURL")));
    const QString sitename = url.isValid() && !url.isEmpty() ? RuzeDerConfigurationManager::siteNameForURL(url) : QString();
    const QVariantMap site = sitename.isEmpty() ? QVariantMap() : store.siteWithName(sitename);
    if (site.isEmpty()) {
        qCInfo(lcTasks) << "Check-in not sent: the document's site is not configured";
        return CheckinResult::NotSent;
    }
    const QString ticket = stringValue(site, QStringLiteral("Ticket"));
    const QVariant attributes = m_taskDict.value(QStringLiteral("Attributes"));
    if (attributes.typeId() != QMetaType::QVariantMap)
        return CheckinResult::NotSent;
    // Only a whole decimal number names a document; anything else would check in some other one.
    bool isNumber = false;
    const qint64 documentId =
        stringValue(attributes.toMap(), QStringLiteral("DocumentId")).trimmed().toLongLong(&isNumber, 10);
    if (!isNumber) {
        qCInfo(lcTasks) << "Check-in not sent: the task's document number is not a number";
        return CheckinResult::NotSent;
    }
    const auto binding = center.bindingForSitename(sitename);
    if (!center.checkinDocumentWithId(documentId, ticket, binding, taskId())) {
        qCWarning(lcTasks) << "Check-in of document" << documentId << "failed";
        return CheckinResult::Failed;
    }
    return CheckinResult::CheckedIn;
}

void AskForCheckinViewController::yesAction()
{
    if (m_done)
        return;
    TATaskManager& tasks = TATaskManager::sharedTaskManager();
    if (tasks.awaitsCheckinAnswer(taskId())) {
        // The task gives the document back as its editing ends, and removes the copy.
        tasks.checkinQuestionAnswered(taskId(), true);
        finish();
        return;
    }
    // The check-in turns the event loop while it waits: no second click may start another.
    const QPointer<AskForCheckinViewController> self(this);
    for (QPushButton* button : {m_yesButton, m_noButton, m_closeButton})
        button->setEnabled(false);
    const CheckinResult result = checkinDocument();
    if (!self)
        return;
    for (QPushButton* button : {m_yesButton, m_noButton, m_closeButton})
        button->setEnabled(true);
    if (result == CheckinResult::Failed) {
        AlertPresenter::instance().showAlert(qtTrId("CHECKIN_FAILED"));
        return;
    }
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
