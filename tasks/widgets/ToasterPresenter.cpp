/*
 * Keeps the toaster windows in a registry keyed by string, shows them without taking the keyboard,
 * and stacks them with any open check-in questions on the primary screen through ToasterLayout.
 * Each registered controller is reparented to m_owner, so leftovers die with the presenter; a
 * removed one is hidden and deleted later. m_taskPanelIDs holds the keys in stacking order under a
 * mutex, so taskPanelIDs and isToasterShown can be read from other threads. The address-upload and
 * check-in question calls check MainQueue and, from another thread, queue themselves onto m_owner.
 */
#include "ToasterPresenter.h"

#include "AskForCheckinViewController.h"
#include "MainQueue.h"
#include "NewVersionAvailableToasterPanelController.h"
#include "ResumeTaskToasterPanelController.h"
#include "SwiftUIToasterPanelController.h"
#include "TADocumentTask.h"
#include "TADownloadAppTask.h"
#include "TasksLog.h"
#include "ToasterLayout.h"
#include "ToasterPanelController.h"
#include "UploadFailedToasterPanelController.h"

#include <QDebug>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QScreen>
#include <QWidget>

namespace {

// Toasters must not take the keyboard from the document being edited.
void showWithoutActivating(QWidget* window)
{
    // Not activating and not accepting focus leave keyboard input with the active window; raise
    // still puts the toaster above other windows.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    window->show();
    window->raise();
}

} // namespace

ToasterPresenter::ToasterPresenter()
    : m_owner(new QObject)
{
}

ToasterPresenter::~ToasterPresenter()
{
    // Deleting the owner deletes every registered toaster and open question parented to it.
    delete m_owner;
}

void ToasterPresenter::setAlarmToasterFactory(ToasterFactory factory)
{
    // With no factory set, showAlarmToaster logs a warning and shows nothing.
    m_alarmToasterFactory = std::move(factory);
}

void ToasterPresenter::setAddressUploadToasterFactory(ToasterFactory factory)
{
    m_addressUploadToasterFactory = std::move(factory);
}

QRect ToasterPresenter::toasterArea()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the area is an empty rectangle.
    return screen ? screen->availableGeometry() : QRect();
}

bool ToasterPresenter::registerToasterPanelController(const QString& key, SwiftUIToasterPanelController* controller)
{
    if (!controller)
        return false;
    // A key already in use keeps its toaster: the new controller is deleted at once, and the
    // caller must not touch it after false.
    if (m_taskPanels.value(key)) {
        delete controller;
        return false;
    }
    controller->setParent(m_owner);
    m_taskPanels.insert(key, controller);
    {
        QMutexLocker lock(&m_idsMutex);
        // removeAll before append keeps each key once and at the end, so the newest toaster is
        // last in stacking order.
        m_taskPanelIDs.removeAll(key);
        m_taskPanelIDs.append(key);
    }
    VLOG(lcTasks).noquote() << "After registering taskPanel kontroller self.taskPanels:" << taskPanelIDs();
    return true;
}

SwiftUIToasterPanelController* ToasterPresenter::unregisterToasterPanel(const QString& key)
{
    // take returns nullptr for an unknown key; frames are recalculated either way, so the
    // remaining toasters close up.
    SwiftUIToasterPanelController* controller = m_taskPanels.take(key);
    {
        QMutexLocker lock(&m_idsMutex);
        m_taskPanelIDs.removeAll(key);
    }
    reCalculateToasterFrames();
    return controller;
}

SwiftUIToasterPanelController* ToasterPresenter::toaster(const QString& key) const
{
    return m_taskPanels.value(key);
}

QStringList ToasterPresenter::taskPanelIDs() const
{
    QMutexLocker lock(&m_idsMutex);
    return m_taskPanelIDs;
}

bool ToasterPresenter::isToasterShown(const QString& key) const
{
    QMutexLocker lock(&m_idsMutex);
    return m_taskPanelIDs.contains(key);
}

QString ToasterPresenter::checkinQuestionKey(const QString& taskId)
{
    // Example: task id 17 gives "cq-17", keeping questions apart from toaster keys in the one
    // layout list.
    return QStringLiteral("cq-") + taskId;
}

void ToasterPresenter::applyFrames(bool newest)
{
    QList<ToasterLayout::Entry> entries;
    // Toasters come in registry order; one without a window still gets an entry with no size,
    // keeping its place in the list.
    for (const QString& key : taskPanelIDs()) {
        const SwiftUIToasterPanelController* controller = m_taskPanels.value(key);
        if (controller && controller->window())
            entries.append({key, controller->window()->size()});
        else
            entries.append({key, std::nullopt});
    }
    // The open questions stack with the toasters, below them, each by its size with the window
    // manager's frame.
    QHash<QString, QWidget*> questions;
    for (AskForCheckinViewController* question : listOfAskForCheckinViewController()) {
        const QString key = checkinQuestionKey(question->taskId());
        questions.insert(key, question->window());
        entries.append({key, question->window()->frameGeometry().size()});
    }
    const QRect area = toasterArea();
    // place is used right after a toaster is added, restack for every other change.
    const QList<ToasterLayout::Placement> frames =
        newest ? ToasterLayout::place(area, entries) : ToasterLayout::restack(area, entries);
    for (const ToasterLayout::Placement& placement : frames) {
        // Placements are matched by key: a toaster gets its whole geometry, a question only a
        // move, so it keeps its own size.
        if (SwiftUIToasterPanelController* controller = m_taskPanels.value(placement.key))
            controller->window()->setGeometry(placement.frame);
        else if (QWidget* window = questions.value(placement.key))
            // A top-level widget's position is its frame's.
            window->move(placement.frame.topLeft());
    }
}

void ToasterPresenter::placeNewestToaster()
{
    applyFrames(true);
}

void ToasterPresenter::reCalculateToasterFrames()
{
    // With no toaster left nothing is hidden: Linux has no "hide application", and the user's own
    // window has kept the keyboard all along.
    applyFrames(false);
}

bool ToasterPresenter::present(const QString& key, SwiftUIToasterPanelController* controller)
{
    if (!registerToasterPanelController(key, controller))
        return false;
    // Registration comes first, so a duplicate key deletes the controller before it could be
    // shown.
    showWithoutActivating(controller->window());
    placeNewestToaster();
    return true;
}

void ToasterPresenter::showProgressToaster(const TATaskPtr& task)
{
    if (!task)
        return;
    const QString key = task->taskID();
    // An existing progress toaster is reused with the new task; a toaster of another kind under
    // the same key blocks a new one.
    if (auto* shown = qobject_cast<ToasterPanelController*>(toaster(key))) {
        shown->setTask(task);
        showWithoutActivating(shown->window());
        return;
    }
    if (toaster(key))
        return;
    auto* controller = new ToasterPanelController;
    present(key, controller);
    // The task is set after present, so the fixed-size toaster is already placed when its label
    // fills.
    controller->setTask(task);
}

void ToasterPresenter::setToasterDescription(const QString& taskId, const QString& text)
{
    // Text and progress reach only a progress toaster under that task id; any other key or kind is
    // ignored.
    if (auto* controller = qobject_cast<ToasterPanelController*>(toaster(taskId)))
        controller->setDescription(text);
}

void ToasterPresenter::setToasterProgress(const QString& taskId, double percent)
{
    if (auto* controller = qobject_cast<ToasterPanelController*>(toaster(taskId)))
        controller->setProgress(percent);
}

void ToasterPresenter::hideToaster(const QString& key)
{
    SwiftUIToasterPanelController* controller = unregisterToasterPanel(key);
    if (!controller)
        return;
    controller->hidePanel();
    // The toaster's own button may be what asked for this.
    controller->deleteLater();
}

void ToasterPresenter::showResumeToaster(const TATaskPtr& task)
{
    // Only document tasks get a resume toaster; its key is the resume key, not the bare task id,
    // so it can sit beside the task's progress toaster.
    const auto document = std::dynamic_pointer_cast<TADocumentTask>(task);
    if (!document)
        return;
    const QString key = ResumeTaskToasterPanelController::keyForTaskId(document->taskID());
    if (SwiftUIToasterPanelController* shown = toaster(key)) {
        showWithoutActivating(shown->window());
        return;
    }
    auto* controller = new ResumeTaskToasterPanelController;
    controller->setTask(document);
    present(key, controller);
}

void ToasterPresenter::showUploadFailedToaster(const QString& taskId, const QString& filename, UploadProblem problem)
{
    const QString key = UploadFailedToasterPanelController::keyForTaskId(taskId);
    // An upload-failed toaster already under the key takes the new file and problem instead of a
    // second toaster being made.
    if (auto* shown = qobject_cast<UploadFailedToasterPanelController*>(toaster(key))) {
        shown->setDocument(taskId, filename, problem);
        showWithoutActivating(shown->window());
        // The new message may need another height.
        reCalculateToasterFrames();
        return;
    }
    auto* controller = new UploadFailedToasterPanelController;
    controller->setDocument(taskId, filename, problem);
    present(key, controller);
}

void ToasterPresenter::showNewVersionToaster(int type, const QString& message, const QString& url)
{
    // Each call makes a fresh download task and registers the toaster under that task's id.
    const TATaskPtr task = std::make_shared<TADownloadAppTask>();
    auto* controller = new NewVersionAvailableToasterPanelController;
    controller->setTask(task);
    controller->setDownloadURLText(url);
    controller->setType(type);
    controller->setMessage(message);
    present(task->taskID(), controller);
}

void ToasterPresenter::showAlarmToaster(const TATaskPtr& task)
{
    if (!task)
        return;
    const QString key = task->taskID();
    // A toaster already under the task id is only raised again; the factory is asked only for a
    // new one.
    if (SwiftUIToasterPanelController* shown = toaster(key)) {
        showWithoutActivating(shown->window());
        return;
    }
    if (!m_alarmToasterFactory) {
        qCWarning(lcTasks).noquote() << "No alarm toaster can be shown for" << task->description();
        return;
    }
    present(key, m_alarmToasterFactory(task));
}

void ToasterPresenter::showAddressUploadToaster(const TATaskPtr& task)
{
    if (!task)
        return;
    // From another thread the call is re-posted to m_owner and returns; the captured copy of task
    // keeps it alive until then.
    if (!MainQueue::isCurrent()) {
        QMetaObject::invokeMethod(m_owner, [this, task] { showAddressUploadToaster(task); }, Qt::QueuedConnection);
        return;
    }
    const QString key = task->taskID();
    if (SwiftUIToasterPanelController* shown = toaster(key)) {
        showWithoutActivating(shown->window());
        return;
    }
    if (!m_addressUploadToasterFactory) {
        qCWarning(lcTasks).noquote() << "No upload toaster can be shown for task" << key;
        return;
    }
    present(key, m_addressUploadToasterFactory(task));
}

void ToasterPresenter::showCheckinQuestion(const QVariantMap& record)
{
    if (!MainQueue::isCurrent()) {
        // The clean-up that asks runs on whatever thread ended the task; windows live on the main one.
        QMetaObject::invokeMethod(m_owner, [this, record] { showCheckinQuestion(record); }, Qt::QueuedConnection);
        return;
    }
    const QString taskId = record.value(QStringLiteral("TaskId")).toString();
    AskForCheckinViewController* question = nullptr;
    // No break: with several questions for one task, the last in the list is reused.
    for (AskForCheckinViewController* open : listOfAskForCheckinViewController()) {
        if (open->taskId() == taskId)
            question = open;
    }
    if (!question) {
        // A new question is owned by m_owner; its callbacks remove it when it finishes and restack
        // everything when its frame changes size.
        question = new AskForCheckinViewController(m_owner);
        question->setOnFinished([this](AskForCheckinViewController* finished) { removeAskForCheckinViewController(finished); });
        question->setOnFrameResized([this] { reCalculateToasterFrames(); });
        m_checkinQuestions.append(question);
    }
    // The record asked about last says which question it is now.
    question->setTaskDict(record);
    // adjustSize first sizes the window to the new record's content, which applyFrames then reads
    // through the frame geometry.
    question->window()->adjustSize();
    // Placed before it is shown: the window manager maps it where it was asked to.
    reCalculateToasterFrames();
    question->showPanel();
}

void ToasterPresenter::hideCheckinQuestion(const QString& taskId)
{
    if (!MainQueue::isCurrent()) {
        QMetaObject::invokeMethod(m_owner, [this, taskId] { hideCheckinQuestion(taskId); }, Qt::QueuedConnection);
        return;
    }
    // Loops over a copy of the open list, so removing entries inside the loop does not disturb it.
    for (AskForCheckinViewController* open : listOfAskForCheckinViewController()) {
        if (open->taskId() == taskId) {
            // Unanswered: it goes without telling the task anything.
            open->withdraw();
            removeAskForCheckinViewController(open);
        }
    }
}

QList<AskForCheckinViewController*> ToasterPresenter::listOfAskForCheckinViewController() const
{
    QList<AskForCheckinViewController*> open;
    // Questions already deleted leave null QPointers, which are skipped here and so left out of
    // the layout.
    for (const QPointer<AskForCheckinViewController>& question : m_checkinQuestions) {
        if (question)
            open.append(question);
    }
    return open;
}

void ToasterPresenter::removeAskForCheckinViewController(AskForCheckinViewController* controller)
{
    if (!controller)
        return;
    m_checkinQuestions.removeAll(controller);
    // deleteLater because this can run from the question's own finish callback; the frames are
    // then restacked without it.
    controller->deleteLater();
    reCalculateToasterFrames();
}
