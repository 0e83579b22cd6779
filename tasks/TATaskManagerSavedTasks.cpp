// The task manager's saved tasks: reinstatement at start-up and clean-up at the end of a task.
#include "TATaskManager.h"

#include "AlertPresenter.h"
#include "PropertyList.h"
#include "RecordValues.h"
#include "RuzeDerConfigurationManager.h"
#include "SerialQueue.h"
#include "TAAlarmTask.h"
#include "TADocumentTask.h"
#include "TaskPresenter.h"
#include "TaskFolders.h"
#include "TasksLog.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

// Keeps a task record that cannot be used in its folder under another name, so that later starts
// leave it alone, and tells the user where the folder (with a document's copy and any edits not yet
// sent) and the record are. Nothing in the folder is removed. A locked document's folder is
// read-only: its owner write bit is lifted for the rename only.
void setRecordAside(const QString& recordPath)
{
    const QString folder = QFileInfo(recordPath).absolutePath();
    // The owner's, group's and others' bits as they stand; Qt's "User" flags say what this process may
    // do (everything, run as root) and would set the owner's bits when written back.
    const QFileDevice::Permissions mode = QFile::permissions(folder)
        & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    const bool lift = !mode.testFlag(QFileDevice::WriteOwner);
    if (lift)
        QFile::setPermissions(folder, mode | QFileDevice::WriteOwner);
    const std::optional<QString> aside = PropertyList::setAside(recordPath);
    if (lift)
        QFile::setPermissions(folder, mode);
    if (aside)
        qCWarning(lcTasks).noquote() << "The task record that cannot be used was kept as" << *aside;
    else
        qCWarning(lcTasks).noquote() << "The task record that cannot be used could not be renamed:" << recordPath;
    AlertPresenter::instance().showAlert(qtTrId("TASK_RECORD_SET_ASIDE").arg(folder, aside.value_or(recordPath)));
}

bool isDocumentRecord(const QVariantMap& record)
{
    const QVariant type = record.value(QStringLiteral("Type"));
    return RecordValues::isNumber(type) && type.toLongLong() == TADocumentTask::kType;
}

} // namespace

void TATaskManager::reinstateSerializedTasks()
{
    const QString supportPath = applicationSupportPath();
    TaskFolders::removeLeftovers(supportPath);
    for (const QString& name : TaskFolders::taskFolderNames(supportPath)) {
        const QString recordPath = QStringLiteral("%1/%2/task.plist").arg(supportPath, name);
        const QFileInfo recordInfo(recordPath);
        if (!recordInfo.isFile() || recordInfo.isSymLink())
            continue;
        Error error;
        const std::optional<QVariant> record = PropertyList::read(recordPath, &error);
        if (!record || record->typeId() != QMetaType::QVariantMap) {
            qCWarning(lcTasks).noquote() << "Got error when deserializing propertyList data: "
                    + (record ? QStringLiteral("not a dictionary") : error.toString());
            setRecordAside(recordPath);
            continue;
        }
        // A record that names another folder would make clean-up act on that folder.
        const QVariantMap dictionary = record->toMap();
        const bool ownFolder = dictionary.value(QStringLiteral("TaskId")) == QVariant(name);
        const TATaskPtr task = ownFolder ? taskForPropertyList(dictionary) : TATaskPtr();
        // A document's record that reads but cannot be used (its file name refused or missing, its
        // identity incomplete or another folder's) names no copy this program may touch: the copy and
        // its unsent edits stay, as for a record that cannot be read.
        if (isDocumentRecord(dictionary)) {
            const auto document = std::dynamic_pointer_cast<TADocumentTask>(task);
            if (!document || document->taskID() != name || !document->isRecordValid() || document->filename().isEmpty()) {
                qCWarning(lcTasks).noquote() << "Not taking up the document of " + recordPath + ": its record cannot be used";
                setRecordAside(recordPath);
                continue;
            }
        }
        if (!task || task->taskID() != name)
            continue;
        // A site renamed before its tasks were read (by the first ticket check, or a merge of its
        // spellings) is followed before the task talks to it.
        const QString sitename = task->sitename();
        const QString current = sitename.isEmpty()
            ? sitename : RuzeDerConfigurationManager::sharedConfigurationManager().currentSitename(sitename);
        if (current != sitename)
            moveTaskToSite(task, sitename, current);
        checkStateOfResumedTask(task);
        // Saved alarms never survive a restart: the sites' alarms are polled afresh.
        if (std::dynamic_pointer_cast<TAAlarmTask>(task))
            cleanUpTask(task);
    }
}

TATaskPtr TATaskManager::taskForPropertyList(const QVariantMap& record)
{
    const QVariant type = record.value(QStringLiteral("Type"));
    if (RecordValues::isNumber(type) && type.toLongLong() == TAAlarmTask::kType)
        return TAAlarmTask::withPropertyList(record);
    if (isDocumentRecord(record))
        return std::make_shared<TADocumentTask>(record);
    // Any other record stays on disk.
    return {};
}

bool TATaskManager::checkStateOfResumedTask(const TATaskPtr& task)
{
    const auto document = std::dynamic_pointer_cast<TADocumentTask>(task);
    if (!document)
        return false;
    const QString path = document->filePath();
    // Such a record is set aside by the start, never cleaned up: that would remove the copy.
    if (!document->isRecordValid() || path.isEmpty())
        return false;
    if (!QFileInfo(path).isFile()) {
        // Nothing left to edit: the task ends without giving anything back (the server keeps the
        // last version it received, checked out).
        document->copyGone();
        cleanUpTask(task);
        return false;
    }
    {
        QMutexLocker lock(&m_tasksMutex);
        if (!m_tasks.contains(task))
            m_tasks.append(task);
    }
    // An end decided before the stop is completed, and nothing is asked again. Otherwise unsent edits
    // are always offered, whatever runs: the user decides whether they go to the server, are edited
    // further or are dropped. Any other copy is watched as the record left it: what was seen of its
    // editor decides, by the rules of a running task; nothing is removed at the start by a rule of its
    // own.
    if (document->endDecided())
        m_taskQueue->async([document] { document->completeDecidedEnd(); });
    else if (document->hasUnsentEdits())
        onMain([task] { TaskPresenter::instance()->showResumeToaster(task); });
    else
        m_taskQueue->async([document] { document->watchFromRecord(); });
    return true;
}

bool TATaskManager::validateTask(const TATaskPtr& task)
{
    if (!task)
        return false;
    const QString folder = applicationSupportPath() + u'/' + task->taskID();
    if (!QFileInfo(folder).isDir())
        return false;
    const auto document = std::dynamic_pointer_cast<TADocumentTask>(task);
    if (document && task->state() != TaTaskStatus::pending) {
        const QString path = document->filePath();
        return !path.isEmpty() && QFileInfo(path).isFile();
    }
    return true;
}

void TATaskManager::resumeTask(const TATaskPtr& task)
{
    m_taskQueue->async([this, task] {
        if (!validateTask(task))
            return;
        {
            QMutexLocker lock(&m_tasksMutex);
            if (!m_tasks.contains(task))
                m_tasks.append(task);
        }
        if (const auto document = std::dynamic_pointer_cast<TADocumentTask>(task)) {
            if (document->isLocked())
                document->armLockedCopyCheck();
            // An editor that still has the copy open (its launch lives, it holds the copy) is watched
            // as it is: opening the copy again would start another editor.
            if (!document->windowForDocumentTaskIsOpen())
                document->openDocument();
        }
        task->start();
    });
}

bool TATaskManager::cleanUpTask(const TATaskPtr& task)
{
    if (!task)
        return false;
    const QString id = task->taskID();
    if (id.isEmpty())
        return false;
    VLOG(lcTasks).noquote() << QStringLiteral("******** Cleaning up task: %1 *********").arg(id);
    const QString path = task->taskPath();
    if (QFileInfo::exists(path) && !task->readyToEnd()) {
        qCWarning(lcTasks).noquote() << "Task " + id + " is not ready to end: it stays with its folder";
        return false;
    }
    task->beginEnding();
    if (QFileInfo::exists(path)) {
        task->giveBackDocument();
        if (!task->keepsTaskFolder()) {
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
                QString reason;
                if (TaskFolders::removeTaskFolder(applicationSupportPath(), id, &reason)) {
                    VLOG(lcTasks).noquote() << "Removing task at path: " + path;
                } else {
                    qCWarning(lcTasks).noquote() << "Removing task failed: " + reason;
                }
            } else {
                VLOG(lcTasks).noquote() << "Task already removed. taskId: " + id;
            }
        }
    }
    task->end();
    VLOG(lcTasks).noquote() << QStringLiteral("------------ Cleaning ended for task: %1 ---------").arg(id);
    return true;
}
