#pragma once

#include "TATask.h"

#include <optional>

// The task of an "AddressImport" command of the web client: uploads the user's address book as the
// import batch named by the attribute "TaskBatchId". The task manager shows the upload toaster while
// it runs and ends the task when "TAUploadAddressesCompletedNotification" comes.
class TAAddressImportTask : public TATask {
public:
    TAAddressImportTask();
    explicit TAAddressImportTask(const QString& taskId);
    explicit TAAddressImportTask(const QVariantMap& propertyList);

    // Marks the task as transferring, posts "TAUploadAddressesStartedNotification" and hands the upload
    // to the synchronization manager. Only a task in state `created` starts.
    void start() override;
    // Nothing to cancel or stop: the upload is one request.
    void cancel() override;
    void end() override;

    // The batch id of a "TaskBatchId" text: a signed decimal 64-bit number, else 0.
    static qint64 parseBatchId(const QString& text);

    // Makes the task manager build this task for "AddressImport" commands.
    static void registerFactory();
};
