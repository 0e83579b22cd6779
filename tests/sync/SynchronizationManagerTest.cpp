/*
 * Tests TASynchronizationManager's timing rules, its start-up probe and timers, and the timers
 * file that holds each site's bindings. Table tests call the static helpers directly under a
 * ManualClock. Fixture tests start a manager against the loopback CRM, move time with advance, and
 * check notifications, stored site records, the timers file and the calendar and contacts folders.
 * Several tests rebuild the manager in a loop (reset, drainMainQueue, start) to replay start-up
 * with different files, configurations or server failures. Start-up is where copies are removed,
 * damaged timers files are set aside and bindings stored under other spellings of the site are
 * merged.
 */
#include "SyncTestSupport.h"

#include "BinaryPlist.h"
#include "LogCapture.h"
#include "Orvane.h"

namespace {

TEST(SynchronizationRulesTest, RateTables)
{
    struct Case {
        int index;
        double calendar;
        double contacts;
    };
    // Indexes 0–5 map to fixed seconds for each kind; the out-of-range indexes 6 and -1 fall back
    // to index 0's values, 300 and 21600.
    const Case cases[] = {{0, 300, 21600},   {1, 600, 86400},     {2, 1800, 172800}, {3, 3600, 604800},
                          {4, 7200, 604800}, {5, 21600, 1209600}, {6, 300, 21600},   {-1, 300, 21600}};
    for (const Case& c : cases) {
        EXPECT_EQ(TASynchronizationManager::timeIntervalForCalendarSyncRate(c.index), c.calendar) << c.index;
        EXPECT_EQ(TASynchronizationManager::timeIntervalForAddressbookSyncRate(c.index), c.contacts) << c.index;
    }
}

TEST(SynchronizationRulesTest, DelaysAutomaticSyncAndUnsupportedErrors)
{
    ManualClock clock;
    // scope ties clock to this block, so every "ago" below is measured from the same now.
    ManualClock::Scope scope(clock);
    const QDateTime now = clock.now();
    using Kind = TASynchronizationManager::Kind;
    struct Delay {
        const char* name;
        QVariantMap site;
        Kind kind;
        double delay;
    };
    // The delay is the rate interval minus the time since the last sync, but at least 1 s. At
    // index 1, 600 − 100 = 500, while 600 − 700 is negative and gives 1, and so does a site that
    // never synced. A missing rate uses index 0: 300 − 100 = 200. Contacts at index 2 give 172800
    // − 86400 = 86400.
    const Delay delays[] = {
        {"100 s ago at index 1", {{"CalendarLastSync", now.addSecs(-100)}, {"SyncCalendarRate", 1}}, Kind::Calendar, 500},
        {"700 s ago at index 1", {{"CalendarLastSync", now.addSecs(-700)}, {"SyncCalendarRate", 1}}, Kind::Calendar, 1},
        {"never synced", {{"SyncCalendarRate", 1}}, Kind::Calendar, 1},
        {"missing rate", {{"CalendarLastSync", now.addSecs(-100)}}, Kind::Calendar, 200},
        {"contacts a day ago at index 2", {{"AddressbookLastSync", now.addSecs(-86400)}, {"SyncAddressbookRate", 2}}, Kind::Addressbook, 86400},
    };
    for (const Delay& d : delays)
        EXPECT_DOUBLE_EQ(TASynchronizationManager::delayForSite(d.site, d.kind), d.delay) << d.name;

    const QString federated = QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey);
    struct Auto {
        const char* name;
        QVariantMap site;
        bool may;
    };
    // AutoLogin true allows automatic sync. With AutoLogin off, only a true federated-login value
    // allows it; a false federated value, or no value at all, forbids it.
    const Auto autos[] = {{"AutoLogin", {{"AutoLogin", true}}, true},
                          {"AutoLogin off, no federated value", {{"AutoLogin", false}}, false},
                          {"AutoLogin off, federated", {{"AutoLogin", false}, {federated, true}}, true},
                          {"federated off", {{federated, false}}, false},
                          {"nothing", {}, false}};
    for (const Auto& a : autos)
        EXPECT_EQ(TASynchronizationManager::mayAutoSync(a.site), a.may) << a.name;

    struct Unsupported {
        Error error;
        bool matches;
    };
    // SOAPLayerError 404 and the Anything/1 error count as the API not being supported. A SOAP
    // 500, the NSURLErrorDomain errors and a default Error do not.
    const Unsupported errors[] = {{Error("SOAPLayerError", 404, "fault"), true},
                                  {Error("Anything", 1, "one"), true},
                                  {Error("SOAPLayerError", 500, "other"), false},
                                  {Error("NSURLErrorDomain", -1004, "cannot connect"), false},
                                  {Error("NSURLErrorDomain", -1, "unknown"), false},
                                  {Error(), false}};
    for (const Unsupported& u : errors)
        EXPECT_EQ(TASynchronizationManager::isAPINotSupportedError(u.error), u.matches) << u.error.toString().toStdString();
}

class SynchronizationManagerTest : public SyncTest {};

TEST_F(SynchronizationManagerTest, ProbeArmsTimersWithTheirDelays)
{
    // The calendar synced 100 s ago at index 1 (600 s), so it is due in 500 s. The address book
    // has never synced, so it is due in 1 s.
    syncSite({{"CalendarLastSync", clock.now().addSecs(-100)}, {"SyncCalendarRate", 1},
              {"SyncAddressbook", true}, {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}}}});
    start();
    EXPECT_EQ(manager->pendingTimerInterval(siteName(), Kind::Calendar), 500.0);
    EXPECT_EQ(manager->pendingTimerInterval(siteName(), Kind::Addressbook), 1.0);
    // Both entries are in the file, without timers.
    const QVariantMap file = timersFile();
    EXPECT_TRUE(file.contains("calsync_" + siteName()));
    EXPECT_TRUE(file.contains("adrsync_" + siteName()));
    EXPECT_EQ(file.value("calsync_" + siteName()).toMap(), QVariantMap());
}

TEST_F(SynchronizationManagerTest, ASiteWithoutAutomaticLoginGetsNoTimers)
{
    // With AutoLogin off, no calendar timer is armed even though SyncCalendar is on.
    addSite({{"AutoLogin", false}, {"SyncCalendar", true}});
    start();
    EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Calendar));
}

TEST_F(SynchronizationManagerTest, ProbeFailuresTable)
{
    struct Case {
        const char* name;
        Fixtures::CrmFailure failure;
        bool flagged;
    };
    // Only a SOAP 500 fault from GetAppointmentSyncDateRange marks the site ZerAvozAPINotSupported
    // and posts one notification; a closed connection or an HTML 404 leaves the site unmarked.
    const Case cases[] = {{"SOAP fault", Fixtures::CrmFailure::SoapFault500, true},
                          {"connection closed", Fixtures::CrmFailure::CloseConnection, false},
                          {"HTML 404", Fixtures::CrmFailure::Html404, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap site = syncSite();
        // The flag is removed before each case, so a value left by an earlier case cannot satisfy
        // the check.
        site.remove("ZerAvozAPINotSupported");
        store->updateSite(site);
        NotificationLog log({TASynchronizationManager::kAPINotSupportedNotification});
        // failNextByClosing drops the connection instead of answering.
        if (c.failure == Fixtures::CrmFailure::CloseConnection)
            server.failNextByClosing("GetAppointmentSyncDateRange");
        else
            server.failNext(c.failure, "GetAppointmentSyncDateRange");
        // The manager is rebuilt so that the start-up probe runs again with the failure queued.
        manager.reset();
        drainMainQueue();
        start();
        // With the failures cleared, the later checkTimers probe succeeds.
        server.clearFailures();
        EXPECT_EQ(stored().value("ZerAvozAPINotSupported").toBool(), c.flagged);
        EXPECT_EQ(log.entries().size(), c.flagged ? 1 : 0);
        // Whatever the failure, a failed probe arms no calendar timer.
        EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Calendar));
        // The next successful probe takes the flag away and arms.
        manager->checkTimers();
        settle();
        EXPECT_FALSE(stored().contains("ZerAvozAPINotSupported"));
        EXPECT_TRUE(manager->pendingTimerInterval(siteName(), Kind::Calendar));
    }
}

TEST_F(SynchronizationManagerTest, AStaleTimerReadsTheStoredRecordAndKeepsItsChanges)
{
    // With no rate stored, index 0 applies and the timer is set to 300 s.
    syncSite({{"CalendarLastSync", clock.now()}});
    start();
    ASSERT_EQ(manager->pendingTimerInterval(siteName(), Kind::Calendar), 300.0);
    // The stored record is changed after the timer was armed: a new Ticket, and calendar sync
    // turned off.
    QVariantMap changed = stored();
    changed.insert("Ticket", "new-ticket");
    changed.insert("SyncCalendar", false);
    store->updateSite(changed);
    NotificationLog log({TASynchronizationManager::kCopyAppointmentsStartedNotification,
                         TASynchronizationManager::kCopyAppointmentsCompletedNotification});
    server.clearCalls();
    server.setRecordingCalls(true);
    // When the timer fires it reads the stored record, so it sees SyncCalendar false. It posts a
    // start and an end but calls no server operation.
    advance(300);
    EXPECT_EQ(log.entries().size(), 2);
    // The timer's run does not overwrite the changes with the record it was armed with.
    EXPECT_EQ(stored().value("Ticket").toString(), "new-ticket");
    EXPECT_FALSE(stored().value("SyncCalendar").toBool());
    // After 300 s, now − 300 is the time of the earlier sync, so CalendarLastSync did not move.
    EXPECT_EQ(stored().value("CalendarLastSync").toDateTime(), clock.now().addSecs(-300));
    EXPECT_TRUE(server.calls().isEmpty());
}

TEST_F(SynchronizationManagerTest, EveryStartHasExactlyOneEnd)
{
    // Both kinds are on, so each pair of calls below starts one run of each kind.
    syncSite({{"SyncAddressbook", true}, {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}}}});
    server.withModel([](Fixtures::CrmModel& model) {
        model.syncRangeStart = QDateTime(QDate(2026, 3, 1), QTime(), Qt::UTC);
        model.syncRangeEnd = QDateTime(QDate(2026, 4, 1), QTime(), Qt::UTC);
    });
    NotificationLog log({TASynchronizationManager::kCopyAppointmentsStartedNotification,
                         TASynchronizationManager::kCopyAppointmentsCompletedNotification,
                         TASynchronizationManager::kCopyContactsStartedNotification,
                         TASynchronizationManager::kCopyContactsCompletedNotification});
    start();
    // Both delays are 1 s for a site that never synced, so advance(1) fires both timed runs.
    advance(1);  // both timed runs
    manager->syncCalendarNowForSite(stored());
    manager->syncAddressbookNowForSite(stored());
    // The next calendar run fails at Hello and must still post its end.
    server.failNext(Fixtures::CrmFailure::SoapFault500, "Hello");
    manager->syncCalendarNowForSite(stored());
    // The last address-book run names a site that is no longer stored; it must also start and end
    // exactly once.
    store->removeSite(stored());
    manager->syncAddressbookNowForSite({{"Sitename", siteName()}});
    settle();
    // Three of each kind, and never an end without its start.
    QHash<QString, int> open;
    QHash<QString, int> started;
    for (const auto& entry : log.entries()) {
        const QString name = entry.notification.name;
        const QString kind = name.contains("Appointments") ? "calendar" : "contacts";
        if (name.endsWith("StartedNotification")) {
            ++open[kind];
            ++started[kind];
        } else {
            EXPECT_GT(open[kind]--, 0) << name.toStdString();
        }
    }
    EXPECT_EQ(started.value("calendar"), 3);
    EXPECT_EQ(started.value("contacts"), 3);
    EXPECT_EQ(open.value("calendar"), 0);
    EXPECT_EQ(open.value("contacts"), 0);
    // The completions are read by position, so this relies on the calendar runs ending in the
    // order they started.
    const auto completed = log.named(TASynchronizationManager::kCopyAppointmentsCompletedNotification);
    EXPECT_TRUE(completed.at(0).notification.userInfo.isEmpty());
    EXPECT_EQ(completed.at(2).notification.userInfo.value("SyncedAppointmentsCount"), QVariant(0));
}

TEST_F(SynchronizationManagerTest, AFailedHelloLeavesTheLastSyncDate)
{
    const QDateTime before = clock.now().addSecs(-3600);
    syncSite({{"CalendarLastSync", before}});
    start();
    // Hello is set to fail for the next five calls.
    server.failNext(Fixtures::CrmFailure::SoapFault500, "Hello", 5);
    NotificationLog log({TASynchronizationManager::kCopyAppointmentsCompletedNotification});
    advance(1);
    // The failed run leaves CalendarLastSync at the hour-old value, posts one completion and
    // leaves no timer pending.
    EXPECT_EQ(stored().value("CalendarLastSync").toDateTime(), before);
    EXPECT_EQ(log.entries().size(), 1);
    EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Calendar));
}

TEST_F(SynchronizationManagerTest, AMissingTimersFileEmptiesCalendarAndGroupAnUnreadableOneIsSetAside)
{
    // What the program wrote: with the site mark, and in the form it used before the mark existed
    // (its PRODID, the file name being the UID, an upper-case UUID).
    const QByteArray prodid = "PRODID:-//Velmora//Velmora Web Extensions//EN\r\n";
    // The legacy copies are recognised by an upper-case UUID file name that equals the UID,
    // together with the program's PRODID.
    const QString legacyId = "0F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
    ASSERT_TRUE(TestSupport::writeFile(calendarFolder() + "/marked.ics",
                                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + prodid + "BEGIN:VEVENT\r\nUID:marked\r\n"
                                       "DTSTART:20260302T100000Z\r\nX-VELMORA-SITE:crm.example.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
    ASSERT_TRUE(TestSupport::writeFile(calendarFolder() + "/" + legacyId + ".ics",
                                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + prodid + "BEGIN:VEVENT\r\nUID:" + legacyId.toLatin1()
                                           + "\r\nDTSTART:20260302T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/ours.vcf",
                                       "BEGIN:VCARD\r\nVERSION:3.0\r\n" + prodid + "UID:ours\r\nFN:O\r\nCATEGORIES:Velmora\r\n"
                                       "X-VELMORA-SITE:crm.example.test\r\nEND:VCARD\r\n"));
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/" + legacyId + ".vcf",
                                       "BEGIN:VCARD\r\nVERSION:3.0\r\n" + prodid + "UID:" + legacyId.toLatin1()
                                           + "\r\nFN:L\r\nCATEGORIES:Velmora\r\nEND:VCARD\r\n"));
    // The user's own: an event made in the calendar by another program (even with a UUID name) and a
    // card filed under "Velmora".
    const QByteArray userEvent = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//khal//EN\r\nBEGIN:VEVENT\r\n"
                                 "UID:9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B\r\nDTSTART:20260302T100000Z\r\n"
                                 "SUMMARY:Dentist\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const QByteArray userCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:mine-in-group\r\nFN:M\r\nCATEGORIES:Velmora\r\nEND:VCARD\r\n";
    ASSERT_TRUE(TestSupport::writeFile(calendarFolder() + "/9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B.ics", userEvent));
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/mine-in-group.vcf", userCard));
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/mine.vcf",
                                       "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:mine\r\nFN:M\r\nEND:VCARD\r\n"));
    // With no timers file, start removes the marked copies and the legacy ones. It keeps an event
    // from another producer, even one with a UUID name, and cards without the program's PRODID,
    // including one filed under the group.
    start();
    EXPECT_FALSE(QFileInfo::exists(calendarFolder() + "/marked.ics"));
    EXPECT_FALSE(QFileInfo::exists(calendarFolder() + "/" + legacyId + ".ics"));
    EXPECT_FALSE(QFileInfo::exists(contactsFolder() + "/ours.vcf"));
    EXPECT_FALSE(QFileInfo::exists(contactsFolder() + "/" + legacyId + ".vcf"));
    EXPECT_EQ(TestSupport::readFile(calendarFolder() + "/9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B.ics"), userEvent);
    EXPECT_EQ(TestSupport::readFile(contactsFolder() + "/mine-in-group.vcf"), userCard);
    EXPECT_TRUE(QFileInfo::exists(contactsFolder() + "/mine.vcf"));

    // A damaged file is set aside whole, and the copies it named stay. A binary file nested 200,000
    // deep crashed every start, one of a few kilobytes swelled to gigabytes.
    const QString folder = QFileInfo(timersPath()).absolutePath();
    const struct {
        const char* name;
        QByteArray content;
    } damaged[] = {
        {"not a property list", "not a property list"},
        {"binary, nested 200,000 deep", BinaryPlist::nested(200000)},
        {"binary, 3 levels of 200 references", BinaryPlist::swelling(3, 200)},
        // Each entity libplist replaced moved the rest of its string: 16 MB of them read for minutes.
        {"entities that would move a byte more than the bound to replace",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" + BinaryPlist::entityText("&amp;", 10000, PropertyList::kEntityBytes + 1)
             + "</key><dict/></dict></plist>"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        // Each case starts with no manager and no earlier set-aside file, so the count of one
        // belongs to this case.
        manager.reset();
        for (const QString& name : QDir(folder).entryList({"timers.plist.unreadable-*"}))
            QFile::remove(folder + "/" + name);
        ASSERT_TRUE(TestSupport::writeFile(timersPath(), d.content));
        // The copy is written again in each case to show that a damaged file, unlike a missing
        // one, does not lead to removal.
        ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/ours.vcf",
                                           "BEGIN:VCARD\r\nVERSION:3.0\r\n" + prodid + "UID:ours\r\nFN:O\r\nCATEGORIES:Velmora\r\n"
                                           "X-VELMORA-SITE:crm.example.test\r\nEND:VCARD\r\n"));
        start();
        EXPECT_TRUE(QFileInfo::exists(contactsFolder() + "/ours.vcf"));
        const QStringList aside = QDir(folder).entryList({"timers.plist.unreadable-*"});
        ASSERT_EQ(aside.size(), 1);
        // The set-aside file keeps the damaged bytes unchanged.
        EXPECT_EQ(TestSupport::readFile(folder + "/" + aside.first()), d.content);
    }
}

TEST_F(SynchronizationManagerTest, ChecksDoNotPileUpAndClearingDropsTheTimer)
{
    syncSite();
    start();
    server.clearCalls();
    server.setRecordingCalls(true);
    // The item runs on calendarAndAddressbookQueue itself, so all ten checks are requested while
    // the queue is busy.
    manager->calendarAndAddressbookQueue().async([this] {
        // While this item holds the queue, ten checks come; one of them runs.
        for (int i = 0; i < 10; ++i)
            manager->checkTimers();
    });
    settle();
    // Only one probe reaches the server.
    EXPECT_EQ(operationsCalled().count("GetAppointmentSyncDateRange"), 1);
    ASSERT_TRUE(manager->pendingTimerInterval(siteName(), Kind::Calendar));
    // Clearing removes the pending calendar timer once the queue has run.
    manager->clearCalendarSychronizationTimerForSite(stored());
    settle();
    EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Calendar));
}

TEST_F(SynchronizationManagerTest, BindingsFollowTheSiteAtLoadAndWhenItIsRenamed)
{
    // Left by a version that stored the site without its "/" and one that stored it with.
    QString bare = siteName();
    // bare is the site name without its trailing "/".
    bare.chop(1);
    ASSERT_TRUE(PropertyList::write(timersPath(), QVariantMap{{"calsync_" + bare, QVariantMap{{"eventIDs", QVariantList{"e1"}}}},
                                                              {"calsync_" + siteName(), QVariantMap{{"eventIDs", QVariantList{"e2"}}}}}));
    syncSite();
    start();
    const auto bindings = [this](const QString& name) {
        QStringList ids;
        for (const QVariant& id : manager->syncedEventIDsForSite({{"Sitename", name}}).value_or(QVariantList()))
            ids << id.toString();
        ids.sort();
        return ids;
    };
    // At load both spellings are read as one site, so both IDs are found under the canonical name.
    EXPECT_EQ(bindings(siteName()), (QStringList{"e1", "e2"}));

    const QString renamed = siteName() + "crm";
    QVariantMap moved = stored();
    moved.insert("Sitename", renamed);
    // updateSitename takes the new record and the old name; settle lets the manager move the
    // bindings.
    ASSERT_TRUE(store->updateSitename(moved, siteName()));
    settle();
    EXPECT_EQ(bindings(renamed), (QStringList{"e1", "e2"}));
    EXPECT_TRUE(bindings(siteName()).isEmpty());
    EXPECT_TRUE(timersFile().contains("calsync_" + renamed));
}

TEST_F(SynchronizationManagerTest, BindingsUnderAnotherSpellingAreMovedOnceAndWrittenBack)
{
    // A site without automatic sync: no timer writes the file on its own.
    addSite({{"AutoLogin", false}, {"SyncCalendar", true}});
    QString bare = siteName();
    bare.chop(1);
    const auto binding = [](const char* uid) { return QVariantMap{{"EventUID", uid}, {"AppointmentId", 7}}; };
    const auto person = [](const char* id) { return QVariantMap{{"ABPersonID", id}, {"PersonId", 3}}; };
    // The bare spelling holds one binding the canonical entry holds as well.
    ASSERT_TRUE(PropertyList::write(timersPath(), QVariantMap{
        {"calsync_" + bare, QVariantMap{{"eventIDs", QVariantList{binding("e1"), binding("e2")}}}},
        {"calsync_" + siteName(), QVariantMap{{"eventIDs", QVariantList{binding("e2"), binding("e3")}}}},
        {"adrsync_" + bare, QVariantMap{{"abPersons", QVariantList{person("p1")}}}}}));
    // The merge appends bindings found only under the bare spelling after the canonical ones,
    // keeping e2 once and adding e1 at the end. The address-book entry moves under the canonical
    // name.
    const QVariantMap expected{
        {"calsync_" + siteName(), QVariantMap{{"eventIDs", QVariantList{binding("e2"), binding("e3"), binding("e1")}}}},
        {"adrsync_" + siteName(), QVariantMap{{"abPersons", QVariantList{person("p1")}}}}};

    start();
    EXPECT_EQ(timersFile(), expected);
    // The merge is saved with a single write.
    EXPECT_EQ(manager->timersFileWrites(), 1);
    manager.reset();
    // written keeps the bytes so that the next start can be shown to leave them untouched.
    const QByteArray written = TestSupport::readFile(timersPath());

    // The next start finds everything in place: nothing to move, nothing written.
    start();
    EXPECT_EQ(manager->timersFileWrites(), 0);
    EXPECT_EQ(eventBindings(), expected.value("calsync_" + siteName()).toMap().value("eventIDs").toList());
    EXPECT_EQ(personBindings(), expected.value("adrsync_" + siteName()).toMap().value("abPersons").toList());
    manager.reset();
    EXPECT_EQ(TestSupport::readFile(timersPath()), written);
}

// A site's copies and bindings are removed at start only when Delete Site recorded the site as
// deleted. A site that is merely missing from the configuration (the file unreadable and set aside, or
// deleted, or replaced by one without the site) keeps them; a recorded deletion waits while the
// configuration cannot be read.
TEST_F(SynchronizationManagerTest, OnlyARecordedDeletionRemovesASitesCopiesAtStart)
{
    QDir().mkpath(calendarFolder());
    const QString copy = calendarFolder() + "/ours.ics";
    const QByteArray event = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmora//Velmora Web Extensions//EN\r\n"
                             "BEGIN:VEVENT\r\nUID:ours\r\nDTSTART:20260406T090000Z\r\nDTEND:20260406T100000Z\r\n"
                             "SUMMARY:Meeting\r\nX-VELMORA-SITE:" + siteName().toUtf8() + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    ASSERT_TRUE(TestSupport::writeFile(copy, event));
    // The binding links the event UID "ours" to appointment 1.
    const QVariantMap timers{{"calsync_" + siteName(), QVariantMap{{"eventIDs", QVariantList{QVariantMap{{"EventUID", "ours"}, {"AppointmentId", 1}}}}}}};
    QVariantMap recorded = timers;
    // recorded is the same bindings plus a DeletedSites entry for the site.
    recorded.insert("DeletedSites", QVariantList{siteName()});
    QTemporaryDir damaged;
    ASSERT_TRUE(damaged.isValid());
    ASSERT_TRUE(TestSupport::writeFile(damaged.filePath(RuzeDerConfigurationManager::kFileName), "not a property list"));
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    // This configuration can be read but holds only another site.
    ASSERT_TRUE(PropertyList::write(other.filePath(RuzeDerConfigurationManager::kFileName),
                                    QVariantMap{{"Sites", QVariantMap{{"https://other.example.test:443/", QVariantMap{{"Sitename", "https://other.example.test:443/"}}}}}}));
    struct Case {
        const char* name;
        QString configuration;  // the folder of the configuration the start reads
        QVariantMap timers;
    };
    // In every case here, the bindings and the copy must survive start.
    const Case kept[] = {
        {"unreadable configuration", damaged.path(), timers},
        {"no configuration file", QString(), timers},
        {"a configuration without the site", other.path(), timers},
        {"deletion recorded, configuration unreadable", damaged.path(), recorded},
    };
    for (const Case& c : kept) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PropertyList::write(timersPath(), c.timers));
        QTemporaryDir empty;
        // store is pointed at a configuration store installed on the case's folder; an empty
        // temporary folder gives the case with no file.
        store = &TestConfigurationStore::install(c.configuration.isEmpty() ? empty.path() : c.configuration);
        // In every case the site is absent from the configuration.
        ASSERT_TRUE(stored().isEmpty());
        start();
        EXPECT_TRUE(manager->sitesLeftBehind().isEmpty());
        manager.reset();
        // After the manager is gone, the timers file and the copy are both unchanged.
        EXPECT_EQ(timersFile(), c.timers);
        EXPECT_EQ(TestSupport::readFile(copy), event);
        // The damaged file went aside; the next case finds it in place again.
        ASSERT_TRUE(TestSupport::writeFile(damaged.filePath(RuzeDerConfigurationManager::kFileName), "not a property list"));
    }

    // Recorded, and the site is in the configuration: Delete Site was cut short before the
    // configuration changed, or the site was added again. The record goes; the copies stay its own.
    QTemporaryDir withSite;
    ASSERT_TRUE(withSite.isValid());
    // With the site present again, start drops the DeletedSites record but keeps the bindings and
    // the copy.
    store = &TestConfigurationStore::install(withSite.path());
    addSite();
    ASSERT_TRUE(PropertyList::write(timersPath(), recorded));
    start();
    manager.reset();
    EXPECT_EQ(timersFile(), timers);
    EXPECT_EQ(TestSupport::readFile(copy), event);
    // The record is written again for the final part.
    ASSERT_TRUE(PropertyList::write(timersPath(), recorded));

    // The recorded deletion, read with a configuration that can be read: the start removes the copy,
    // the bindings and then the record.
    store = &TestConfigurationStore::install(other.path());
    start();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(timersFile(), QVariantMap());
}

// The start-time removal of a deleted site whose events were gone already logs one line for them all.
TEST_F(SynchronizationManagerTest, EventsAlreadyGoneAreCountedInOneLine)
{
    // Five hundred bindings point to events that do not exist, and the site is recorded as
    // deleted.
    QVariantList bindings;
    for (int i = 0; i < 500; ++i)
        bindings.append(QVariantMap{{"EventUID", QString("gone-%1").arg(i)}, {"AppointmentId", i}});
    ASSERT_TRUE(PropertyList::write(timersPath(), QVariantMap{{"calsync_" + siteName(), QVariantMap{{"eventIDs", bindings}}},
                                                              {"DeletedSites", QVariantList{siteName()}}}));
    // The calendar folder exists but is empty.
    QDir().mkpath(calendarFolder());
    LogCapture logs;
    start();
    EXPECT_EQ(timersFile(), QVariantMap());
    // One line carries the count of 500 instead of one line for each missing event.
    const QStringList notFound = logs.lines("velmora.sync").filter("Could not find");
    ASSERT_EQ(notFound.size(), 1) << notFound.mid(0, 3).join('\n').toStdString();
    EXPECT_TRUE(notFound.first().contains("500")) << notFound.first().toStdString();
}

} // namespace
