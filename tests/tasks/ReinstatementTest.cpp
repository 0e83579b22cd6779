/*
 * Tests what the task manager does with task folders found on disk at start-up. Each test builds
 * folders and records under m_support, runs reinstateSerializedTasks or cleanUpTask, and then
 * checks four things: what is left on disk, which tasks are registered, which alerts were recorded
 * and which presenter calls were made. From the expectations, saved alarm folders named by an
 * upper-case UUID are cleaned up and everything else is left alone. Damaged or unusable records
 * are renamed aside with one alert each, while usable document records become tasks. The helpers
 * newId, alarmRecord and writeRecord are shared by all tests.
 */
#include "TaskTestSupport.h"

#include "BinaryPlist.h"
#include "PropertyList.h"
#include "RecordingAlertPresenter.h"
#include "Resources.h"
#include "TAAlarmTask.h"
#include "TaskFolders.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>
#include <QUuid>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Returns a 36-character upper-case UUID without braces, the only folder-name form the tests
// expect to be cleaned up; the other tests derive their near-miss names (shortened, lengthened,
// lower-cased) from it.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Builds a Type 2 record with the given TaskId. The TaskId need not match the folder it is written
// into, which lets tests craft records that name other folders or relative paths.
QVariantMap alarmRecord(const QString& id)
{
    return {
        { "TaskId", id },
        { "State", qint64(3) },
        { "Type", qint64(2) },
        { "CreatedDate", QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC) },
        { "TaskURL", "https://crm.example.test/Services/RodoRod2.svc" },
        { "Attributes", QVariantMap { { "Sitename", "https://crm.example.test:443/" } } },
        { "AlarmDate", QDateTime(QDate(2026, 3, 1), QTime(13, 0), Qt::UTC) },
        { "AlarmDictionary", QVariantMap { { "AppointmentId", qint64(3) } } },
    };
}

// Fixture whose helpers address entries directly under m_support, the folder the manager scans.
class Reinstatement : public TaskEngineTest {
protected:
    QString folder(const QString& name) const { return m_support + "/" + name; }

    // Creates the folder and writes its task.plist. The name may be relative, so "../outside"
    // writes beside m_support rather than inside it. A failed ASSERT here returns only from this
    // helper, not from the calling test.
    void writeRecord(const QString& name, const QVariantMap& record)
    {
        ASSERT_TRUE(QDir().mkpath(folder(name)));
        ASSERT_TRUE(PropertyList::write(folder(name) + "/task.plist", record));
    }
};

TEST_F(Reinstatement, CleansUpSavedAlarmsAndLeavesEverythingElse)
{
    // what labels the entry in failure messages; kept is whether the entry must still exist after
    // the run.
    struct Entry {
        const char* what;
        QString name;
        bool kept;
    };
    QList<Entry> entries;
    // Writes the record and registers the entry for the check loop at the end.
    const auto add = [&](const char* what, const QString& name, const QVariantMap& record, bool kept) {
        writeRecord(name, record);
        entries.append({ what, name, kept });
    };

    const QString alarm = newId();
    add("saved alarm", alarm, alarmRecord(alarm), false);
    const QString locked = newId();
    // Both this folder and its subfolder are made read-only, yet the entry is expected to be gone
    // after the run.
    add("saved alarm in a read-only folder", locked, alarmRecord(locked), false);
    ASSERT_TRUE(QDir().mkpath(folder(locked) + "/copy"));
    ASSERT_TRUE(TestSupport::writeFile(folder(locked) + "/copy/Offer.docx", "data"));
    QFile::setPermissions(folder(locked) + "/copy", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(folder(locked), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    // Dropping the last character leaves 35 characters, one short of a UUID, so the folder must
    // survive.
    const QString shortName = newId().left(35);
    add("35 characters", shortName, alarmRecord(shortName), true);
    // Appending one character gives 37 characters, so this folder must survive as well.
    const QString longName = newId() + "0";
    add("37 characters", longName, alarmRecord(longName), true);
    // Has the right length and dash layout but no hex digits, so it is not a UUID.
    const QString notUuid = "ZZZZZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZZZZZZZZZ";
    add("36 characters, not a UUID", notUuid, alarmRecord(notUuid), true);
    // A UUID in lower case is not treated as a task folder name.
    const QString lowerCase = newId().toLower();
    add("lower-case UUID", lowerCase, alarmRecord(lowerCase), true);

    // A record that names another folder must not make that folder go.
    const QString victim = newId();
    ASSERT_TRUE(TestSupport::writeFile(folder(victim) + "/keep.txt", "mine"));
    entries.append({ "folder named by another record", victim, true });
    const QString crafted = newId();
    add("record naming another folder", crafted, alarmRecord(victim), true);
    const QString escaping = newId();
    // A TaskId holding a relative path must not lead removal outside the task folders.
    add("record naming a path outside", escaping, alarmRecord("../../outside"), true);

    const QString document = newId();
    QVariantMap documentRecord = alarmRecord(document);
    // Only Type 2 records count as saved alarms; Type 3 and an absent Type are both kept.
    documentRecord["Type"] = qint64(3);
    add("type 3", document, documentRecord, true);
    const QString untyped = newId();
    QVariantMap untypedRecord = alarmRecord(untyped);
    untypedRecord.remove("Type");
    add("no type", untyped, untypedRecord, true);

    const QString broken = newId();
    ASSERT_TRUE(QDir().mkpath(folder(broken)));
    // Truncated XML that cannot be parsed. This test only checks that the folder still exists.
    ASSERT_TRUE(TestSupport::writeFile(folder(broken) + "/task.plist", "<?xml version=\"1.0\"?><plist><dict><key>"));
    entries.append({ "unparsable record", broken, true });

    const QString empty = newId();
    // A UUID-named folder with no task.plist is kept.
    ASSERT_TRUE(QDir().mkpath(folder(empty)));
    entries.append({ "folder without a record", empty, true });

    // A link named like a task folder, to a folder outside holding a saved alarm.
    const QString outside = m_dir.path() + "/outside";
    const QString linked = newId();
    // Relies on m_support sitting directly in m_dir, so that "../outside" and the outside path
    // both name the same folder.
    writeRecord("../outside", alarmRecord(linked));
    ASSERT_TRUE(TestSupport::writeFile(outside + "/precious.txt", "keep"));
    // The link has a valid UUID name, and its target holds a fully valid alarm record whose TaskId
    // matches. Cleanup must still neither follow the link nor remove it.
    ASSERT_TRUE(QFile::link(outside, folder(linked)));
    entries.append({ "link to a folder outside", linked, true });

    // What an interrupted removal left: read-only, without a record.
    const QString leftover = ".removing-" + newId();
    // Unlike the other entries, this name is not a UUID and the folder holds no record, yet it is
    // expected to be removed.
    ASSERT_TRUE(TestSupport::writeFile(folder(leftover) + "/Offer.docx", "half"));
    QFile::setPermissions(folder(leftover), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    entries.append({ "leftover of a removal", leftover, false });

    // A plain file at the top level, not a folder, which must be left untouched.
    ASSERT_TRUE(TestSupport::writeFile(folder("configuration.plist"), "<plist/>"));
    entries.append({ "configuration file", "configuration.plist", true });

    m_manager->reinstateSerializedTasks();

    for (const Entry& entry : entries) {
        const QFileInfo info(folder(entry.name));
        // exists() follows symlinks, so isSymLink is needed to count the link itself as kept, for
        // example if its target were gone.
        EXPECT_EQ(info.exists() || info.isSymLink(), entry.kept) << entry.what;
    }
    EXPECT_EQ(TestSupport::readFile(outside + "/precious.txt"), "keep");
    EXPECT_TRUE(QFileInfo::exists(outside + "/task.plist"));
    EXPECT_EQ(TestSupport::readFile(folder(victim) + "/keep.txt"), "mine");
    // Removing alarm folders must not register any of them as tasks.
    EXPECT_TRUE(m_manager->tasks().isEmpty()) << "clean-up does not register";
    // Hidden entries are included so that no entry with the ".removing-" prefix, however it arose,
    // can escape the check.
    const QStringList remaining = QDir(m_support).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : remaining)
        EXPECT_FALSE(name.startsWith(".removing-")) << name.toStdString();
}

TEST_F(Reinstatement, CleanUpNeverRemovesAnythingButAOwnTaskFolder)
{
    ASSERT_TRUE(TestSupport::writeFile(m_dir.path() + "/outside/keep.txt", "keep"));
    // These ids resolve outside the task folders, to the support folder itself, or to a non-UUID
    // name. Nothing may be removed for any of them.
    for (const QString& id : { QString("../outside"), QString(".."), QString("configuration") }) {
        const auto task = std::make_shared<CountingTask>(id);
        m_manager->cleanUpTask(task);
        EXPECT_EQ(task->ends, 1) << "the task ends all the same: " << id.toStdString();
    }
    EXPECT_EQ(TestSupport::readFile(m_dir.path() + "/outside/keep.txt"), "keep");
    // The ".." id points at m_support itself, which must survive.
    EXPECT_TRUE(QFileInfo::exists(m_support));

    // A task built without an id is expected to have a normal task folder that cleanUpTask does
    // remove.
    const auto task = std::make_shared<CountingTask>();
    ASSERT_TRUE(TestSupport::writeFile(task->taskPath() + "/file", "x"));
    m_manager->cleanUpTask(task);
    EXPECT_FALSE(QFileInfo::exists(task->taskPath()));
    // A second cleanup of a folder that is already gone still ends the task, so ends reaches 2.
    m_manager->cleanUpTask(task);
    EXPECT_EQ(task->ends, 2);
}

TEST_F(Reinstatement, ATaskFolderWrittenByOneRunIsCleanedUpByTheNext)
{
    // The alarm is due 600 seconds after the test clock's now. Its saved folder is cleaned up by
    // the next run even though the alarm has not yet fired.
    const auto task = TAAlarmTask::withAlarmDictionary(QVariantMap { { "AlarmTime", m_clock.now().addSecs(600) } });
    task->setTaskURL(QUrl("https://crm.example.test/Services/RodoRod2.svc"));
    task->serializeTask();
    ASSERT_TRUE(QFileInfo::exists(task->taskPath() + "/task.plist"));

    // A freshly installed manager on the same support folder stands in for the next run of the
    // program.
    TestTaskManager::install(m_support).reinstateSerializedTasks();
    EXPECT_FALSE(QFileInfo::exists(task->taskPath()));
    EXPECT_EQ(TaskFolders::taskFolderNames(m_support), QStringList());
}

// A damaged record (one nested 200,000 deep crashed every start) is set aside in its folder; the
// folder with the document's copy stays, and the other records are still taken in.
TEST_F(Reinstatement, ADamagedRecordIsSetAsideAndItsFolderKept)
{
    // Four records that cannot be taken in, each written into a folder that also holds a copy in a
    // subfolder.
    const struct {
        const char* name;
        QByteArray content;
    } damaged[] = {
        { "unparsable XML", "<?xml version=\"1.0\"?><plist><dict><key>" },
        { "not a dictionary", "<?xml version=\"1.0\"?><plist><array><string>x</string></array></plist>" },
        { "binary, nested 200,000 deep", BinaryPlist::nested(200000) },
        { "binary, 3 levels of 200 references", BinaryPlist::swelling(3, 200) },
    };
    QStringList names;
    for (const auto& d : damaged) {
        const QString name = newId();
        ASSERT_TRUE(TestSupport::writeFile(folder(name) + "/task.plist", d.content));
        ASSERT_TRUE(TestSupport::writeFile(folder(name) + "/copy/Offer.docx", "edited"));
        names << name;
    }
    const QString alarm = newId();
    writeRecord(alarm, alarmRecord(alarm));
    const auto alerts = std::make_shared<RecordingAlertPresenter>();
    // Alerts go to a recorder for this test. The scope guard clears the instance on every exit,
    // including an early return from a failed ASSERT.
    AlertPresenter::setInstance(alerts);
    const auto restore = qScopeGuard([] { AlertPresenter::setInstance({}); });

    m_manager->reinstateSerializedTasks();

    // The user is told of each, with the folder that keeps the copy and the kept record.
    ASSERT_EQ(alerts->alerts().size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(damaged[i].name);
        // Only files are listed, so the copy subfolder is not counted. The single file must be the
        // renamed record, byte-identical to what was written.
        const QStringList entries = QDir(folder(names.at(i))).entryList(QDir::Files);
        ASSERT_EQ(entries.size(), 1) << entries.join(", ").toStdString();
        EXPECT_TRUE(entries.first().startsWith("task.plist.unreadable-"));
        EXPECT_EQ(TestSupport::readFile(folder(names.at(i)) + "/" + entries.first()), damaged[i].content);
        EXPECT_EQ(TestSupport::readFile(folder(names.at(i)) + "/copy/Offer.docx"), "edited");
        // The expected alert is the translated message with two arguments: the kept folder first,
        // then the path of the set-aside record.
        EXPECT_TRUE(alerts->alerts().contains(
            qtTrId("TASK_RECORD_SET_ASIDE").arg(folder(names.at(i)), folder(names.at(i)) + "/" + entries.first())));
    }
    EXPECT_FALSE(QFileInfo::exists(folder(alarm))) << "the saved alarm after them was still cleaned up";
}

// A document's record that reads but cannot be used names no copy the program may touch: it is set
// aside as a damaged one is, the folder with the copy and its unsent edits stays, and the user is told
// once for each. A usable record beside them is still taken up.
TEST_F(Reinstatement, ADocumentRecordThatCannotBeUsedIsSetAsideAndItsFolderKept)
{
    // The message with its paths filled in, not the bare identifier.
    static const QStringList translations = Resources::installTranslations(*QCoreApplication::instance());
    const auto documentRecord = [](const QString& id) {
        return QVariantMap { { "TaskId", id }, { "State", qint64(3) }, { "Type", qint64(1) },
                             { "CreatedDate", QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC) },
                             { "Filename", "Notes.txt" }, { "LastUploadedMTime", qint64(1000000000) },
                             { "TaskURL", "https://crm.example.test/Services/RodoRod2.svc?Module=VlDwa&DocumentId=42" },
                             { "Attributes", QVariantMap { { "Module", "VlDwa" }, { "DocumentId", "42" } } } };
    };
    // change turns a usable record into the case's unusable one. locked makes the copy and its
    // folder read-only before the run.
    const struct {
        const char* name;
        std::function<void(QVariantMap&)> change;
        bool locked = false;
    } unusable[] = {
        { "file name an integer", [](QVariantMap& r) { r["Filename"] = qint64(7); } },
        { "file name in the parent folder", [](QVariantMap& r) { r["Filename"] = "../Notes.txt"; } },
        { "file name missing", [](QVariantMap& r) { r.remove("Filename"); } },
        { "file name empty", [](QVariantMap& r) { r["Filename"] = ""; } },
        { "file name in a subfolder", [](QVariantMap& r) { r["Filename"] = "copy/Notes.txt"; } },
        { "file name the record's own", [](QVariantMap& r) { r["Filename"] = "task.plist"; } },
        { "file name with a line break", [](QVariantMap& r) { r["Filename"] = "Notes\n.txt"; } },
        { "file name refused, copy locked", [](QVariantMap& r) { r["Filename"] = "../Notes.txt"; }, true },
        { "no task URL", [](QVariantMap& r) { r.remove("TaskURL"); } },
        { "identity of another folder", [](QVariantMap& r) { r["TaskId"] = newId(); } },
    };
    QStringList names;
    QList<QByteArray> records;
    // Each record is read back after writing, so its set-aside file can be compared byte for byte.
    for (const auto& u : unusable) {
        const QString name = newId();
        QVariantMap record = documentRecord(name);
        u.change(record);
        writeRecord(name, record);
        ASSERT_TRUE(TestSupport::writeFile(folder(name) + "/Notes.txt", "edited"));
        if (u.locked) {
            QFile::setPermissions(folder(name) + "/Notes.txt", QFileDevice::ReadOwner);
            QFile::setPermissions(folder(name), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        names << name;
        records << TestSupport::readFile(folder(name) + "/task.plist");
    }
    const QString usable = newId();
    writeRecord(usable, documentRecord(usable));
    ASSERT_TRUE(TestSupport::writeFile(folder(usable) + "/Notes.txt", "edited"));
    const auto alerts = std::make_shared<RecordingAlertPresenter>();
    AlertPresenter::setInstance(alerts);
    // On any exit, restores owner write permission on every case folder, including the locked one,
    // and clears the alert recorder.
    const auto restore = qScopeGuard([&] {
        AlertPresenter::setInstance({});
        for (const QString& name : std::as_const(names))
            QFile::setPermissions(folder(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });

    m_manager->reinstateSerializedTasks();
    settle();

    EXPECT_EQ(alerts->alerts().size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(unusable[i].name);
        const QString kept = folder(names.at(i));
        EXPECT_EQ(TestSupport::readFile(kept + "/Notes.txt"), "edited");
        EXPECT_FALSE(QFileInfo::exists(kept + "/task.plist"));
        const QStringList aside = QDir(kept).entryList({ "task.plist.unreadable-*" }, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(TestSupport::readFile(kept + "/" + aside.first()), records.at(i));
        // count rather than contains, so each folder's alert must appear exactly once.
        EXPECT_EQ(alerts->alerts().count(qtTrId("TASK_RECORD_SET_ASIDE").arg(kept, kept + "/" + aside.first())), 1);
        if (unusable[i].locked) {
            EXPECT_EQ(QFile::permissions(kept) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner),
                      QFileDevice::ReadOwner | QFileDevice::ExeOwner) << "the locked copy's folder stays read-only";
        }
    }
    // Of the eleven records, only the usable one becomes a task, and its resume toaster is shown
    // once.
    ASSERT_EQ(m_manager->tasks().size(), 1);
    EXPECT_EQ(m_manager->tasks().first()->taskID(), usable);
    EXPECT_EQ(m_presenter->count("showResumeToaster", usable), 1);
}

// A site renamed while its document waits (a check that found another address, a merge of
// spellings) takes the document along: in memory and in its record, whether the rename comes before
// the saved tasks are read (the first ticket check of a start) or after.
TEST_F(Reinstatement, ASavedDocumentFollowsItsRenamedSiteInMemoryAndInItsRecord)
{
    const QString oldSite = "https://crm.example.test:443/";
    const QString newSite = "https://crm.example.test:443/crm";
    // Runs once with the rename before reinstating and once with the rename after, each time on a
    // fresh site and task.
    for (const bool renamedFirst : { true, false }) {
        SCOPED_TRACE(renamedFirst ? "renamed before the tasks are read" : "renamed while the task waits");
        m_store->updateSite({ { "Sitename", oldSite }, { "ServiceURL", "https://crm.example.test/Services/RodoRod2.svc" } });
        const QString id = newId();
        // The copy holds an edit newer than its last upload: it waits for the user.
        ASSERT_TRUE(TestSupport::writeFile(folder(id) + "/Offer.docx", "version 2"));
        writeRecord(id, { { "TaskId", id }, { "State", qint64(3) }, { "Type", qint64(1) },
                          { "CreatedDate", QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC) },
                          { "Filename", "Offer.docx" }, { "LastUploadedMTime", qint64(1000000000) },
                          { "TaskURL", "https://crm.example.test/Services/RodoRod2.svc?Module=VlDwa&DocumentId=42" },
                          { "Attributes", QVariantMap { { "Module", "VlDwa" }, { "DocumentId", "42" } } } });
        // The ASSERT inside the lambda returns only from the lambda, not from the test.
        const auto rename = [&] {
            QVariantMap site = m_store->siteWithName(oldSite);
            site.insert("Sitename", newSite);
            site.insert("ServiceURL", "https://crm.example.test/crm/Services/RodoRod2.svc");
            // The rename changes both the site name (to one with a /crm path) and its service URL.
            ASSERT_TRUE(m_store->updateSitename(site, oldSite));
        };
        if (renamedFirst)
            rename();
        m_manager->reinstateSerializedTasks();
        settle();
        ASSERT_EQ(m_manager->tasks().size(), 1);
        const TATaskPtr task = m_manager->tasks().first();
        EXPECT_EQ(m_presenter->count("showResumeToaster", id), 1);
        if (!renamedFirst)
            rename();

        const QString moved = "https://crm.example.test:443/crm/Services/RodoRod2.svc?Module=VlDwa&DocumentId=42";
        EXPECT_EQ(task->taskURL().toString(QUrl::FullyEncoded), moved);
        EXPECT_EQ(task->sitename(), newSite);
        // An unreadable record yields an empty map, so the TaskURL check below fails instead of
        // crashing.
        const QVariantMap record = PropertyList::read(folder(id) + "/task.plist").value_or(QVariant()).toMap();
        EXPECT_EQ(record.value("TaskURL").toString(), moved) << "a restart finds the task at its site";
        EXPECT_EQ(record.value("Filename").toString(), "Offer.docx");
        EXPECT_EQ(TestSupport::readFile(folder(id) + "/Offer.docx"), "version 2");

        m_store->removeSite({ { "Sitename", newSite } });
        EXPECT_TRUE(TestSupport::waitUntil([&] { return m_manager->tasks().isEmpty(); }));
        QThreadPool::globalInstance()->waitForDone();
        settle();
        QDir(folder(id)).removeRecursively();
    }
}

} // namespace
