#include "TasksUIViewModel.h"

#include "FileUtility.h"
#include "TADocumentTask.h"
#include "GlobalQueue.h"
#include "NotificationCenter.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "TAAlarmTask.h"
#include "TATaskManager.h"
#include "TaskNotifications.h"
#include "TasksLog.h"

#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QStringDecoder>

namespace {

const QString kCompanyName = QStringLiteral("CompanyName");

bool isAlarmTask(const TATaskPtr& task)
{
    return std::dynamic_pointer_cast<TAAlarmTask>(task) != nullptr;
}

int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

} // namespace

// The sites whose organisation is being asked for; shared with the background requests, which may
// outlive the model.
struct TasksUIViewModel::CompanyNames {
    QMutex mutex;
    QSet<QString> sitesInFlight;
};

TasksUIViewModel::TasksUIViewModel(QObject* parent)
    : QObject(parent)
    , m_companyNames(std::make_shared<CompanyNames>())
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const char* name : {TaskNotifications::kTaskCancelled, TaskNotifications::kTaskChangedState,
                             TaskNotifications::kTaskEnded}) {
        center.addObserver(this, QString::fromLatin1(name), [this](const Notification&) {
            // Delivered on the posting thread, often the task queue; the rows live on the main thread.
            QMetaObject::invokeMethod(this, [this] { updateTaskList(); }, Qt::QueuedConnection);
        });
    }
}

TasksUIViewModel::~TasksUIViewModel()
{
    NotificationCenter::defaultCenter().removeObservers(this);
}

QList<TATaskPtr> TasksUIViewModel::rowTasks(const QList<TATaskPtr>& registered)
{
    QList<TATaskPtr> rows;
    QStringList sites;
    QHash<QString, TATaskPtr> lastAlarmOfSite;
    for (const TATaskPtr& task : registered) {
        if (!task)
            continue;
        const QVariant site = task->objectForKey(QStringLiteral("Sitename"));
        if (isAlarmTask(task) && site.typeId() == QMetaType::QString) {
            const QString name = site.toString();
            if (!lastAlarmOfSite.contains(name))
                sites.append(name);
            lastAlarmOfSite.insert(name, task);
            continue;
        }
        rows.append(task);
    }
    for (const QString& site : std::as_const(sites))
        rows.append(lastAlarmOfSite.value(site));
    return rows;
}

void TasksUIViewModel::updateTaskList()
{
    const QList<TATaskPtr> tasks = rowTasks(TATaskManager::sharedTaskManager().tasks());
    QList<TasksUIItem> rows;
    rows.reserve(tasks.size());
    for (const TATaskPtr& task : tasks) {
        if (!task->objectForKey(kCompanyName).isValid())
            fillCompanyName(task);
        rows.append(TasksUIItem::fromTask(task));
    }
    m_tasks = rows;
    emit tasksChanged();
}

std::optional<QString> TasksUIViewModel::removingPercentEncoding(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != '%') {
            bytes.append(utf8.at(i));
            continue;
        }
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexValue(QLatin1Char(utf8.at(i + 1)));
        const int low = hexValue(QLatin1Char(utf8.at(i + 2)));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

void TasksUIViewModel::fillCompanyName(const TATaskPtr& task)
{
    const QString sitename = RuzeDerConfigurationManager::siteNameForURL(task->taskURL());
    if (sitename.isEmpty())
        return;
    {
        QMutexLocker lock(&m_companyNames->mutex);
        // A request for this site is running: the tasks it finds lacking the name get it too.
        if (m_companyNames->sitesInFlight.contains(sitename))
            return;
        m_companyNames->sitesInFlight.insert(sitename);
    }
    // The ticket check and GetSystemInfo are synchronous server calls: never on the main thread.
    GlobalQueue::async([state = m_companyNames, sitename, model = QPointer<TasksUIViewModel>(this)] {
        const std::optional<QVariantMap> info =
            RuzeDerCommunicationCenter::sharedCommunicationCenter().getSystemInfoForSite(sitename);
        std::optional<QString> company;
        if (info && info->value(kCompanyName).typeId() == QMetaType::QString)
            company = removingPercentEncoding(info->value(kCompanyName).toString());
        if (company) {
            auto& store = RuzeDerConfigurationManager::sharedConfigurationManager();
            // The record as it is now: only a still-missing name is written.
            QVariantMap site = store.siteWithName(sitename);
            if (!site.isEmpty() && !site.contains(kCompanyName)) {
                site.insert(kCompanyName, *company);
                store.updateSite(site);
            }
            for (const TATaskPtr& task : TATaskManager::sharedTaskManager().tasks()) {
                if (task->objectForKey(kCompanyName).isValid()
                    || RuzeDerConfigurationManager::siteNameForURL(task->taskURL()) != sitename)
                    continue;
                QVariantMap attributes = task->attributes();
                attributes.insert(kCompanyName, *company);
                task->setAttributes(attributes);
                task->serializeTask();
            }
        }
        {
            QMutexLocker lock(&state->mutex);
            state->sitesInFlight.remove(sitename);
        }
        // Only a found name rebuilds: a failing site would otherwise be asked again and again.
        if (company && model)
            QMetaObject::invokeMethod(model, [model] {
                if (model)
                    model->updateTaskList();
            }, Qt::QueuedConnection);
    });
}

void TasksUIViewModel::remove(const QSet<QString>& ids)
{
    const QList<TasksUIItem> rows = m_tasks;
    // Two rows may share a task URL; each task is ended once.
    QSet<const TATask*> cancelled;
    const auto cancel = [&cancelled](const TATaskPtr& task) {
        if (cancelled.contains(task.get()))
            return;
        cancelled.insert(task.get());
        // A deleted alarm is ended as "Dismiss" ends it: remembered, so that the next poll, wake-up
        // or start does not bring it back while the server reports it unchanged.
        if (const auto alarm = std::dynamic_pointer_cast<TAAlarmTask>(task))
            TATaskManager::sharedTaskManager().alarmEndedByUser(alarm);
        else if (const auto document = std::dynamic_pointer_cast<TADocumentTask>(task))
            document->userAct(TADocumentTask::UserAct::RemoveRow);
        else
            task->cancel();
    };
    for (const TasksUIItem& row : rows) {
        if (!ids.contains(row.id) || !row.rawTask)
            continue;
        if (!row.isAlarm) {
            cancel(row.rawTask);
            continue;
        }
        // The site's poll stays: it is what brings an alarm the CRM moves or adds later.
        const QUrl url = row.rawTask->taskURL();
        for (const TasksUIItem& other : rows) {
            if (other.isAlarm && other.rawTask && other.rawTask->taskURL() == url)
                cancel(other.rawTask);
        }
    }
    updateTaskList();
}

void TasksUIViewModel::openTask(const TasksUIItem& item)
{
    const TATaskPtr& task = item.rawTask;
    if (!task || task->type() != TADocumentTask::kType || task->filename().isEmpty())
        return;
    const QString path = task->taskPath() + QLatin1Char('/') + task->filename();
    if (!QFileInfo::exists(path))
        return;
    // Through the task, so that the process started for the copy counts as its editor and a question
    // up goes.
    if (const auto document = std::dynamic_pointer_cast<TADocumentTask>(task))
        document->userAct(TADocumentTask::UserAct::OpenAgain);
    else
        FileUtility::shared().openFile(path);
}

void TasksUIViewModel::finishDocument(const TasksUIItem& item)
{
    if (const auto document = std::dynamic_pointer_cast<TADocumentTask>(item.rawTask))
        document->userAct(TADocumentTask::UserAct::DoneEditing);
}

void TasksUIViewModel::activateTask(const TasksUIItem& item)
{
    if (item.isAlarm) {
        TATaskManager::sharedTaskManager().fireAlarmTask(item.rawTask);
        return;
    }
    openTask(item);
}
