/*
 * Drives the calendar copy end to end against the fixture CRM server. Appointments are placed in
 * the server model with setAppointments, and syncNow asks the manager for an immediate calendar
 * run of the stored site, waits with settle and returns the count from the completion
 * notification. Results are read back as event files, event bindings that pair an AppointmentId
 * with an EventUID, contacts of the group, person bindings, and the calsync_ entry of the timers
 * file. Every test creates its site with syncSite, or stores one, before start, and later runs
 * reuse whatever bindings and files the earlier runs left.
 */
#include "SyncTestSupport.h"

namespace {

class CalendarRunTest : public SyncTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so the server and store exist before openSyncRange gives the
        // model the default range. Tests that remove or invert the range start from that default.
        SyncTest::SetUp();
        openSyncRange();
    }

    // Every time lies in one fixed month in UTC, so day numbers can be compared directly. Hour 0
    // is used for the all-day case.
    QDateTime at(int day, int hour) const { return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::UTC); }

    // Builds a participant as the server sends it, with the full name made from first and last
    // name joined by a space. Keys in extra are added on top, replacing any with the same name.
    static QVariantMap participant(qint64 id, const QString& first, const QString& last, const QVariantMap& extra = {})
    {
        QVariantMap p{{"PersonId", id}, {"PersonFirstName", first}, {"PersonLastName", last},
                      {"PersonFullName", first + " " + last}};
        p.insert(extra);
        return p;
    }

    // Runs a calendar sync now and returns the count it reported.
    int syncNow()
    {
        // The log is opened before the run starts so that the completion notification cannot be
        // missed.
        NotificationLog log({TASynchronizationManager::kCopyAppointmentsCompletedNotification});
        manager->syncCalendarNowForSite(stored());
        settle();
        const auto completed = log.entries();
        EXPECT_EQ(completed.size(), 1);
        // Exactly one completion is expected per run. If none arrived, -1 is returned so the
        // caller's count check fails as well.
        return completed.isEmpty() ? -1 : completed.first().notification.userInfo.value("SyncedAppointmentsCount").toInt();
    }

    // First indexes the event files by their id, then maps each binding's AppointmentId to the
    // event its EventUID names. A binding whose file has been deleted maps to a
    // default-constructed CalendarEvent rather than being left out.
    QHash<qint64, CalendarEvent> eventsByAppointment()
    {
        QHash<QString, CalendarEvent> byId;
        for (const CalendarEvent& event : events())
            byId.insert(event.id, event);
        QHash<qint64, CalendarEvent> result;
        for (const QVariant& binding : eventBindings())
            result.insert(binding.toMap().value("AppointmentId").toLongLong(), byId.value(binding.toMap().value("EventUID").toString()));
        return result;
    }
};

TEST_F(CalendarRunTest, FirstRunWritesEventsLinksNotesAndParticipants)
{
    // The serial number holds a slash, a space and an ampersand, so that the meeting's URL can
    // show they come out percent-encoded in db_id.
    syncSite({{"SerialNumber", "S/N 7&x"}});
    start();
    // Four appointments: a meeting with two participants, an all-day assignment, a Document
    // appointment and one without a type. The Document one is never copied.
    setAppointments({
        {{"AppointmentId", qint64(1)}, {"TaskName", "Meeting"}, {"AppointmentText", "Budget"}, {"StartTime", at(3, 9)},
         {"EndDate", at(3, 10)}, {"Location", "Room 4"}, {"IsAllDay", false},
         {"Participants", QVariantList{participant(11, "Anna", "Berg", {{"Status", "Seen"}, {"EMail", QStringList{"anna@example.test"}}}),
                                       participant(12, "Carl", "Dahl")}}},
        {{"AppointmentId", qint64(2)}, {"TaskName", "Task"}, {"StartTime", at(4, 0)}, {"EndDate", at(5, 0)}, {"IsAllDay", true},
         {"IsAssignment", true}},
        {{"AppointmentId", qint64(3)}, {"TaskName", "Document"}, {"AppointmentText", "Contract"}, {"StartTime", at(5, 9)},
         {"EndDate", at(5, 10)}},
        // Anna again, with another status: still one contact and one binding.
        {{"AppointmentId", qint64(4)}, {"AppointmentText", "No type"}, {"StartTime", at(6, 9)}, {"EndDate", at(6, 10)},
         {"Participants", QVariantList{participant(11, "Anna", "Berg", {{"Status", "Declined"}})}}},
    });
    // Three, not four, because the Document appointment is skipped.
    EXPECT_EQ(syncNow(), 3);

    const QHash<qint64, CalendarEvent> byAppointment = eventsByAppointment();
    ASSERT_EQ(byAppointment.size(), 3);
    EXPECT_FALSE(byAppointment.contains(3)) << "Document appointments stay out";
    const CalendarEvent meeting = byAppointment.value(1);
    // The summary joins type and text with " - ". With no text it is the type alone, and with no
    // type it is the text alone, as appointments 2 and 4 show.
    EXPECT_EQ(meeting.summary, "Meeting - Budget");
    EXPECT_EQ(meeting.start, at(3, 9));
    EXPECT_EQ(meeting.end, at(3, 10));
    EXPECT_EQ(meeting.location, "Room 4");
    EXPECT_EQ(meeting.url, "velmora:appointment.main?appointment_id=1&db_id=S%2FN%207%26x");
    // The notes hold one line per participant, with the status after " - " when one is given,
    // followed by a blank-led Source line naming the site.
    EXPECT_EQ(meeting.notes, "Anna Berg - Seen\nCarl Dahl\n Source: " + siteName() + "\n");
    const CalendarEvent task = byAppointment.value(2);
    EXPECT_TRUE(task.allDay);
    EXPECT_EQ(task.summary, "Task");
    // An assignment links to the invitations target instead of its own id.
    EXPECT_EQ(task.url, "velmora:invitations");
    // The calendar files drop the blank that leads a text.
    EXPECT_EQ(task.notes.trimmed(), "Source: " + siteName());
    EXPECT_EQ(byAppointment.value(4).summary, "No type");

    // The participants are contacts of the group, bound with the event mark.
    const QList<Contact> members = groupMembers();
    // Two members, though person 11 attends twice: participants are merged by PersonId whatever
    // their status.
    ASSERT_EQ(members.size(), 2);
    QStringList names;
    for (const Contact& member : members)
        names << member.givenName + " " + member.familyName;
    names.sort();
    EXPECT_EQ(names, QStringList({"Anna Berg", "Carl Dahl"}));
    const QVariantList bindings = personBindings();
    ASSERT_EQ(bindings.size(), 2);
    for (const QVariant& binding : bindings)
        EXPECT_EQ(binding.toMap().value("PersonBindingUsedInEvent").toInt(), 2);
    // The file holds what memory holds.
    EXPECT_EQ(timersFile().value("calsync_" + siteName()).toMap().value("eventIDs").toList().size(), 3);
}

TEST_F(CalendarRunTest, ParticipantsStayAmongOurContacts)
{
    // The user's own Anna, equal in every field, lies outside the group.
    const QByteArray userCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:user-anna\r\nN:Berg;Anna;;;\r\nFN:Anna Berg\r\nEND:VCARD\r\n";
    // The card is written straight into the contacts folder, so it is not a member of the group.
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/user-anna.vcf", userCard));
    syncSite();
    start();
    const QVariantMap organization{{"ContactId", qint64(70)}, {"ContactFullName", "Acme Ltd"}, {"ContactCountry", "DE"},
                                   {"PostalAddress", QVariantMap{{"Address1", "Dock 1"}, {"Address3", "Gate B"}, {"County", "Kent"}}},
                                   {"StreetAddress", QVariantMap{{"Address1", "Quay 2"}}}};
    // A person address holding only City still gets PersonCountry as its country and the label
    // home.
    const QVariantMap anna = participant(11, "Anna", "Berg", {{"PersonAddress", QVariantMap{{"City", "Bonn"}}}, {"PersonCountry", "DE"}});
    setAppointments({{{"AppointmentId", qint64(1)}, {"TaskName", "Visit"}, {"StartTime", at(3, 9)}, {"EndDate", at(3, 10)},
                      {"Participants", QVariantList{anna, organization}}}});
    syncNow();
    EXPECT_EQ(TestSupport::readFile(contactsFolder() + "/user-anna.vcf"), userCard);
    QHash<QString, QVariantMap> bindings = TAAddressbookUtility::dictionaryFromPersonBindings(personBindings());
    ASSERT_EQ(bindings.size(), 2);
    // The participant is bound to a card of its own rather than to the user's equal card.
    EXPECT_NE(bindings.value("11").value("ABPersonID").toString(), "user-anna");
    // Organizations are keyed by "org_" followed by their ContactId, so they cannot collide with
    // person ids.
    ASSERT_TRUE(bindings.contains("org_70"));

    QHash<QString, Contact> members;
    for (const Contact& member : groupMembers())
        members.insert(member.id, member);
    const Contact company = members.value(bindings.value("org_70").value("ABPersonID").toString());
    EXPECT_EQ(company.organization, "Acme Ltd");
    ASSERT_EQ(company.addresses.size(), 2);
    EXPECT_EQ(company.addresses.at(0).street, "Dock 1 Gate B");
    EXPECT_EQ(company.addresses.at(0).region, "Kent");
    EXPECT_EQ(company.addresses.at(0).country, "DE");
    EXPECT_EQ(company.addresses.at(1).street, "Quay 2");
    EXPECT_EQ(company.addresses.at(1).country, "DE");
    const Contact ours = members.value(bindings.value("11").value("ABPersonID").toString());
    ASSERT_EQ(ours.addresses.size(), 1);
    EXPECT_EQ(ours.addresses.first().city, "Bonn");
    EXPECT_EQ(ours.addresses.first().country, "DE");
    EXPECT_EQ(ours.addresses.first().label, "home");

    // The next run finds both through their bindings and rewrites neither.
    const QByteArray companyFile = TestSupport::readFile(contactsFolder() + "/" + company.id + ".vcf");
    QVariantMap renamed = organization;
    renamed.insert("ContactFullName", "Acme Renamed");
    setAppointments({{{"AppointmentId", qint64(1)}, {"TaskName", "Visit"}, {"StartTime", at(3, 9)}, {"EndDate", at(3, 10)},
                      {"Participants", QVariantList{anna, renamed}}}});
    syncNow();
    EXPECT_EQ(TestSupport::readFile(contactsFolder() + "/" + company.id + ".vcf"), companyFile);
    EXPECT_EQ(groupMembers().size(), 2);
    EXPECT_EQ(TestSupport::readFile(contactsFolder() + "/user-anna.vcf"), userCard);
}

// Covers what a second run does with a moved appointment, one that left the list, and two whose
// event files the user deleted.
TEST_F(CalendarRunTest, SecondRunFollowsMovesRemovalsAndUserDeletions)
{
    syncSite();
    start();
    setAppointments({
        {{"AppointmentId", qint64(1)}, {"TaskName", "Moved"}, {"StartTime", at(3, 9)}, {"EndDate", at(3, 10)}},
        {{"AppointmentId", qint64(2)}, {"TaskName", "Gone"}, {"StartTime", at(4, 9)}, {"EndDate", at(4, 10)}},
        {{"AppointmentId", qint64(3)}, {"TaskName", "Deleted by user"}, {"StartTime", at(5, 9)}, {"EndDate", at(5, 10)}},
        {{"AppointmentId", qint64(4)}, {"TaskName", "Deleted, moved"}, {"StartTime", at(6, 9)}, {"EndDate", at(6, 10)}},
    });
    syncNow();
    const QHash<qint64, CalendarEvent> first = eventsByAppointment();
    ASSERT_EQ(first.size(), 4);
    // The user deletes two events; one of them comes back by content, the other is made anew.
    ASSERT_TRUE(QFile::remove(calendarFolder() + "/" + first.value(3).id + ".ics"));
    ASSERT_TRUE(QFile::remove(calendarFolder() + "/" + first.value(4).id + ".ics"));
    setAppointments({
        {{"AppointmentId", qint64(1)}, {"TaskName", "Moved"}, {"StartTime", at(7, 9)}, {"EndDate", at(7, 11)}},
        {{"AppointmentId", qint64(3)}, {"TaskName", "Deleted by user"}, {"StartTime", at(5, 9)}, {"EndDate", at(5, 10)}},
        {{"AppointmentId", qint64(4)}, {"TaskName", "Deleted, moved"}, {"StartTime", at(8, 9)}, {"EndDate", at(8, 10)}},
    });
    // Three, although two of the three event files were missing before the run.
    EXPECT_EQ(syncNow(), 3);
    const QHash<qint64, CalendarEvent> second = eventsByAppointment();
    EXPECT_EQ(events().size(), 3);
    // The moved appointment keeps its event id and takes the new start and end.
    EXPECT_EQ(second.value(1).id, first.value(1).id);
    EXPECT_EQ(second.value(1).start, at(7, 9));
    EXPECT_EQ(second.value(1).end, at(7, 11));
    EXPECT_FALSE(second.contains(2));
    // The event of the appointment that left the list is removed as a file, not only unbound.
    EXPECT_FALSE(QFileInfo::exists(calendarFolder() + "/" + first.value(2).id + ".ics"));
    EXPECT_NE(second.value(3).id, first.value(3).id);
    EXPECT_EQ(second.value(3).summary, "Deleted by user");
    EXPECT_EQ(second.value(4).start, at(8, 9));
}

// Two appointments with identical content. Once the bindings are dropped, content matching must
// pair each with a different event rather than both with the same one.
TEST_F(CalendarRunTest, EqualAppointmentsGetEventsOfTheirOwn)
{
    syncSite();
    start();
    const QVariantMap same{{"TaskName", "Standup"}, {"StartTime", at(3, 9)}, {"EndDate", at(3, 10)}};
    QVariantMap a = same, b = same;
    a.insert("AppointmentId", qint64(1));
    b.insert("AppointmentId", qint64(2));
    setAppointments({a, b});
    EXPECT_EQ(syncNow(), 2);
    // Lose the bindings: content matching finds each event once.
    manager->dropAllEventBindings();
    EXPECT_EQ(syncNow(), 2);
    const QHash<qint64, CalendarEvent> byAppointment = eventsByAppointment();
    EXPECT_EQ(events().size(), 2);
    EXPECT_NE(byAppointment.value(1).id, byAppointment.value(2).id);
}

TEST_F(CalendarRunTest, OneAppointmentOnTwoSitesGivesTwoEvents)
{
    Fixtures::CrmServer other;
    ASSERT_TRUE(other.start());
    const QString otherTicket = other.issueTicket("other-ticket");
    // The site name comes from the service URL, so the two servers must yield different names for
    // two separate calsync entries to exist.
    const QString otherName = RuzeDerConfigurationManager::siteNameForURL(QUrl(other.serviceUrl()));
    ASSERT_NE(otherName, siteName());
    syncSite();
    store->updateSite({{"Sitename", otherName}, {"ServiceURL", other.serviceUrl()}, {"Ticket", otherTicket}});
    start();
    const QVariantMap appointment{{"AppointmentId", qint64(1)}, {"TaskName", "Shared"}, {"StartTime", at(3, 9)}, {"EndDate", at(3, 10)}};
    setAppointments({appointment});
    // The second server needs its own range around the clock to return the appointment. Its model
    // gets the same appointment, with the same id.
    other.withModel([&](Fixtures::CrmModel& model) {
        model.syncRangeStart = clock.now().addDays(-7);
        model.syncRangeEnd = clock.now().addDays(60);
        model.appointments = {appointment};
    });
    syncNow();
    manager->syncCalendarNowForSite(store->siteWithName(otherName));
    settle();
    EXPECT_EQ(events().size(), 2);
    // A third run of the first site leaves the other site's event alone.
    manager->dropAllEventBindings();
    syncNow();
    EXPECT_EQ(events().size(), 2);
}

TEST_F(CalendarRunTest, EmptyListsAndMissingRanges)
{
    syncSite();
    start();
    setAppointments({{{"AppointmentId", qint64(1)}, {"TaskName", "Kept"}, {"StartTime", at(3, 9)}, {"EndDate", at(3, 10)}}});
    syncNow();
    ASSERT_EQ(events().size(), 1);

    // No date range: nothing changes.
    server.withModel([](Fixtures::CrmModel& model) { model.syncRangeEnd.reset(); });
    setAppointments({});
    EXPECT_EQ(syncNow(), 0);
    EXPECT_EQ(events().size(), 1);
    EXPECT_EQ(eventBindings().size(), 1);

    // A range ending before it starts: the same.
    server.withModel([this](Fixtures::CrmModel& model) { model.syncRangeEnd = clock.now().addDays(-30); });
    syncNow();
    EXPECT_EQ(events().size(), 1);

    // A valid empty list removes the events and stores no bindings.
    server.withModel([this](Fixtures::CrmModel& model) { model.syncRangeEnd = clock.now().addDays(60); });
    EXPECT_EQ(syncNow(), 0);
    EXPECT_TRUE(events().isEmpty());
    EXPECT_TRUE(eventBindings().isEmpty());
    EXPECT_EQ(timersFile().value("calsync_" + siteName()).toMap().value("eventIDs"), QVariant(QVariantList()));
}

TEST_F(CalendarRunTest, RemovalAndRecreationDropOnlyCalendarBindings)
{
    // The site copies both the calendar and selection 5.
    syncSite({{"SyncAddressbook", true}, {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}}}});
    start();
    // Anna attends and is the selection the site copies.
    server.withModel([](Fixtures::CrmModel& model) {
        model.persons.insert(11, participant(11, "Anna", "Berg"));
        model.selections = {{5, "Customers", {11}}};
    });
    // The contacts run goes first, so person 11 is bound as a member of the selection before the
    // meeting names them.
    manager->syncAddressbookNowForSite(stored());
    setAppointments({{{"AppointmentId", qint64(1)}, {"TaskName", "Kept"}, {"StartTime", at(3, 9)}, {"EndDate", at(3, 10)},
                      {"Participants", QVariantList{participant(11, "Anna", "Berg")}}}});
    syncNow();
    ASSERT_EQ(events().size(), 1);
    ASSERT_EQ(personBindings().size(), 1);

    // Turning the calendar off removes the events and the site's calendar entry.
    manager->removeEventsForSite(stored());
    settle();
    EXPECT_TRUE(events().isEmpty());
    EXPECT_FALSE(timersFile().contains("calsync_" + siteName()));
    EXPECT_EQ(personBindings().size(), 1);

    // A calendar made anew drops every site's event bindings, never the contacts'.
    syncNow();
    ASSERT_EQ(eventBindings().size(), 1);
    // Unlike the removal above, clearing the calendar keeps the calsync entry and drops only its
    // eventIDs, and the adrsync abPersons list keeps its one person.
    utility->clearVelmoraCalendar();
    settle();
    EXPECT_TRUE(events().isEmpty());
    EXPECT_TRUE(eventBindings().isEmpty());
    EXPECT_FALSE(timersFile().value("calsync_" + siteName()).toMap().contains("eventIDs"));
    EXPECT_EQ(timersFile().value("adrsync_" + siteName()).toMap().value("abPersons").toList().size(), 1);
}

TEST_F(CalendarRunTest, TimedRunStoresTheDateAndRearmsAtTheRate)
{
    // Advancing by one second fires the first timed run. For rate 2, the re-armed interval is
    // expected to be 1800 s.
    syncSite({{"SyncCalendarRate", 2}});
    start();
    setAppointments({{{"AppointmentId", qint64(1)}, {"TaskName", "Timed"}, {"StartTime", at(3, 9)}, {"EndDate", at(3, 10)}}});
    advance(1);
    EXPECT_EQ(events().size(), 1);
    // A timed run stores the clock time as CalendarLastSync.
    EXPECT_EQ(stored().value("CalendarLastSync").toDateTime(), clock.now());
    EXPECT_EQ(manager->pendingTimerInterval(siteName(), Kind::Calendar), 1800.0);
}

TEST_F(CalendarRunTest, ManyAppointmentsWriteTheTimersFileOnceAndAnUnchangedRunNone)
{
    syncSite();
    start();
    QList<QVariantMap> appointments;
    // 200 appointments with 3 participants each give 600 slots. The id (i*3+p)%150 uses each of
    // the 150 persons 4 times; for example, i=50, p=0 gives 0, the same person as i=0, p=0.
    for (int i = 0; i < 200; ++i) {
        QVariantList participants;
        for (int p = 0; p < 3; ++p) {
            const int id = (i * 3 + p) % 150;
            participants.append(participant(1000 + id, QString("First%1").arg(id), QString("Last%1").arg(id)));
        }
        // Days 3 to 22 and hours 8 to 17 spread the appointments out while keeping them inside the
        // month.
        appointments.append({{"AppointmentId", qint64(i + 1)}, {"TaskName", "Bulk"}, {"AppointmentText", QString::number(i)},
                             {"StartTime", at(3 + i % 20, 8 + i % 10)}, {"EndDate", at(3 + i % 20, 9 + i % 10)},
                             {"Participants", participants}});
    }
    setAppointments(appointments);
    const int before = manager->timersFileWrites();
    EXPECT_EQ(syncNow(), 200);
    // However many events and bindings a run makes, the timers file is written once.
    EXPECT_EQ(manager->timersFileWrites() - before, 1);
    EXPECT_EQ(groupMembers().size(), 150);
    EXPECT_EQ(personBindings().size(), 150);

    // The second run changes nothing, so it must neither write the file nor alter its bytes.
    const int written = manager->timersFileWrites();
    const QByteArray file = TestSupport::readFile(timersPath());
    EXPECT_EQ(syncNow(), 200);
    EXPECT_EQ(manager->timersFileWrites(), written);
    EXPECT_EQ(TestSupport::readFile(timersPath()), file);
}

} // namespace
