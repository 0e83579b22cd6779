/*
 * Drives the task manager through the fixture's manager, recording presenter and the default
 * notification center. Each test registers counting tasks and posts named notifications carrying
 * the task as a variant. It then calls settle(), or polls, before checking the task's counters and
 * the presenter's recorded calls. The tests cover registration, toaster updates, ending and
 * cancelling, ends held back while a transfer runs, the new-version toaster, site rename and
 * cancel by site, open documents, the check-in question, and making tasks from commands. In most
 * tests the task's state is set before the notification that reads it is posted.
 */
#include "TADocumentTask.h"
#include "TaskTestSupport.h"

#include "GlobalQueue.h"
#include "NotificationCenter.h"
#include "SerialQueue.h"
#include "TADownloadAppTask.h"
#include "TestSupport.h"

#include <QSemaphore>

#include <gtest/gtest.h>

namespace {

class TaskManager : public TaskEngineTest {
protected:
    // Builds a counting task whose URL is the given string, so tests can tie tasks to one site or
    // another.
    std::shared_ptr<CountingTask> makeTask(const QString& url = "https://crm.example.test/crm?Module=Test")
    {
        auto task = std::make_shared<CountingTask>();
        task->setTaskURL(QUrl(url));
        return task;
    }

    void post(const char* name, const TATaskPtr& task, const QVariantMap& userInfo = {})
    {
        // A null task posts an invalid QVariant, so the handlers can be tested on notifications
        // that carry no task.
        NotificationCenter::defaultCenter().post(name, task ? task->toVariant() : QVariant(), userInfo);
    }
};

TEST_F(TaskManager, RegisteringStartsOnTheTaskQueueOncePerRegistration)
{
    const auto task = makeTask();
    m_manager->registerTask(task);
    // The same task is registered twice: tasks() holds it once, yet starts reaches 2, so each
    // registration starts it again.
    m_manager->registerTask(task);
    // Starts run on the task queue, so the counters are read only after settle() has drained it.
    settle();
    EXPECT_EQ(task->starts, 2);
    EXPECT_EQ(m_manager->tasks(), QList<TATaskPtr> { task });
    EXPECT_EQ(m_manager->findExistingTaskForTaskId(task->taskID()), task);
    EXPECT_FALSE(m_manager->findExistingTaskForTaskId("nothing"));

    // A document being uploaded is left alone.
    const auto uploading = makeTask();
    // Type 1 is the type that taskForURL gives document commands, as a later test checks.
    uploading->setType(1);
    uploading->setState(TaTaskStatus::uploading);
    m_manager->registerTask(uploading);
    settle();
    EXPECT_FALSE(m_manager->isRegistered(uploading));
    EXPECT_EQ(uploading->starts, 0);
}

TEST_F(TaskManager, TaskNotificationsReachTheToasters)
{
    const auto task = makeTask();
    task->name = "Offer.docx";
    const QString id = task->taskID();
    m_manager->registerTask(task);

    post("TATaskStartedNotification", task);
    task->setState(TaTaskStatus::downloading);
    post("TATaskChangedStateNotification", task);
    // This notification carries no task; the toaster key comes only from the TaskId entry of
    // userInfo, and the key check below covers this call too.
    post("TATaskChangedProgressStateNotification", nullptr, { { "ProgressPercent", 42 }, { "TaskId", id } });
    task->setState(TaTaskStatus::editing);
    post("TATaskChangedStateNotification", task);
    // With the name cleared, the expected description is the literal N/A.
    task->name.clear();
    task->setState(TaTaskStatus::uploading);
    post("TATaskChangedStateNotification", task);
    task->setState(TaTaskStatus::resumed);
    post("TATaskChangedStateNotification", task);
    settle();

    QStringList seen;
    for (const auto& call : m_presenter->calls())
        seen.append(call.what + ":" + call.text + (call.number ? ":" + QString::number(call.number) : QString()));
    EXPECT_EQ(seen, (QStringList { "showProgressToaster:", "setToasterDescription:Offer.docx",
                                   "setToasterProgress::42", "hideToaster:", "showProgressToaster:",
                                   "setToasterDescription:N/A" }));
    // Every recorded call is keyed by the task id.
    for (const auto& call : m_presenter->calls())
        EXPECT_EQ(call.key, id) << call.what.toStdString();
}

TEST_F(TaskManager, CancellingARegisteredTaskEndsIt)
{
    const auto task = makeTask();
    m_manager->registerTask(task);
    // Editing is a state in which an end goes through at once, unlike the downloading case tested
    // below.
    task->setState(TaTaskStatus::editing);
    post("TATaskCancelledNotification", task);
    settle();
    EXPECT_FALSE(m_manager->isRegistered(task));
    EXPECT_EQ(task->ends, 1);
    // EXPECT_GE allows more than one hide for the same task.
    EXPECT_GE(m_presenter->count("hideToaster", task->taskID()), 1);
}

TEST_F(TaskManager, AnEndOfAnUnknownTaskOnlyClosesItsToaster)
{
    const auto stranger = makeTask();
    post("TATaskEndedNotification", stranger);
    post("TATaskCancelledNotification", stranger);
    post("TATaskEndedNotification", nullptr);
    settle();
    EXPECT_EQ(stranger->ends, 0);
    // Three posts but two hides: the end with a null task has no key, and the stranger is never
    // ended because it was never registered.
    EXPECT_EQ(m_presenter->count("hideToaster", stranger->taskID()), 2);
}

TEST_F(TaskManager, AnEndDuringATransferWaitsUntilTheTransferIsOver)
{
    const auto task = makeTask();
    m_manager->registerTask(task);
    task->setState(TaTaskStatus::downloading);
    // An end during a download leaves the task registered and not ended.
    post("TATaskEndedNotification", task);
    settle();
    EXPECT_TRUE(m_manager->isRegistered(task));
    EXPECT_EQ(task->ends, 0);

    task->setState(TaTaskStatus::editing);
    // No further notification is posted: the state change alone lets the held-back end go through,
    // so the test polls instead of settling.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !m_manager->isRegistered(task); }));
    EXPECT_EQ(task->ends, 1);
}

TEST_F(TaskManager, AnEndPostedFromAPoolThreadIsStillRetried)
{
    const auto task = makeTask();
    m_manager->registerTask(task);
    task->setState(TaTaskStatus::uploading);
    std::atomic<bool> posted { false };
    // The end is posted from a GlobalQueue thread rather than the main thread; the task is
    // captured by value, so the lambda holds its own reference.
    GlobalQueue::async([&, task] {
        post("TATaskEndedNotification", task);
        posted = true;
    });
    // ASSERT, so that nothing below runs before the post has returned.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return posted.load(); }));
    EXPECT_TRUE(m_manager->isRegistered(task));
    task->setState(TaTaskStatus::editing);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !m_manager->isRegistered(task); }));
}

TEST_F(TaskManager, TheNewVersionToasterComesOncePerRun)
{
    const QVariantMap info { { "Type", 2 }, { "Message", "Version 14 is out" }, { "Url", "https://crm.example.test/download" } };
    NotificationCenter::defaultCenter().post("TANewVersionNotification", QVariant(), info);
    // Posted twice, but only one showNewVersionToaster call is recorded: Type becomes its number,
    // Message its text and Url its key.
    NotificationCenter::defaultCenter().post("TANewVersionNotification", QVariant(), info);
    settle();
    const auto calls = m_presenter->calls("showNewVersionToaster");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].number, 2);
    EXPECT_EQ(calls[0].text, "Version 14 is out");
    EXPECT_EQ(calls[0].key, "https://crm.example.test/download");
}

TEST_F(TaskManager, AddressImportsShowTheirToasterAndEndWhenComplete)
{
    const auto task = makeTask();
    m_manager->registerTask(task);
    post("TAUploadAddressesStartedNotification", task);
    settle();
    EXPECT_EQ(m_presenter->count("showAddressUploadToaster", task->taskID()), 1);
    post("TAUploadAddressesCompletedNotification", task);
    settle();
    EXPECT_FALSE(m_manager->isRegistered(task));
    EXPECT_EQ(task->ends, 1);
    EXPECT_FALSE(m_presenter->isToasterShown(task->taskID()));
}

TEST_F(TaskManager, SiteOperationsTouchOnlyThatSitesTasks)
{
    // Only this task shares scheme, host and port with the old site; its path and query must come
    // through the rename unchanged.
    const auto ours = makeTask("https://crm.example.test:8443/crm/Services/RodoRod2.svc?Module=VlDwa&DocumentId=4");
    const auto other = makeTask("https://other.example.test/crm?Module=VlDwa");
    m_manager->registerTask(ours);
    m_manager->registerTask(other);
    settle();

    // The map gives the new Sitename and the second argument the old one; the matching task's URL
    // gets the new scheme, host and port, and its sitename follows.
    m_manager->updateSitename({ { "Sitename", "https://renamed.example.test:443/crm" } },
                              "https://crm.example.test:8443/crm");
    EXPECT_EQ(ours->taskURL().toString(),
              "https://renamed.example.test:443/crm/Services/RodoRod2.svc?Module=VlDwa&DocumentId=4");
    EXPECT_EQ(ours->sitename(), "https://renamed.example.test:443/crm") << "the task names the renamed site";
    EXPECT_EQ(other->taskURL().toString(), "https://other.example.test/crm?Module=VlDwa");

    // Cancelling by the new name only reaches the task if the rename took; CountingTask::cancel
    // posts the cancelled notification, which removes the task from the registry.
    m_manager->cancelTasksForSitename("https://renamed.example.test:443/crm");
    settle();
    EXPECT_EQ(ours->cancels, 1);
    EXPECT_EQ(other->cancels, 0);
    EXPECT_EQ(m_manager->tasks(), QList<TATaskPtr> { other });
}

TEST_F(TaskManager, OpenDocumentsAreTheEditedAndResumedDocuments)
{
    EXPECT_TRUE(m_manager->openDocuments().isEmpty());
    QList<std::shared_ptr<CountingTask>> all;
    // Three documents in editing, downloading and resumed; only the first and third count as open,
    // in registration order.
    for (const TaTaskStatus state : { TaTaskStatus::editing, TaTaskStatus::downloading, TaTaskStatus::resumed }) {
        auto document = makeTask();
        document->setType(1);
        document->setState(state);
        m_manager->registerTask(document);
        all.append(document);
    }
    // This task keeps the default type, so although it is editing it is not a document and is not
    // listed.
    auto alarm = makeTask();
    alarm->setState(TaTaskStatus::editing);
    m_manager->registerTask(alarm);
    EXPECT_EQ(m_manager->openDocuments(), (QList<TATaskPtr> { all[0], all[2] }));
}

TEST_F(TaskManager, AskingBeforeCheckInFollowsTheSite)
{
    m_store->updateSite({ { "Sitename", "https://crm.example.test:443/" },
                          { "ServiceURL", "https://crm.example.test/Services/RodoRod2.svc" },
                          { "AskForCheckin", true } });
    // AskForCheckin is set on this site: a task at its service URL is asked, a task on another
    // host is not, and neither is a download-app task.
    EXPECT_TRUE(m_manager->shouldAskToCheckIn(makeTask("https://crm.example.test/Services/RodoRod2.svc")));
    EXPECT_FALSE(m_manager->shouldAskToCheckIn(makeTask("https://other.example.test/")));
    EXPECT_FALSE(m_manager->shouldAskToCheckIn(std::make_shared<TADownloadAppTask>()));
}

TEST_F(TaskManager, CommandsOfOtherModulesMakeNoTask)
{
    // Every module here, the empty one included, gives a null task, and none is registered along
    // the way.
    for (const char* module : { "AddressImport", "Unknown", "" })
        EXPECT_FALSE(TATaskManager::taskForURL(QUrl("https://crm.example.test/?Module=x"), { { "Module", module } }))
            << module;
    EXPECT_TRUE(m_manager->tasks().isEmpty());
}

TEST_F(TaskManager, ADocumentCommandMakesOrReusesTheTaskOfItsURL)
{
    // The URL carries a Ticket parameter, which must not be kept in the task URL.
    const QUrl url("https://crm.example.test/Services/RodoRod2.svc?Module=VlDwa&DocumentId=42&Ticket=secret");
    const TATaskPtr task = TATaskManager::taskForURL(url, { { "Module", "VlDwa" }, { "DocumentId", "42" } });
    ASSERT_TRUE(std::dynamic_pointer_cast<TADocumentTask>(task));
    EXPECT_EQ(task->type(), 1);
    EXPECT_FALSE(task->taskURL().toString().contains("secret"));
    // Before registration a second call builds a different task, so reuse comes from the registry.
    EXPECT_FALSE(TATaskManager::taskForURL(url, { { "Module", "VlDwa" } }) == task) << "not registered yet";

    // Registered (the task queue held, so that its start, which ends it without a site, waits), the
    // same URL finds it again and gives it the new command's attributes.
    auto hold = std::make_shared<QSemaphore>();
    // Blocks the task queue on a semaphore shared with the lambda, so the registered task's start
    // cannot run until it is released.
    m_manager->taskQueue().async([hold] { hold->acquire(); });
    m_manager->registerTask(task);
    // The reused task takes the new command's attributes, so DocumentId becomes 43.
    const TATaskPtr again = TATaskManager::taskForURL(url, { { "Module", "VlDwa" }, { "DocumentId", "43" } });
    EXPECT_EQ(again, task);
    EXPECT_EQ(task->objectForKey("DocumentId"), "43");
    // Released and settled, so that no blocked job is left when the fixture replaces the manager.
    hold->release();
    settle();
}

} // namespace
