// A program killed (SIGKILL) after a run wrote its events or contacts and before their bindings reached
// "timers.plist": the next run takes the copies over instead of writing them again and removes those
// no appointment or person claims, and deleting the site removes every copy of it, bound or not. A
// program killed while Delete Site removed the copies: the next start finishes the removal. The user's
// own files and another site's copies stay as they are.
#include "SyncTestSupport.h"

#include <QProcess>

namespace {

const QString kOtherSite = QStringLiteral("other.example.test");

// A list of file names as a failure message shows it.
std::string names(const QStringList& list)
{
    return list.join(QLatin1Char(' ')).toStdString();
}

class InterruptedRunTest : public SyncTest {
protected:
    void SetUp() override
    {
        SyncTest::SetUp();
        // The child runs on the system clock: both sides see the same calendar window.
        clock.set(QDateTime::currentDateTimeUtc());
        server.withModel([this](Fixtures::CrmModel& model) {
            model.syncRangeStart = clock.now().addDays(-7);
            model.syncRangeEnd = clock.now().addDays(200);
        });
        writeUserFiles();
    }

    // The files the user and another site keep beside ours, and the other site's bindings.
    void writeUserFiles()
    {
        m_kept = {
            {calendarFolder() + "/user-event.ics",
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Someone//Else//EN\r\nBEGIN:VEVENT\r\nUID:user-event\r\n"
             "DTSTART:20260405T090000Z\r\nDTEND:20260405T100000Z\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"},
            {calendarFolder() + "/other-event.ics",
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmora//Velmora Web Extensions//EN\r\nBEGIN:VEVENT\r\n"
             "UID:other-event\r\nDTSTART:20260406T090000Z\r\nDTEND:20260406T100000Z\r\nSUMMARY:Meeting - Topic 0\r\n"
             "X-VELMORA-SITE:other.example.test\r\nX-VELMORA-APPOINTMENT-ID:1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"},
            {contactsFolder() + "/user-anna.vcf",
             "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:user-anna\r\nN:Berg;Anna;;;\r\nFN:Anna Berg\r\nEND:VCARD\r\n"},
            {contactsFolder() + "/user-filed.vcf",
             "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:user-filed\r\nN:Falk;Eva;;;\r\nFN:Eva Falk\r\nCATEGORIES:Velmora\r\n"
             "X-VELMORA-SITE:" + siteName().toUtf8() + "\r\nEND:VCARD\r\n"},
            {contactsFolder() + "/other-card.vcf",
             "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Velmora//Velmora Web Extensions//EN\r\nUID:other-card\r\n"
             "N:Nilsen;Olga;;;\r\nFN:Olga Nilsen\r\nCATEGORIES:Velmora\r\nX-VELMORA-SITE:other.example.test\r\n"
             "X-VELMORA-PERSON-ID:901\r\nEND:VCARD\r\n"},
        };
        for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it)
            ASSERT_TRUE(TestSupport::writeFile(it.key(), it.value()));
        store->updateSite({{"Sitename", kOtherSite}});
        // The program ran before: its timers file holds the other site's bindings.
        const QVariantMap timers{
            {"calsync_" + kOtherSite, QVariantMap{{"eventIDs", QVariantList{QVariantMap{{"EventUID", "other-event"}, {"AppointmentId", 1}}}}}},
            {"adrsync_" + kOtherSite, QVariantMap{{"abPersons", QVariantList{QVariantMap{{"PersonId", 901}, {"ABPersonID", "other-card"}}}}}}};
        ASSERT_TRUE(PropertyList::write(timersPath(), timers));
    }

    void expectUserFilesKept()
    {
        for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it)
            EXPECT_EQ(TestSupport::readFile(it.key()), it.value()) << it.key().toStdString();
    }

    static QVariantMap person(qint64 id)
    {
        return {{"PersonId", id}, {"PersonFirstName", QString("First%1").arg(id)}, {"PersonLastName", "Person"},
                {"PersonFullName", QString("First%1 Person").arg(id)}};
    }

    // Forty appointments over five months (beyond the calendar window of three), two of `pool`
    // participants each, and a document appointment, which is not copied.
    void setAppointments(int pool = 5)
    {
        server.withModel([this, pool](Fixtures::CrmModel& model) {
            model.appointments.clear();
            for (int i = 0; i < 40; ++i) {
                const QDateTime start = clock.now().addDays(1 + i * 4);
                model.appointments.append({{"AppointmentId", qint64(i + 1)}, {"TaskName", "Meeting"},
                                           {"AppointmentText", QString("Topic %1").arg(i)}, {"StartTime", start},
                                           {"EndDate", start.addSecs(3600)},
                                           {"Participants", QVariantList{person(201 + i % pool), person(201 + (i + 1) % pool)}}});
            }
            const QDateTime start = clock.now().addDays(2);
            model.appointments.append({{"AppointmentId", qint64(99)}, {"TaskName", "Document"}, {"StartTime", start},
                                       {"EndDate", start.addSecs(3600)}});
        });
    }

    // Twenty persons in the selection, among them two with equal fields.
    void setSelection()
    {
        server.withModel([](Fixtures::CrmModel& model) {
            model.persons.clear();
            Fixtures::CrmSelection selection{5, "Customers", {}};
            for (qint64 id = 301; id <= 320; ++id) {
                QVariantMap p = person(id == 320 ? 319 : id);
                p.insert("PersonId", id);
                model.persons.insert(id, p);
                selection.personIds.append(id);
            }
            model.selections = {selection};
        });
    }

    // The program's run in a child process, killed with SIGKILL once the run has written its files.
    void runChildUntilWritten(const char* kind) { runChildUntil(kind, "WRITTEN\n"); }

    // The child in `mode`, killed with SIGKILL once it has reported `word`. Its configuration is read
    // from and written to `configurationFolder` (a folder of its own when none is given).
    void runChildUntil(const char* mode, const QByteArray& word, const QString& configurationFolder = {})
    {
        QTemporaryDir configuration;
        ASSERT_TRUE(configuration.isValid());
        QProcess child;
        child.setProgram(QStringLiteral(VELMORA_INTERRUPTED_RUN_CHILD));
        child.setArguments({QFileInfo(timersPath()).absolutePath(),
                            configurationFolder.isEmpty() ? configuration.path() : configurationFolder, server.serviceUrl(),
                            ticket, QString::fromLatin1(mode)});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        const bool written = TestSupport::waitUntil([&] {
            output += child.readAllStandardOutput();
            return output.contains(word);
        }, 60000);
        child.kill();  // SIGKILL
        child.waitForFinished();
        ASSERT_TRUE(written) << output.constData();
    }

    QStringList siteEventIds()
    {
        QStringList ids;
        for (const CalendarEvent& event : events())
            if (event.site == siteName())
                ids << event.id;
        ids.sort();
        return ids;
    }
    QStringList siteContactIds()
    {
        QStringList ids;
        for (const Contact& contact : contacts())
            if (ContactStore::mark(contact, ContactStore::kSiteProperty) == siteName() && contact.id != "user-filed")
                ids << contact.id;
        ids.sort();
        return ids;
    }
    QStringList boundIds(const QVariantList& bindings, const char* key)
    {
        QStringList ids;
        for (const QVariant& binding : bindings)
            ids << binding.toMap().value(QString::fromLatin1(key)).toString();
        ids.sort();
        return ids;
    }

    // Deletes the site as the preferences window does; no copy of it may stay, and nothing else may go.
    void deleteSiteAndExpectNoCopyLeft()
    {
        const QVariantMap site = stored();
        store->removeSite(site);
        manager->forgetSite(site);
        settle();
        EXPECT_EQ(names(siteEventIds()), "");
        EXPECT_EQ(names(siteContactIds()), "");
        expectUserFilesKept();
        EXPECT_FALSE(timersFile().contains("calsync_" + siteName()));
        EXPECT_FALSE(timersFile().contains("adrsync_" + siteName()));
    }

    void contactsSite()
    {
        syncSite({{"SyncCalendar", false}, {"SyncAddressbook", true},
                  {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}}}});
    }

    // The child's run killed between its files and its bindings, then the manager of this process
    // started on what it left: the copies on disk, none of them bound.
    void killRunBetweenFilesAndBindings(bool calendar)
    {
        if (calendar) {
            syncSite();
            setAppointments();
        } else {
            contactsSite();
            setSelection();
        }
        ASSERT_NO_FATAL_FAILURE(runChildUntilWritten(calendar ? "calendar" : "contacts"));
        // Forty events with their five participants, or twenty persons.
        ASSERT_EQ(siteEventIds().size(), calendar ? 40 : 0);
        ASSERT_EQ(siteContactIds().size(), calendar ? 5 : 20);
        const QVariantMap entry = timersFile().value((calendar ? "calsync_" : "adrsync_") + siteName()).toMap();
        ASSERT_FALSE(entry.contains("eventIDs") || entry.contains("abPersons"));
        start();
    }

    void killDeleteSiteThenStart(const char* mode);
    void killTimedRunThenStart(Kind kind);

    QMap<QString, QByteArray> m_kept;
};

TEST_F(InterruptedRunTest, CalendarRunKilledBeforeItsBindingsIsTakenOverByTheNextRun)
{
    ASSERT_NO_FATAL_FAILURE(killRunBetweenFilesAndBindings(true));
    const QStringList written = siteEventIds();
    const QStringList participants = siteContactIds();
    // What an earlier crash left: a second copy of one appointment.
    const QString second = QStringLiteral("FFFFFFFF-0000-4000-8000-000000000000");
    QByteArray copy = TestSupport::readFile(calendarFolder() + "/" + written.first() + ".ics");
    ASSERT_FALSE(EventStore::parse(copy)->appointmentId.isEmpty());
    copy.replace(written.first().toUtf8(), second.toUtf8());
    ASSERT_TRUE(TestSupport::writeFile(calendarFolder() + "/" + second + ".ics", copy));
    // And person 205 attends none of the appointments any more: its contact goes.
    setAppointments(4);
    QStringList participantsLeft;
    for (const Contact& contact : contacts())
        if (participants.contains(contact.id) && contact.givenName != "First205")
            participantsLeft << contact.id;
    participantsLeft.sort();
    ASSERT_EQ(participantsLeft.size(), 4);

    EXPECT_EQ(manager->syncedEventIDsForSite(stored()).value_or(QVariantList()).size(), 0);
    NotificationLog log({TASynchronizationManager::kCopyAppointmentsCompletedNotification});
    manager->syncCalendarNowForSite(stored());
    settle();
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_EQ(log.entries().first().notification.userInfo.value("SyncedAppointmentsCount").toInt(), 40);
    // The same files, each bound once; the second copy is gone.
    EXPECT_EQ(names(siteEventIds()), names(written));
    EXPECT_EQ(names(boundIds(eventBindings(), "EventUID")), names(written));
    EXPECT_EQ(names(siteContactIds()), names(participantsLeft));
    EXPECT_EQ(names(boundIds(personBindings(), "ABPersonID")), names(participantsLeft));
    expectUserFilesKept();

    deleteSiteAndExpectNoCopyLeft();
}

TEST_F(InterruptedRunTest, DeletingTheSiteAfterAKilledCalendarRunLeavesNoCopy)
{
    ASSERT_NO_FATAL_FAILURE(killRunBetweenFilesAndBindings(true));
    deleteSiteAndExpectNoCopyLeft();
}

TEST_F(InterruptedRunTest, ContactsRunKilledBeforeItsBindingsIsTakenOverByTheNextRun)
{
    ASSERT_NO_FATAL_FAILURE(killRunBetweenFilesAndBindings(false));
    const QStringList written = siteContactIds();
    // Person 305 left the selection meanwhile: its unbound copy goes.
    server.withModel([](Fixtures::CrmModel& model) { model.selections[0].personIds.removeAll(305); });
    NotificationLog log({TASynchronizationManager::kCopyContactsCompletedNotification});
    manager->syncAddressbookNowForSite(stored());
    settle();
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_EQ(log.entries().first().notification.userInfo.value("SyncedPersonsCount").toInt(), 19);
    const QStringList kept = siteContactIds();
    EXPECT_EQ(kept.size(), 19);
    EXPECT_EQ(names(boundIds(personBindings(), "ABPersonID")), names(kept));
    for (const QString& id : kept)
        EXPECT_TRUE(written.contains(id)) << id.toStdString() << " was written anew";
    for (const Contact& contact : contacts())
        EXPECT_NE(contact.givenName, "First305");
    expectUserFilesKept();

    deleteSiteAndExpectNoCopyLeft();
}

TEST_F(InterruptedRunTest, DeletingTheSiteAfterAKilledContactsRunLeavesNoCopy)
{
    ASSERT_NO_FATAL_FAILURE(killRunBetweenFilesAndBindings(false));
    deleteSiteAndExpectNoCopyLeft();
}

// A Delete Site killed while it removed the copies (before the events went, or between the events and
// the contacts), then a start over what it left: the bindings and marked copies of a site the
// configuration no longer has. The start removes them; the other site's copies, the card both sites
// bind, and the user's files stay.
void InterruptedRunTest::killDeleteSiteThenStart(const char* mode)
{
    syncSite();
    setAppointments();
    // Olga Nilsen attends too: the run finds the other site's card for her and binds it as well.
    server.withModel([](Fixtures::CrmModel& model) {
        model.appointments[0]["Participants"] = QVariantList{
            QVariantMap{{"PersonId", qint64(777)}, {"PersonFirstName", "Olga"}, {"PersonLastName", "Nilsen"}}};
    });
    start();
    manager->syncCalendarNowForSite(stored());
    settle();
    ASSERT_EQ(siteEventIds().size(), 40);
    ASSERT_EQ(siteContactIds().size(), 5);
    ASSERT_TRUE(boundIds(personBindings(), "ABPersonID").contains("other-card"));
    // What an earlier run cut short left: a copy of the site that no binding names.
    const QString first = siteEventIds().first();
    const QString unbound = QStringLiteral("EEEEEEEE-0000-4000-8000-000000000000");
    QByteArray copy = TestSupport::readFile(calendarFolder() + "/" + first + ".ics");
    copy.replace(first.toUtf8(), unbound.toUtf8());
    ASSERT_TRUE(TestSupport::writeFile(calendarFolder() + "/" + unbound + ".ics", copy));
    manager.reset();

    ASSERT_NO_FATAL_FAILURE(runChildUntil(mode, "REMOVING\n"));
    // The child deleted the site from its configuration; this process's is the next start's.
    store->removeSite(stored());
    const QVariantMap left = timersFile();
    ASSERT_TRUE(left.contains("adrsync_" + siteName())) << "the killed removal left the site's bindings";
    ASSERT_EQ(left.value("DeletedSites"), QVariantList{siteName()}) << "the deletion was recorded";
    ASSERT_EQ(siteContactIds().size(), 5) << "the contacts were not removed yet";

    start();
    EXPECT_EQ(names(siteEventIds()), "");
    EXPECT_EQ(names(siteContactIds()), "");
    const QVariantMap timers = timersFile();
    EXPECT_FALSE(timers.contains("calsync_" + siteName()));
    EXPECT_FALSE(timers.contains("adrsync_" + siteName()));
    EXPECT_FALSE(timers.contains("DeletedSites")) << "the record goes with the last copy";
    EXPECT_EQ(timers.value("calsync_" + kOtherSite), left.value("calsync_" + kOtherSite));
    EXPECT_EQ(timers.value("adrsync_" + kOtherSite), left.value("adrsync_" + kOtherSite));
    expectUserFilesKept();

    // A later start finds nothing to do.
    manager.reset();
    start();
    EXPECT_EQ(manager->timersFileWrites(), 0);
    EXPECT_EQ(timersFile(), timers);
}

// The program killed in the middle of a timed run (its events or contacts written, their bindings
// not): the next start counts that run as not done and runs it again a second later, not a whole rate
// after the run began.
void InterruptedRunTest::killTimedRunThenStart(Kind kind)
{
    const bool calendar = kind == Kind::Calendar;
    if (calendar)
        setAppointments();
    else
        setSelection();
    QTemporaryDir configuration;
    ASSERT_TRUE(configuration.isValid());
    ASSERT_NO_FATAL_FAILURE(runChildUntil(calendar ? "calendar" : "contacts", "WRITTEN\n", configuration.path()));
    const auto copies = [&] { return calendar ? siteEventIds() : siteContactIds(); };
    const auto bound = [&] {
        return calendar ? boundIds(eventBindings(), "EventUID") : boundIds(personBindings(), "ABPersonID");
    };
    const int count = calendar ? 40 : 20;
    ASSERT_EQ(copies().size(), count);

    // The next start reads what the killed program left in its configuration.
    store = &TestConfigurationStore::install(configuration.path());
    ASSERT_TRUE(stored().value(calendar ? "SyncCalendar" : "SyncAddressbook").toBool());
    start();
    const std::optional<double> delay = manager->pendingTimerInterval(siteName(), kind);
    ASSERT_TRUE(delay.has_value());
    EXPECT_LE(*delay, 60.0) << "the run waits " << *delay << " s";
    advance(qint64(*delay));
    EXPECT_EQ(bound().size(), count);
    EXPECT_EQ(stored().value(calendar ? "CalendarLastSync" : "AddressbookLastSync").toDateTime(), clock.now());
    EXPECT_EQ(names(copies()), names(bound()));
    expectUserFilesKept();
}

TEST_F(InterruptedRunTest, ACalendarRunKilledInTheMiddleRunsAgainSoonAfterTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(killTimedRunThenStart(Kind::Calendar));
}

TEST_F(InterruptedRunTest, AContactsRunKilledInTheMiddleRunsAgainSoonAfterTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(killTimedRunThenStart(Kind::Addressbook));
}

TEST_F(InterruptedRunTest, AStartFinishesADeleteSiteKilledBeforeItsEventsWent)
{
    ASSERT_NO_FATAL_FAILURE(killDeleteSiteThenStart("delete-calendar"));
}

TEST_F(InterruptedRunTest, AStartFinishesADeleteSiteKilledBeforeItsContactsWent)
{
    ASSERT_NO_FATAL_FAILURE(killDeleteSiteThenStart("delete-contacts"));
}

} // namespace
