// The tasks window's model: rows from the task manager's registry, organisation names from the
// loopback CRM server, rebuilds on task notifications and the row actions.
#include "TaskServerTestSupport.h"

#include "FileUtility.h"
#include "TADocumentTask.h"
#include "TasksUIViewModel.h"
#include "Workspace.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Builds an alarm task from an appointment dictionary holding only the text and a fixed alarm
// time. The URL defaults to empty, so such an alarm has no task URL unless a test passes one.
std::shared_ptr<TAAlarmTask> alarmTask(const QString& sitename, const QString& text, const QUrl& url = {})
{
    // Far ahead of the test clock: a registered alarm waits instead of ending at once.
    const QDateTime time(QDate(2030, 1, 1), QTime(9, 0), Qt::UTC);
    auto task = TAAlarmTask::withAlarmDictionary(QVariantMap{{"AppointmentText", text}, {"AlarmTime", time}});
    if (!sitename.isNull())
        task->setAttributes({{"Sitename", sitename}});
    task->setTaskURL(url);
    return task;
}

// A CountingTask with the given name and URL, which also counts its cancels for the removal test.
// The URL is what later becomes the row's id: a document row is identified by its task URL.
std::shared_ptr<CountingTask> documentTask(const QString& name, const QUrl& url)
{
    auto task = std::make_shared<CountingTask>();
    task->setType(1);
    task->name = name;
    task->setTaskURL(url);
    return task;
}

// Trace of rowTasks for the input a1, d1, b1, a2, unnamed, b2, a3, d2. Tasks that are not site
// alarms keep their input order: d1, unnamed, d2. The unnamed alarm stays among them because it
// has no Sitename. Then each site gets one row, holding its last alarm in the input: a3 for A and
// b2 for B. Sites follow the order in which they first appear.
TEST(TasksUIRows, AlarmsTakeOneRowPerSiteAfterTheOtherTasks)
{
    const auto d1 = documentTask("a.docx", QUrl("https://crm/d1"));
    const auto a1 = alarmTask("A", "a1"), a2 = alarmTask("A", "a2"), a3 = alarmTask("A", "a3");
    const auto b1 = alarmTask("B", "b1"), b2 = alarmTask("B", "b2");
    const auto unnamed = alarmTask(QString(), "n");
    const auto d2 = documentTask("b.docx", QUrl("https://crm/d2"));
    const QList<TATaskPtr> rows = TasksUIViewModel::rowTasks({a1, d1, b1, a2, unnamed, b2, a3, d2});
    EXPECT_EQ(rows, (QList<TATaskPtr>{d1, unnamed, d2, a3, b2}));
}

// A decoded string comes back only when every % is followed by two hex digits and the bytes form
// UTF-8. "100%" ends after the %, "%ZZ" is not hex, and a lone 0xFF byte is never valid UTF-8, so
// each of these gives nullopt.
TEST(TasksUIRows, PercentEncodingIsRemovedOnlyWhenWellFormed)
{
    EXPECT_EQ(TasksUIViewModel::removingPercentEncoding("Caf%C3%A9 AG"), QString::fromUtf8("Café AG"));
    EXPECT_EQ(TasksUIViewModel::removingPercentEncoding("100%"), std::nullopt);
    EXPECT_EQ(TasksUIViewModel::removingPercentEncoding("%ZZ"), std::nullopt);
    EXPECT_EQ(TasksUIViewModel::removingPercentEncoding("%FF"), std::nullopt);
}

// A document task that the manager may register without it starting a download.
class IdleDocumentTask : public TADocumentTask {
public:
    using TADocumentTask::TADocumentTask;
    // An empty start() keeps a registered task in the state the case set, because no download runs
    // to change it.
    void start() override {}
};

class TasksUIDocumentRows : public TaskEngineTest {};

TEST_F(TasksUIDocumentRows, NameTheDocumentInEveryState)
{
    // The task is rebuilt from this dictionary as on reload. The dictionary carries the filename,
    // the task URL and CompanyName, so no organisation-name request is needed for it.
    const QVariantMap saved{{"TaskId", "0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B"}, {"State", qint64(3)}, {"Type", qint64(1)},
                            {"CreatedDate", QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC)}, {"Filename", "Offer.docx"},
                            {"TaskURL", "https://crm.example/Services/RodoRod2.svc?Module=VlDwa&DocumentId=42"},
                            {"Attributes", QVariantMap{{"Module", "VlDwa"}, {"DocumentId", "42"}, {"CompanyName", "Acme"}}}};
    // Expected description: the translated state text, " - ", then the filename. When no filename
    // is known, "Document " plus the DocumentId is used instead, as the first case shows.
    const auto label = [](const char* id, const QString& name) { return qtTrId(id) + " - " + name; };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<IdleDocumentTask>()> make;
        QString expected;
    };
    const Case cases[] = {
        {"downloading, name not known yet",
         [] {
             auto task = std::make_shared<IdleDocumentTask>();
             task->setAttributes({{"DocumentId", "43"}, {"CompanyName", "Acme"}});
             task->setState(TaTaskStatus::downloading);
             return task;
         },
         label("DOCUMENTTASK_DOWNLOADING", "Document 43")},
        {"downloading, named",
         [] {
             auto task = std::make_shared<IdleDocumentTask>();
             task->setFilename("Offer.docx");
             task->setAttributes({{"CompanyName", "Acme"}});
             task->setState(TaTaskStatus::downloading);
             return task;
         },
         label("DOCUMENTTASK_DOWNLOADING", "Offer.docx")},
        {"reloaded with unsent edits, waiting for the user", [&] { return std::make_shared<IdleDocumentTask>(saved); },
         label("DOCUMENTTASK_NOT_UPLOADED", "Offer.docx")},
        {"reloaded and watched again",
         [&] {
             auto task = std::make_shared<IdleDocumentTask>(saved);
             task->startMonitoring();
             return task;
         },
         label("DOCUMENTTASK_EDITING", "Offer.docx")},
    };
    // Each case registers one task and builds a fresh model, so the model holds exactly one row.
    // Afterwards the case stops monitoring, ends the task and settles, so the next case's model
    // sees only its own task.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = c.make();
        m_manager->registerTask(task);
        TasksUIViewModel model;
        model.updateTaskList();
        ASSERT_EQ(model.tasks().size(), 1);
        EXPECT_EQ(model.tasks().first().description, c.expected);
        task->stopMonitoring();
        m_manager->endTask(task);
        settle();
    }
}

// On top of TaskServerTest's loopback server, manager and store, the workspace opener is swapped
// for a recorder. Activating a row then only records the URL it would open.
class TasksUIModel : public TaskServerTest {
protected:
    void SetUp() override
    {
        TaskServerTest::SetUp();
        // setOpener returns the opener it replaces; TearDown puts it back. The recorder reports
        // success, and the URLs it collects are read through opened() under the same mutex.
        m_previousOpener = Workspace::setOpener([this](const QUrl& url) {
            QMutexLocker lock(&m_openedMutex);
            m_opened.append(url);
            return true;
        });
    }
    void TearDown() override
    {
        // Organisation-name requests still running use the server and the center.
        QThreadPool::globalInstance()->waitForDone();
        Workspace::setOpener(m_previousOpener);
        TaskServerTest::TearDown();
    }

    // Settling after all registrations lets the manager finish handling them before a test builds
    // its model.
    void registerTasks(const QList<TATaskPtr>& tasks)
    {
        for (const TATaskPtr& task : tasks)
            manager->registerTask(task);
        settle();
    }

    QList<QUrl> opened() const
    {
        QMutexLocker lock(&m_openedMutex);
        return m_opened;
    }

    // Task URLs built here point at the loopback site, so the model can find the site whose
    // organisation name it asks for.
    QUrl siteUrl(const QString& query) const { return QUrl(server.serviceUrl() + query); }

    Workspace::Opener m_previousOpener;
    mutable QMutex m_openedMutex;
    QList<QUrl> m_opened;
};

// Two tasks of one site that have no CompanyName. The model asks GetSystemInfo once and decodes
// "Caf%C3%A9 AG" to "Café AG". It then writes that name into the task's attributes and into the
// site record. The answer arrives through queued events, so the wait loop keeps processing them.
TEST_F(TasksUIModel, TheServersOrganisationNameIsDecodedAndStoredWhereMissing)
{
    server.withModel([](Fixtures::CrmModel& model) { model.systemInfo = {{"CompanyName", "Caf%C3%A9 AG"}}; });
    addSite();
    const auto first = documentTask("a.docx", siteUrl("?DocumentId=1"));
    const auto second = documentTask("b.docx", siteUrl("?DocumentId=2"));
    registerTasks({first, second});

    TasksUIViewModel model;
    model.updateTaskList();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return model.tasks().size() == 2 && model.tasks().at(1).companyName == QString::fromUtf8("Café AG");
    }));
    EXPECT_EQ(first->objectForKey("CompanyName").toString(), QString::fromUtf8("Café AG"));
    EXPECT_EQ(store->siteWithName(siteName()).value("CompanyName").toString(), QString::fromUtf8("Café AG"));
    EXPECT_EQ(operationsCalled().count("GetSystemInfo"), 1) << "one request for the site, not one per task";

    // Once known, later rebuilds ask nothing.
    server.clearCalls();
    model.updateTaskList();
    drainMainQueue();
    EXPECT_FALSE(operationsCalled().contains("GetSystemInfo"));
}

// The task still takes the server's decoded name, but a site that already had an organisation name
// keeps the one it had: the model only stores the name where it is missing.
TEST_F(TasksUIModel, ASiteThatHasAnOrganisationNameKeepsIt)
{
    server.withModel([](Fixtures::CrmModel& model) { model.systemInfo = {{"CompanyName", "Caf%C3%A9 AG"}}; });
    addSite({{"CompanyName", "Old Name AS"}});
    const auto task = documentTask("a.docx", siteUrl("?DocumentId=1"));
    registerTasks({task});

    TasksUIViewModel model;
    model.updateTaskList();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->objectForKey("CompanyName").isValid(); }));
    EXPECT_EQ(task->objectForKey("CompanyName").toString(), QString::fromUtf8("Café AG"));
    EXPECT_EQ(store->siteWithName(siteName()).value("CompanyName").toString(), "Old Name AS");
}

// The model is never asked to update here. The state notification alone, posted from a plain
// std::thread, makes it rebuild, and the connected slot records whether tasksChanged fired on the
// application's main thread.
TEST_F(TasksUIModel, ANotificationFromAWorkerRebuildsOnTheMainThread)
{
    TasksUIViewModel model;
    std::atomic<bool> onMain { false };
    QObject::connect(&model, &TasksUIViewModel::tasksChanged, &model,
                     [&onMain] { onMain = QThread::currentThread() == qApp->thread(); });
    const auto task = documentTask("a.docx", QUrl("https://crm.example/doc"));
    task->setAttributes({{"CompanyName", "Known"}});
    registerTasks({task});
    EXPECT_TRUE(model.tasks().isEmpty());

    std::thread worker([&task] {
        NotificationCenter::defaultCenter().post("TATaskChangedStateNotification", task->toVariant());
    });
    worker.join();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return model.tasks().size() == 1;
    }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(model.tasks().first().companyName, "Known");
    EXPECT_EQ(model.tasks().first().id, "https://crm.example/doc");
}

// remove() takes row ids; "no such row" matches nothing and is ignored. Removing a document row
// cancels only that task. PollingInterval 15 is in minutes: 15 × 60 × 1000 = 900000 ms is the
// interval still set after the alarm row goes.
TEST_F(TasksUIModel, RemovingRowsCancelsTheirTasks)
{
    const QVariantMap site = addSite({{"PollingInterval", qint64(15)}, {"CompanyName", "Acme"}});
    manager->registerCheckAlarmTimerForSite(site);
    const auto doc = documentTask("a.docx", QUrl("https://crm.example/a"));
    const auto other = documentTask("b.docx", QUrl("https://crm.example/b"));
    doc->setAttributes({{"CompanyName", "Acme"}});
    other->setAttributes({{"CompanyName", "Acme"}});
    const QUrl service(server.serviceUrl());
    const auto alarm = alarmTask(siteName(), "Budget", service);
    alarm->setAttributes({{"Sitename", siteName()}, {"CompanyName", "Acme"}});
    registerTasks({doc, other, alarm});
    ASSERT_GT(manager->checkAlarmTimerIntervalForSitename(siteName()), 0);

    TasksUIViewModel model;
    model.updateTaskList();
    ASSERT_EQ(model.tasks().size(), 3);

    model.remove({"https://crm.example/a", "no such row"});
    EXPECT_EQ(doc->cancels, 1);
    EXPECT_EQ(other->cancels, 0);

    // A site alarm's row id is the alarm's task URL, here the service URL.
    model.remove({service.toString()});
    drainMainQueue();
    EXPECT_FALSE(manager->isRegistered(alarm)) << "the alarm task was cancelled";
    EXPECT_EQ(manager->checkAlarmTimerIntervalForSitename(siteName()), 15 * 60 * 1000) << "the site's alarm poll goes on";
    EXPECT_EQ(other->cancels, 0);
}

// Delete on a site's alarm row ends that alarm as "Dismiss" does; the site's one-minute poll still asks
// the CRM, brings back nothing while the alarm is unchanged and fetches it once the CRM moved it.
TEST_F(TasksUIModel, DeletingAnAlarmRowKeepsPollingItsSite)
{
    // Every alarm from the CRM has AppointmentId 31. A later AlarmTime on the same id stands for
    // the CRM moving the appointment.
    const auto alarmAt = [this](qint64 inSeconds) {
        return QVariantMap{{"AppointmentId", qint64(31)}, {"AlarmTime", clock.now().addSecs(inSeconds)},
                           {"TaskName", "Meeting"}, {"AppointmentText", "Budget"}};
    };
    server.withModel([&](Fixtures::CrmModel& model) { model.alarms = {alarmAt(600)}; });
    // PollingInterval 1 gives the 60 × 1000 ms interval checked after the delete.
    manager->registerCheckAlarmTimerForSite(addSite({{"PollingInterval", qint64(1)}}));
    drainMainQueue();
    // Fires the site's poll timer directly instead of waiting for it, then expects exactly one
    // GetAlarms call.
    const auto poll = [this] {
        server.clearCalls();
        EXPECT_TRUE(manager->firePollTimer(siteName())) << "the site has its alarm poll";
        settle();
        EXPECT_EQ(operationsCalled().count("GetAlarms"), 1) << "the poll reached the site";
    };
    poll();
    ASSERT_EQ(registeredAlarmTasks(*manager).size(), 1);

    TasksUIViewModel model;
    model.updateTaskList();
    ASSERT_EQ(model.tasks().size(), 1);
    ASSERT_TRUE(model.tasks().first().isAlarm);
    // The rows are empty after settle without another updateTaskList, so the removal alone makes
    // the model rebuild.
    model.remove({model.tasks().first().id});
    settle();
    EXPECT_TRUE(registeredAlarmTasks(*manager).isEmpty());
    EXPECT_TRUE(model.tasks().isEmpty());
    EXPECT_EQ(manager->checkAlarmTimerIntervalForSitename(siteName()), 60 * 1000);

    // The CRM still returns the same alarm unchanged, and the poll must not register it again.
    poll();
    EXPECT_TRUE(registeredAlarmTasks(*manager).isEmpty()) << "the deleted alarm stays away while unchanged";

    server.withModel([&](Fixtures::CrmModel& model) { model.alarms = {alarmAt(1200)}; });
    poll();
    const auto tasks = registeredAlarmTasks(*manager);
    ASSERT_EQ(tasks.size(), 1) << "the moved alarm is fetched";
    EXPECT_EQ(tasks.first()->alarmDate(), clock.now().addSecs(1200));
    model.updateTaskList();
    EXPECT_EQ(model.tasks().size(), 1);
}

// Rows come in registration order, with the site alarm after the documents, so the indices are 0
// for doc, 1 for gone and 2 for the alarm. Only doc gets a local file, so activating gone opens
// nothing. openTask ignores alarm rows, and activateTask shows the alarm's toaster through the
// presenter.
TEST_F(TasksUIModel, ActivatingARowOpensTheDocumentOrShowsTheAlarm)
{
    const auto doc = documentTask("Report 1.docx", QUrl("https://crm.example/a"));
    const auto gone = documentTask("gone.docx", QUrl("https://crm.example/b"));
    for (const auto& task : {doc, gone})
        task->setAttributes({{"CompanyName", "Acme"}});
    const auto alarm = alarmTask("A", "Budget", QUrl("https://crm.example/alarm"));
    alarm->setAttributes({{"Sitename", "A"}, {"CompanyName", "Acme"}});
    registerTasks({doc, gone, alarm});
    ASSERT_TRUE(QDir().mkpath(doc->taskPath()));
    QFile file(doc->taskPath() + "/Report 1.docx");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    TasksUIViewModel model;
    model.updateTaskList();
    ASSERT_EQ(model.tasks().size(), 3);
    model.activateTask(model.tasks().at(0));
    model.activateTask(model.tasks().at(1));
    EXPECT_EQ(opened(), QList<QUrl>{QUrl::fromLocalFile(doc->taskPath() + "/Report 1.docx")});

    model.openTask(model.tasks().at(2));
    EXPECT_EQ(opened().size(), 1) << "Open does nothing for an alarm row";
    model.activateTask(model.tasks().at(2));
    drainMainQueue();
    EXPECT_EQ(presenter->count("showAlarmToaster", alarm->taskID()), 1);
}

} // namespace
