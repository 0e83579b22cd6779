/*
 * A task that, once started, reads its batch id, looks up its site and hands itself to the
 * synchronization manager for the address upload. When the site or the manager is missing, it
 * posts the completed notification at once so the task ends.
 */
#include "TAAddressImportTask.h"

#include "NotificationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "SyncLog.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"
#include "TaskNotifications.h"

TAAddressImportTask::TAAddressImportTask() = default;

TAAddressImportTask::TAAddressImportTask(const QString& taskId)
    : TATask(taskId)
{
}

TAAddressImportTask::TAAddressImportTask(const QVariantMap& propertyList)
    : TATask(propertyList)
{
}

qint64 TAAddressImportTask::parseBatchId(const QString& text)
{
    qsizetype digits = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        digits = 1;
    // A lone sign or an empty text gives 0.
    if (digits == text.size())
        return 0;
    // Only ASCII digits may follow the optional sign, so " 12" or "1.5" gives 0.
    for (qsizetype i = digits; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return 0;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // A number outside the 64-bit range fails the conversion and gives 0.
    return ok ? value : 0;
}

void TAAddressImportTask::start()
{
    // Any later call does nothing once the state has left `created`.
    if (state() != TaTaskStatus::created)
        return;
    setState(TaTaskStatus::downloading);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(TaskNotifications::kUploadAddressesStarted), toVariant());
    const qint64 batchId = parseBatchId(objectForKey(QStringLiteral("TaskBatchId")).toString());
    const QVariantMap site = RuzeDerConfigurationManager::sharedConfigurationManager().siteWithName(sitename());
    TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();
    if (site.isEmpty() || !manager) {
        // Nothing to upload to: end the task, so its toaster does not stay up.
        qCWarning(lcSync).noquote() << "Address import" << taskID() << "ended without upload:"
                                    << (site.isEmpty() ? "its site is not configured" : "synchronization is not running");
        NotificationCenter::defaultCenter().post(QString::fromLatin1(TaskNotifications::kUploadAddressesCompleted), toVariant());
        return;
    }
    // The task must already be owned by a shared_ptr, as the factory's make_shared makes it; that
    // pointer keeps it alive for the manager.
    manager->uploadAddressbookPersonsForSite(site, std::static_pointer_cast<TATask>(shared_from_this()), batchId);
}

void TAAddressImportTask::cancel()
{
}

void TAAddressImportTask::end()
{
}

void TAAddressImportTask::registerFactory()
{
    TATaskManager::setAddressImportTaskFactory([] { return std::make_shared<TAAddressImportTask>(); });
}
