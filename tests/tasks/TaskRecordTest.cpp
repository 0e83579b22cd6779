/*
 * Checks how TATask is built from a stored record, the range of raw states, the removal of tickets
 * from URLs and attributes, the variant round trip, and the file that serializeTask writes.
 * completeRecord() is the baseline, and each parameterized case changes one entry of it. A record
 * is taken whole or not at all: a missing or wrongly typed entry gives a new id, empty attributes,
 * URL, sitename and service URL, and the incomplete state. A state that is an integer but out of
 * range falls back to created.
 */
#include "TaskTestSupport.h"

#include "PropertyList.h"
#include "TAAlarmTask.h"
#include "TATask.h"
#include "TaskFolders.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

const QString kId = "0F6C3D8A-58D2-4E0B-9C4F-2B7E1A9D3C55";
const QDateTime kCreated(QDate(2026, 2, 1), QTime(8, 30), Qt::UTC);

// Holds each entry the record constructor reads, with the variant type it accepts; State 3 comes
// out as editing.
QVariantMap completeRecord()
{
    return {
        { "TaskId", kId },
        { "CreatedDate", kCreated },
        { "Attributes", QVariantMap { { "Module", "Alarm" } } },
        { "TaskURL", "https://crm.example.test/Services/RodoRod2.svc?Module=Alarm" },
        { "State", qint64(3) },
        { "Type", qint64(2) },
    };
}

// One case: how to change the baseline, whether the record's id, date, attributes and derived site
// are kept, and the state to expect.
struct RecordCase {
    const char* name;
    std::function<void(QVariantMap&)> change;
    bool taken;                 // the record's identity is kept
    TaTaskStatus state;
};

class TaskFromRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(TaskFromRecord, TakesOnlyCompleteWellTypedRecords)
{
    QVariantMap record = completeRecord();
    GetParam().change(record);
    const TATask task(record);
    EXPECT_EQ(task.state(), GetParam().state);
    EXPECT_EQ(task.type(), 0) << "the base class never reads \"Type\"";
    if (GetParam().taken) {
        EXPECT_EQ(task.taskID(), kId);
        EXPECT_EQ(task.createdDate(), kCreated);
        EXPECT_EQ(task.objectForKey("Module").toString(), "Alarm");
        // The sitename is derived from the URL with port 443 made explicit and a trailing slash;
        // the service URL is the URL without its query.
        EXPECT_EQ(task.sitename(), "https://crm.example.test:443/");
        EXPECT_EQ(task.serviceURL(), "https://crm.example.test/Services/RodoRod2.svc");
    } else {
        EXPECT_NE(task.taskID(), kId);
        // A rejected record still yields a newly made id that is a valid task folder name.
        EXPECT_TRUE(TaskFolders::isTaskFolderName(task.taskID())) << task.taskID().toStdString();
        EXPECT_TRUE(task.attributes().isEmpty());
        EXPECT_TRUE(task.taskURL().isEmpty());
        EXPECT_TRUE(task.sitename().isEmpty());
        EXPECT_TRUE(task.serviceURL().isEmpty());
    }
}

// Each test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Records, TaskFromRecord, testing::Values(
    RecordCase { "Complete", [](QVariantMap&) {}, true, TaTaskStatus::editing },
    RecordCase { "StateOutOfRangeIsCreated", [](QVariantMap& r) { r["State"] = qint64(12); }, true, TaTaskStatus::created },
    RecordCase { "NegativeStateIsCreated", [](QVariantMap& r) { r["State"] = qint64(-1); }, true, TaTaskStatus::created },
    RecordCase { "NoState", [](QVariantMap& r) { r.remove("State"); }, false, TaTaskStatus::incomplete },
    RecordCase { "UnparsableUrl", [](QVariantMap& r) { r["TaskURL"] = "https://crm example test/%zz"; }, false, TaTaskStatus::incomplete },
    RecordCase { "IdIsNumber", [](QVariantMap& r) { r["TaskId"] = qint64(7); }, false, TaTaskStatus::incomplete },
    RecordCase { "DateIsText", [](QVariantMap& r) { r["CreatedDate"] = "2026-02-01T08:30:00Z"; }, false, TaTaskStatus::incomplete },
    RecordCase { "AttributesAreAList", [](QVariantMap& r) { r["Attributes"] = QVariantList { "Module" }; }, false, TaTaskStatus::incomplete },
    RecordCase { "StateIsText", [](QVariantMap& r) { r["State"] = "3"; }, false, TaTaskStatus::incomplete },
    RecordCase { "UrlIsData", [](QVariantMap& r) { r["TaskURL"] = QByteArray("https://crm.example.test/"); }, false, TaTaskStatus::incomplete }),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(TaskBase, StatesOutsideTheRangeDoNotExistAndIdentifiersAreUpperCaseUuids)
{
    // Raw states run from 0 to 8; outside that range taTaskStatusFromRaw gives a false result.
    EXPECT_EQ(taTaskStatusFromRaw(8), TaTaskStatus::resumed);
    EXPECT_EQ(taTaskStatusFromRaw(0), TaTaskStatus::created);
    EXPECT_FALSE(taTaskStatusFromRaw(9));
    EXPECT_FALSE(taTaskStatusFromRaw(-1));

    // A default task starts as created with a new id each time; a task built from an id alone is
    // incomplete and keeps that id.
    const TATask fresh;
    EXPECT_EQ(fresh.state(), TaTaskStatus::created);
    EXPECT_TRUE(TaskFolders::isTaskFolderName(fresh.taskID()));
    EXPECT_NE(fresh.taskID(), TATask().taskID());
    EXPECT_EQ(TATask("some-id").state(), TaTaskStatus::incomplete);
    EXPECT_EQ(TATask("some-id").taskID(), "some-id");
    EXPECT_FALSE(fresh.objectForKey("Module").isValid());
}

TEST(TaskBase, TicketsNeverStayInAttributesOrUrls)
{
    TATask task;
    task.setTaskURL(QUrl("https://crm.example.test:8443/crm?Module=VlDwa&Ticket=7T%2Bsecret&DocumentId=12"));
    task.setAttributes({ { "Module", "VlDwa" }, { "Ticket", "7T+secret" }, { "DocumentId", "12" } });
    EXPECT_EQ(task.taskURL().toString(), "https://crm.example.test:8443/crm?Module=VlDwa&DocumentId=12");
    EXPECT_EQ(task.attributes(), (QVariantMap { { "Module", "VlDwa" }, { "DocumentId", "12" } }));
    EXPECT_EQ(task.serviceURL(), "https://crm.example.test:8443/crm");

    // When Ticket is the only query item, the question mark goes too.
    task.setTaskURL(QUrl("http://crm.example.test/crm?Ticket=abc"));
    EXPECT_EQ(task.taskURL().toString(), "http://crm.example.test/crm");

    // The record constructor strips tickets in the same way; an attributes map that held only a
    // ticket comes out empty.
    const TATask fromRecord([] {
        QVariantMap record = completeRecord();
        record["TaskURL"] = "https://crm.example.test/crm?Ticket=8Asecret&Module=Alarm";
        record["Attributes"] = QVariantMap { { "Ticket", "8Asecret" } };
        return record;
    }());
    EXPECT_EQ(fromRecord.taskURL().toString(), "https://crm.example.test/crm?Module=Alarm");
    EXPECT_TRUE(fromRecord.attributes().isEmpty());
}

TEST(TaskBase, NotificationsCarryTheSharedTask)
{
    // toVariant wraps the shared pointer, so fromVariant returns the same object, and any other
    // variant gives null.
    const TATaskPtr task = std::make_shared<TATask>();
    const QVariant carried = task->toVariant();
    EXPECT_EQ(TATask::fromVariant(carried), task);
    EXPECT_FALSE(TATask::fromVariant(QVariant("text")));
    EXPECT_FALSE(TATask::fromVariant(QVariant()));
}

class WrittenRecord : public TaskEngineTest {};

TEST_F(WrittenRecord, IsPrivateXmlWithoutTicketOrTemporaryFiles)
{
    // The ticket's tail is also checked on its own, so that no part of it may appear in the file.
    const QString ticket = "7Tsecret-ticket-3b1f";
    const QVariantMap site { { "Sitename", "https://crm.example.test:443/" },
                             { "ServiceURL", "https://crm.example.test/Services/RodoRod2.svc" },
                             { "Ticket", ticket }, { "PollingInterval", qint64(15) } };
    const QVariantMap alarm { { "AppointmentId", qint64(5) }, { "TaskName", "Call" },
                              { "AlarmTime", m_clock.now().addSecs(3600) } };
    // An alarm task due one hour after the manual clock's current time.
    const auto task = TAAlarmTask::withAlarmDictionary(alarm);
    task->setTaskURL(QUrl("https://crm.example.test/Services/RodoRod2.svc?Module=Alarm&Ticket=" + ticket));
    task->setAttributes(site);
    task->serializeTask();

    const QString folder = m_support + "/" + task->taskID();
    const QByteArray bytes = TestSupport::readFile(folder + "/task.plist");
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_TRUE(bytes.startsWith("<?xml")) << bytes.left(40).toStdString();
    EXPECT_FALSE(bytes.contains(ticket.toUtf8()));
    EXPECT_FALSE(bytes.contains("3b1f"));
    // The 0x7777 mask keeps Qt's permission bits: the file is read-write for its owner only, the
    // folder also has the owner's execute bit, and task.plist is its only entry, so no temporary
    // file is left.
    EXPECT_EQ(QFileInfo(folder + "/task.plist").permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                  | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "task.plist" });

    const QVariantMap written = PropertyList::read(folder + "/task.plist")->toMap();
    // An alarm task writes Type 2, and integer attributes keep their integer type.
    EXPECT_EQ(written.value("Type").toLongLong(), 2);
    EXPECT_EQ(written.value("Attributes").toMap().value("PollingInterval").toLongLong(), 15);
    EXPECT_FALSE(written.value("Attributes").toMap().contains("Ticket"));
    EXPECT_EQ(written.value("TaskURL").toString(), "https://crm.example.test/Services/RodoRod2.svc?Module=Alarm");
}

TEST_F(WrittenRecord, NeedsTheApplicationSupportFolderAndLeavesOutMissingValues)
{
    // With no alarm dictionary the record has just these five keys; values that are absent, such
    // as TaskURL, are left out rather than written empty.
    const auto task = TAAlarmTask::withAlarmDictionary(std::nullopt);
    task->serializeTask();
    const QVariantMap written = PropertyList::read(task->taskPath() + "/task.plist")->toMap();
    EXPECT_EQ(QSet<QString>(written.keyBegin(), written.keyEnd()),
              (QSet<QString> { "Attributes", "TaskId", "State", "Type", "CreatedDate" }));

    // The task folder is made, never its parents.
    m_manager->setApplicationSupportPath(m_dir.path() + "/missing/support");
    const auto homeless = TAAlarmTask::withAlarmDictionary(std::nullopt);
    homeless->serializeTask();
    // With the support path missing, serializing creates neither the task folder nor any of its
    // parents.
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/missing"));
}

} // namespace
