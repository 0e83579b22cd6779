/*
 * Drives the contacts copy against the fixture CRM server. setSelection replaces the server's
 * persons with one selection, contactsSite stores a site that copies only that selection, and
 * syncNow runs the copy and returns its SyncedPersonsCount. Card files are then read raw with
 * cardFiles, so tests can show a card was left byte for byte, while bindings and group membership
 * show what the run claims as its own. ParticipantCardsTest mixes in the calendar copy to follow
 * the cards made for appointment participants through the contacts copy being switched off,
 * restarts and appointment removal. Further tests cover picture fetching, timed runs, the address
 * upload task and the absence of personal data in debug logs.
 */
#include "SyncTestSupport.h"

#include "Log.h"
#include "LogCapture.h"
#include "TAAddressImportTask.h"
#include "TaskNotifications.h"

#include <map>
#include <string>

namespace {

class ContactsRunTest : public SyncTest {
protected:
    void SetUp() override
    {
        SyncTest::SetUp();
        openSyncRange();
    }

    // Unlike the calendar test's participant, this map has no PersonFullName. appointment() adds
    // it when a person attends.
    static QVariantMap person(qint64 id, const QString& first, const QString& last, const QVariantMap& extra = {})
    {
        QVariantMap p{{"PersonId", id}, {"PersonFirstName", first}, {"PersonLastName", last}};
        p.insert(extra);
        return p;
    }

    // The model's persons are cleared first, so anyone not passed in leaves both the server and
    // the selection. The id 5 matches the one contactsSite copies.
    void setSelection(const QList<QVariantMap>& persons)
    {
        server.withModel([&](Fixtures::CrmModel& model) {
            model.persons.clear();
            Fixtures::CrmSelection selection;
            selection.selectionId = 5;
            selection.selectionName = "Customers";
            for (const QVariantMap& p : persons) {
                // A map without PersonId is keyed 0 here; the organization case below moves it to
                // a key of its own.
                model.persons.insert(p.value("PersonId").toLongLong(), p);
                selection.personIds.append(p.value("PersonId").toLongLong());
            }
            model.selections = {selection};
        });
    }

    // The calendar copy is off, so timed runs of this site copy only the selection.
    QVariantMap contactsSite()
    {
        return syncSite({{"SyncCalendar", false}, {"SyncAddressbook", true},
                         {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}}}});
    }

    int syncNow()
    {
        NotificationLog log({TASynchronizationManager::kCopyContactsCompletedNotification});
        manager->syncAddressbookNowForSite(stored());
        settle();
        EXPECT_EQ(log.entries().size(), 1);
        // -1 when no completion came, so the caller's count check fails as well.
        return log.entries().isEmpty() ? -1 : log.entries().first().notification.userInfo.value("SyncedPersonsCount").toInt();
    }

    // An appointment tomorrow plus `day` days, with its participants.
    QVariantMap appointment(qint64 id, int day, const QList<QVariantMap>& participants)
    {
        QVariantList list;
        // The loop takes each participant by value, so adding PersonFullName leaves the caller's
        // maps untouched.
        for (QVariantMap p : participants) {
            p.insert("PersonFullName", p.value("PersonFirstName").toString() + " " + p.value("PersonLastName").toString());
            list.append(p);
        }
        const QDateTime start = clock.now().addDays(1 + day);
        return {{"AppointmentId", id}, {"TaskName", "Meeting"}, {"StartTime", start}, {"EndDate", start.addSecs(3600)},
                {"Participants", list}};
    }

    void syncAppointmentsNow()
    {
        NotificationLog log({TASynchronizationManager::kCopyAppointmentsCompletedNotification});
        manager->syncCalendarNowForSite(stored());
        settle();
        EXPECT_EQ(log.entries().size(), 1);
    }

    // The card files of the contacts folder: file name -> content (readable in a failure).
    using Files = std::map<std::string, std::string>;
    // A std::map keeps the files sorted by name and lets gtest print names and contents when two
    // sets differ. Only .vcf files directly in the folder are read.
    Files cardFiles() const
    {
        Files files;
        const QDir folder(contactsFolder());
        for (const QString& name : folder.entryList({"*.vcf"}, QDir::Files))
            files[name.toStdString()] = TestSupport::readFile(folder.filePath(name)).toStdString();
        return files;
    }

    // The file name of the card that names `given`.
    static std::string cardOf(const Files& files, const std::string& given)
    {
        // In an N property the given name sits between the first two semicolons, so ";given;"
        // finds the card. An empty return means no match, and erasing it from a map removes
        // nothing.
        for (const auto& [name, content] : files)
            if (content.find(";" + given + ";") != std::string::npos)
                return name;
        return {};
    }

    // Searches every contact, not only the group, so the user's own equal card can be the one
    // returned.
    std::optional<Contact> contactNamed(const QString& given)
    {
        for (const Contact& contact : contacts())
            if (contact.givenName == given)
                return contact;
        return std::nullopt;
    }
};

// Carries none of the product or site marks the program's own cards have, so the copy treats it as
// the user's.
const QByteArray kUserCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:user-anna\r\nN:Berg;Anna;;;\r\nFN:Anna Berg\r\n"
                             "EMAIL;TYPE=WORK:anna@example.test\r\nEND:VCARD\r\n";

TEST_F(ContactsRunTest, FirstRunRefillAndRemoval)
{
    contactsSite();
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/user-anna.vcf", kUserCard));
    start();
    setSelection({person(11, "Anna", "Berg", {{"EMail", QStringList{"anna@example.test"}}, {"PhoneDirect", QStringList{"+49 1"}},
                                              {"PersonAddress", QVariantMap{{"Address1", "Main St 1"}, {"City", "Bonn"}}},
                                              {"PersonCountry", "DE"}, {"PersonMrMrs", "Ms"}}),
                  {{"ContactId", qint64(70)}, {"ContactFullName", "Acme Ltd"}},
                  person(12, "Carl", "Dahl")});
    // The organization entry has no PersonId: the model keys it by a person id of its own.
    server.withModel([](Fixtures::CrmModel& model) {
        // setSelection keyed the organization under 0 because it has no PersonId, so it is moved
        // to key 70 and the selection is given all three ids in order.
        model.persons.remove(0);
        model.persons.insert(70, {{"ContactId", qint64(70)}, {"ContactFullName", "Acme Ltd"}});
        model.selections[0].personIds = {11, 70, 12};
    });
    // Three, counting the organization as well as the two persons.
    EXPECT_EQ(syncNow(), 3);

    // The user's own contact with equal fields is left byte for byte and unbound.
    EXPECT_EQ(TestSupport::readFile(contactsFolder() + "/user-anna.vcf"), kUserCard);
    const QList<Contact> members = groupMembers();
    ASSERT_EQ(members.size(), 3);
    QVariantList bindings = personBindings();
    QStringList keys;
    for (const QVariant& b : bindings) {
        // personKey gives the plain id for persons and "org_" plus ContactId for the organization.
        keys << TAAddressbookUtility::personKey(b.toMap());
        EXPECT_NE(b.toMap().value("ABPersonID").toString(), "user-anna");
    }
    keys.sort();
    EXPECT_EQ(keys, QStringList({"11", "12", "org_70"}));
    std::optional<Contact> anna;
    for (const Contact& m : members)
        if (m.givenName == "Anna")
            anna = m;
    ASSERT_TRUE(anna);
    // PersonMrMrs becomes the contact's prefix.
    EXPECT_EQ(anna->prefix, "Ms");
    ASSERT_EQ(anna->addresses.size(), 1);
    EXPECT_EQ(anna->addresses.first().street, "Main St 1");
    EXPECT_EQ(anna->addresses.first().country, "DE");

    // Refill: new numbers are added, old ones stay; addresses are replaced. Carl leaves.
    setSelection({person(11, "Anna", "Berg", {{"EMail", QStringList{"anna@example.test"}}, {"PhoneDirect", QStringList{"+49 2"}},
                                              {"PersonAddress", QVariantMap{{"Address1", "New St 2"}, {"City", "Bonn"}}},
                                              {"PersonMrMrs", "Ms"}})});
    // One, since only person 11 is left in the selection.
    EXPECT_EQ(syncNow(), 1);
    // contactNamed alone could return the user's card, so the group member is taken in its place
    // below.
    std::optional<Contact> refilled = contactNamed("Anna");
    // The user's Anna has no phone; ours is found by its binding.
    for (const Contact& m : groupMembers())
        if (m.givenName == "Anna")
            refilled = m;
    ASSERT_TRUE(refilled);
    // The same id shows the card was refilled in place, not made anew.
    EXPECT_EQ(refilled->id, anna->id);
    QStringList phones;
    for (const LabeledValue& phone : refilled->phones)
        phones << phone.value;
    // The phones are merged, keeping the old number first, while the single address is replaced.
    EXPECT_EQ(phones, QStringList({"+49 1", "+49 2"}));
    ASSERT_EQ(refilled->addresses.size(), 1);
    EXPECT_EQ(refilled->addresses.first().street, "New St 2");
    // The person who left the selection loses their card.
    EXPECT_FALSE(contactNamed("Carl"));
    EXPECT_EQ(TestSupport::readFile(contactsFolder() + "/user-anna.vcf"), kUserCard);
}

TEST_F(ContactsRunTest, ParticipantMarksCountDownAndDuplicatesInTheGroupStay)
{
    contactsSite();
    start();
    // A contact of the group that equals Anna, made by the program outside any binding, and a second
    // equal one.
    const QByteArray ours = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Velmora//Velmora Web Extensions//EN\r\nUID:dup1\r\n"
                            "N:Berg;Anna;;;\r\nFN:Anna Berg\r\nCATEGORIES:Velmora\r\nX-VELMORA-SITE:elsewhere\r\nEND:VCARD\r\n";
    // The second card equals the first except for its UID, so both match person 11 by content.
    QByteArray second = ours;
    second.replace("dup1", "dup2");
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/dup1.vcf", ours));
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/dup2.vcf", second));
    setSelection({person(11, "Anna", "Berg")});
    syncNow();
    const QVariantList bindings = personBindings();
    ASSERT_EQ(bindings.size(), 1);
    // Only dup1 is bound; the other equal card is kept, not deleted as a duplicate.
    EXPECT_EQ(bindings.first().toMap().value("ABPersonID").toString(), "dup1");
    EXPECT_TRUE(QFileInfo::exists(contactsFolder() + "/dup2.vcf"));

    // A participant-made binding counts down 2 -> 1 -> gone -> deleted.
    manager->insertAddressBindingDictForSite({{"PersonId", qint64(99)}, {"ABPersonID", "dup2"}, {"PersonBindingUsedInEvent", 2}}, stored());
    // Returns the mark of person 99's binding, "none" when the binding lacks the key, and "no
    // binding" once it is gone.
    auto mark = [this]() -> QVariant {
        for (const QVariant& b : personBindings())
            if (b.toMap().value("PersonId").toLongLong() == 99)
                return b.toMap().value("PersonBindingUsedInEvent", QStringLiteral("none"));
        return QStringLiteral("no binding");
    };
    // Each contacts run lowers the mark. With no mark left and no selection membership, the next
    // run drops the binding, and the card goes only then: 2, then 1, then no key with the file
    // kept, then neither binding nor file.
    syncNow();
    EXPECT_EQ(mark().toInt(), 1);
    syncNow();
    EXPECT_EQ(mark().toString(), "none");
    EXPECT_TRUE(QFileInfo::exists(contactsFolder() + "/dup2.vcf"));
    syncNow();
    EXPECT_EQ(mark().toString(), "no binding");
    EXPECT_FALSE(QFileInfo::exists(contactsFolder() + "/dup2.vcf"));
}

TEST_F(ContactsRunTest, RemovalDeletesOnlyGroupMembersAndDropsTheEntry)
{
    contactsSite();
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/user-anna.vcf", kUserCard));
    start();
    setSelection({person(12, "Carl", "Dahl")});
    syncNow();
    // Binding the user's card by hand checks that removal deletes only cards inside the group,
    // whatever the bindings say.
    manager->insertAddressBindingDictForSite({{"PersonId", qint64(11)}, {"ABPersonID", "user-anna"}}, stored());
    manager->removeABPersonsForSiteSynchronous(stored());
    settle();
    EXPECT_FALSE(contactNamed("Carl"));
    EXPECT_EQ(TestSupport::readFile(contactsFolder() + "/user-anna.vcf"), kUserCard);
    // The removal also drops the site's adrsync entry from the timers file.
    EXPECT_FALSE(timersFile().contains("adrsync_" + siteName()));
}

// A card two sites bind is the other site's copy as well: this site letting go of it (its person left
// the selection, its contacts copy was turned off) drops only this site's binding. Once no site binds
// it, it goes.
TEST_F(ContactsRunTest, ACardAnotherSiteBindsStaysWhenThisSiteLetsGo)
{
    // The second site is only a stored record with a name; the test drives it through its bindings
    // alone.
    const QVariantMap other{{"Sitename", "second.example.test"}};
    store->updateSite(other);
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Velmora//Velmora Web Extensions//EN\r\nUID:shared\r\n"
                            "N:Berg;Anna;;;\r\nFN:Anna Berg\r\nCATEGORIES:Velmora\r\nX-VELMORA-SITE:second.example.test\r\n"
                            "X-VELMORA-PERSON-ID:41\r\nEND:VCARD\r\n";
    contactsSite();
    start();
    // The card carries the second site's name and person id 41, and only that site binds it.
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/shared.vcf", card));
    manager->insertAddressBindingDictForSite({{"PersonId", qint64(41)}, {"ABPersonID", "shared"}}, other);
    const auto bindsShared = [this](const QVariantMap& site) {
        for (const QVariant& binding : manager->syncedABPersonsForSite(site))
            if (binding.toMap().value("ABPersonID").toString() == "shared")
                return true;
        return false;
    };

    setSelection({person(11, "Anna", "Berg"), person(12, "Carl", "Dahl")});
    // Person 11 of this site matches the shared card by content, so both sites now bind one file.
    EXPECT_EQ(syncNow(), 2);
    ASSERT_TRUE(bindsShared(stored())) << "this site's Anna is the other site's card";

    setSelection({person(12, "Carl", "Dahl")});
    // Once the person leaves this selection, only this site's binding goes, and the file stays for
    // the other site.
    EXPECT_EQ(syncNow(), 1);
    EXPECT_FALSE(bindsShared(stored()));
    EXPECT_TRUE(QFileInfo::exists(contactsFolder() + "/shared.vcf")) << "Anna left this site's selection only";

    setSelection({person(11, "Anna", "Berg"), person(12, "Carl", "Dahl")});
    EXPECT_EQ(syncNow(), 2);
    ASSERT_TRUE(bindsShared(stored()));
    // Turning this site's copy off deletes its unshared cards, and only releases the shared one.
    manager->removeABPersonsForSiteSynchronous(stored());
    settle();
    EXPECT_FALSE(contactNamed("Carl"));
    EXPECT_TRUE(QFileInfo::exists(contactsFolder() + "/shared.vcf")) << "this site's copy was turned off only";
    EXPECT_TRUE(bindsShared(other));

    // With no site left binding it, the shared card is deleted.
    manager->removeABPersonsForSiteSynchronous(other);
    settle();
    EXPECT_FALSE(QFileInfo::exists(contactsFolder() + "/shared.vcf"));
}

// Participants' cards beside the selection's: Anna and Carl are the selection, Carl and Pia attend a
// meeting.
class ParticipantCardsTest : public ContactsRunTest {
protected:
    // A site that copies the selection and the appointments, the meeting and a lunch with
    // `lunchGuests`.
    void startCopyingBoth(const QList<QVariantMap>& lunchGuests)
    {
        contactsSite();
        // The calendar copy is switched on on top of contactsSite.
        store->updateSiteKeys(siteName(), {{"SyncCalendar", true}});
        start();
        setSelection({anna, carl});
        // Carl is in both the selection and the meeting, Pia only in the meeting. The lunch is a
        // day later with the given guests.
        meeting = appointment(1, 0, {carl, pia});
        lunch = appointment(2, 1, lunchGuests);
        setAppointments({meeting, lunch});
    }

    const QVariantMap anna = person(11, "Anna", "Berg");
    const QVariantMap carl = person(12, "Carl", "Dahl");
    const QVariantMap pia = person(31, "Pia", "Ek");
    QVariantMap meeting;
    QVariantMap lunch;
};

// Switching the contacts copy off removes the selection's cards but not those of the participants of
// appointments the site still copies, a member of the selection among them: their files stay as they
// are, so that a sync partner sees neither a delete nor a create, across a restart and the next copy of
// the appointments too. They go with their appointment.
TEST_F(ParticipantCardsTest, ContactsOffKeepsTheParticipantsCardsUntilTheirAppointmentGoes)
{
    // No lunch guests, so the meeting alone makes participant cards.
    startCopyingBoth({});
    // Carl's binding is made by either run and then by the other.
    syncNow();
    syncAppointmentsNow();
    syncNow();
    const Files before = cardFiles();
    // Three cards: the two members of the selection and Pia.
    ASSERT_EQ(before.size(), 3u);
    Files participants = before;
    // Erasing exactly one entry confirms that the member-only card was found. The rest are the
    // participants' cards expected to survive.
    ASSERT_EQ(participants.erase(cardOf(before, "Anna")), 1u);
    ASSERT_FALSE(cardOf(participants, "Carl").empty());
    ASSERT_FALSE(cardOf(participants, "Pia").empty());

    // Off, as the preferences switch does it.
    store->updateSiteKeys(siteName(), {{"SyncAddressbook", QVariant()}});
    // The timer is cleared and the cards removed after the setting is nulled, in the order the
    // preferences switch uses.
    manager->clearAddressbookSychronizationTimerForSite(stored());
    manager->removeABPersonsForSite(stored());
    settle();
    EXPECT_EQ(cardFiles(), participants);
    // Two bindings remain, those of the meeting's two participants.
    EXPECT_EQ(personBindings().size(), 2);

    // Resetting the manager, draining the queue and starting again stands in for a restart. The
    // bindings must be read back from storage.
    manager.reset();
    drainMainQueue();
    start();
    syncAppointmentsNow();
    EXPECT_EQ(cardFiles(), participants) << "copying the appointments again made the cards anew";

    // The lunch has no guests, so once the meeting is gone nothing uses either card.
    setAppointments({lunch});
    syncAppointmentsNow();
    EXPECT_TRUE(cardFiles().empty());
    EXPECT_TRUE(personBindings().isEmpty());
}

// While the selection is copied, a participant's card stays however often the contacts are copied
// meanwhile, and so does the card of a member who leaves the selection while an appointment uses it.
// Once the appointment goes, the cards nothing else uses go with it, not at the next contacts run; a
// member's stays.
TEST_F(ParticipantCardsTest, ParticipantsCardsFollowTheirAppointmentsWhileTheSelectionIsCopied)
{
    // The lunch has the first member as its guest, so that member's card has an appointment as
    // well as the selection.
    startCopyingBoth({anna});
    syncAppointmentsNow();
    syncNow();
    const Files before = cardFiles();
    ASSERT_EQ(before.size(), 3u);

    // Carl leaves the selection but still attends the meeting. Over three contacts runs, his and
    // Pia's cards must stay byte for byte; "no file" makes a missing file show in the failure.
    setSelection({anna});
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        syncNow();
        const Files now = cardFiles();
        for (const std::string given : {"Carl", "Pia"}) {
            const std::string file = cardOf(before, given);
            EXPECT_EQ(now.count(file) ? now.at(file) : "no file", before.at(file)) << given;
        }
    }

    // The meeting's cards go during the calendar run itself, before any contacts run.
    setAppointments({lunch});
    syncAppointmentsNow();
    EXPECT_EQ(cardFiles().size(), 1u) << "the meeting's cards went with it";
    syncNow();
    const Files left = cardFiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, cardOf(before, "Anna"));

    // With no appointments left, the remaining member keeps the card, and the binding loses its
    // participant mark.
    setAppointments({});
    syncAppointmentsNow();
    syncNow();
    EXPECT_EQ(cardFiles(), left) << "Anna is a member of the selection";
    ASSERT_EQ(personBindings().size(), 1);
    EXPECT_FALSE(personBindings().first().toMap().contains("PersonBindingUsedInEvent"));
}

// With the contacts copy off, a participant's card goes when the copy of its appointment goes, also
// when the calendar copy is switched off; but not when Copy Contacts Now copied the person as a member
// of the selection.
TEST_F(ParticipantCardsTest, WithContactsOffAParticipantsCardGoesWithTheCopyOfItsAppointment)
{
    // Three cases share one fixture. contactsSite stores a fresh site record each time, and the
    // manager is started only on the first pass.
    const struct {
        const char* name;
        bool copiedAsMember;
        bool calendarSwitchedOff;
    } cases[] = {{"the appointment leaves the CRM", false, false},
                 {"the calendar copy is switched off", false, true},
                 {"a member copied with Copy Contacts Now", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        contactsSite();
        // Contacts copy off and calendar copy on, so Pia's card exists only because of the
        // appointment.
        store->updateSiteKeys(siteName(), {{"SyncCalendar", true}, {"SyncAddressbook", QVariant()}});
        if (!manager)
            start();
        setAppointments({appointment(1, 0, {pia})});
        syncAppointmentsNow();
        ASSERT_FALSE(cardOf(cardFiles(), "Pia").empty());
        // Copying Pia as a member of the selection turns her participant binding into a member
        // binding that outlives the appointment.
        if (c.copiedAsMember) {
            setSelection({pia});
            syncNow();
        }
        const Files before = cardFiles();

        if (c.calendarSwitchedOff) {
            store->updateSiteKeys(siteName(), {{"SyncCalendar", QVariant()}});
            // The calendar copy is switched off in the same order as the contacts switch above:
            // setting, timer, then removal of the events.
            manager->clearCalendarSychronizationTimerForSite(stored());
            manager->removeEventsForSite(stored());
            settle();
        } else {
            setAppointments({});
            syncAppointmentsNow();
        }
        EXPECT_TRUE(events().isEmpty());
        if (c.copiedAsMember)
            EXPECT_EQ(cardFiles(), before);
        else
            EXPECT_TRUE(cardFiles().empty());
        // A member keeps its binding; otherwise nothing is left.
        EXPECT_EQ(personBindings().size(), c.copiedAsMember ? 1 : 0);
        // The synchronous removal is expected to empty the folder with no settle, which leaves the
        // next pass a clean start.
        manager->removeABPersonsForSiteSynchronous(stored());
        ASSERT_TRUE(cardFiles().empty());
    }
}

TEST_F(ContactsRunTest, PicturesAreFetchedOnlyForPersonsWithout)
{
    contactsSite();
    start();
    setSelection({person(11, "Anna", "Berg", {{"PersonPictureId", qint64(1)}})});
    server.withModel([](Fixtures::CrmModel& model) { model.pictures.insert(11, QByteArray("\x89PNG\r\n\x1a\n-picture", 17)); });
    server.setRecordingCalls(true);
    syncNow();
    // The first run fetches person 11's picture exactly once.
    EXPECT_EQ(operationsCalled().count("GetPersonPicture"), 1);
    ASSERT_EQ(personBindings().size(), 1);
    // The binding records that a picture is stored, which shouldFetchPictureForPersonID then
    // reads: false for person 11, true for a person with no binding.
    EXPECT_TRUE(personBindings().first().toMap().value("hasPicture").toBool());
    EXPECT_FALSE(utility->shouldFetchPictureForPersonID(11, siteName()));
    EXPECT_TRUE(utility->shouldFetchPictureForPersonID(12, siteName()));
    server.clearCalls();
    syncNow();
    // The second run asks for no picture at all.
    EXPECT_EQ(operationsCalled().count("GetPersonPicture"), 0);
}

TEST_F(ContactsRunTest, AFailedPictureLeavesOnlyThatPersonWithoutOne)
{
    contactsSite();
    start();
    setSelection({person(11, "Anna", "Berg", {{"PersonPictureId", qint64(1)}}),
                  person(12, "Carl", "Dahl", {{"PersonPictureId", qint64(2)}}),
                  person(13, "Eva", "Falk", {{"PersonPictureId", qint64(3)}})});
    server.withModel([](Fixtures::CrmModel& model) {
        for (const qint64 id : {11, 12, 13})
            model.pictures.insert(id, QByteArray("\x89PNG\r\n\x1a\n-picture", 17));
    });
    // The first picture call (Anna's) faults.
    server.failNext(Fixtures::CrmFailure::SoapFault500, "GetPersonPicture", 1);
    LogCapture logs;
    // A failed picture does not fail the run, which still reports all three persons.
    EXPECT_EQ(syncNow(), 3);
    ASSERT_TRUE(contactNamed("Anna"));
    EXPECT_TRUE(contactNamed("Anna")->photo.isEmpty());
    ASSERT_TRUE(contactNamed("Carl"));
    EXPECT_FALSE(contactNamed("Carl")->photo.isEmpty());
    ASSERT_TRUE(contactNamed("Eva"));
    EXPECT_FALSE(contactNamed("Eva")->photo.isEmpty());
    // A fault on the picture call must not be stored as the API being unsupported.
    EXPECT_FALSE(stored().contains("ZerAvozAPINotSupported"));
    EXPECT_TRUE(logs.allLines().join('\n').contains("The picture of person 11 could not be fetched"));
    // Anna's picture is asked for again by the next run.
    EXPECT_TRUE(utility->shouldFetchPictureForPersonID(11, siteName()));
    EXPECT_FALSE(utility->shouldFetchPictureForPersonID(12, siteName()));
}

TEST_F(ContactsRunTest, TimedRunMovesTheDateEvenWhenTheFetchFails)
{
    contactsSite();
    start();
    // Closing the connection on the members call makes the timed run fail before any person is
    // read.
    server.failNextByClosing("GetSelectionPersonMembers");
    LogCapture logs;
    advance(1);
    ASSERT_TRUE(logs.allLines().join('\n').contains("failed: Connection closed"));
    // The date moves to the clock time even though the run failed.
    EXPECT_EQ(stored().value("AddressbookLastSync").toDateTime(), clock.now());
    EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Addressbook));
}

// A timed run that took a while (the server answers the persons call 90 s after it was sent) stores
// the time it began once it has ended, whether it copied the persons or the server failed the call,
// and the next run waits the whole period from that time.
TEST_F(ContactsRunTest, ATimedRunWaitsItsWholePeriodFromItsStartAfterSuccessOrFailure)
{
    // The server takes 90 s to answer, against the 21600 s period the contacts timer is expected
    // to wait.
    constexpr qint64 kTaken = 90;
    constexpr qint64 kPeriod = 21600;
    const struct {
        const char* name;
        bool fails;
    } cases[] = {{"persons call failed", true}, {"persons copied", false}};
    setSelection({person(11, "Anna", "Berg")});
    server.setRecordingCalls(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        contactsSite();  // a record of its own: no time of an earlier run
        // The handler moves the clock during the call, so the run ends 90 s after it began. On
        // success it hands the call to the default handler; on failure it sends an ok reply whose
        // responseCode is UnknownError.
        server.setOperationHandler("GetSelectionPersonMembers", [this, fails = c.fails](const Fixtures::CrmCall& call,
                                                                                        Fixtures::CrmModel& model) {
            clock.advance(kTaken);
            if (!fails)
                return Fixtures::defaultCrmOperationHandlers().value("GetSelectionPersonMembers")(call, model);
            Fixtures::CrmReply reply = Fixtures::CrmReply::ok(model);
            reply.responseCode = QStringLiteral("UnknownError");
            return reply;
        });
        // Restarting with a fresh site record gives a first timer of 1 s.
        manager.reset();
        drainMainQueue();
        start();
        ASSERT_EQ(manager->pendingTimerInterval(siteName(), Kind::Addressbook), 1.0);
        // The run begins when that 1 s timer fires, which is the time expected as
        // AddressbookLastSync, not the time the run ended.
        const QDateTime began = clock.now().addSecs(1);
        advance(1);
        EXPECT_EQ(stored().value("AddressbookLastSync").toDateTime(), began);
        EXPECT_EQ(personBindings().size(), c.fails ? 0 : 1);

        // Because the stored date is the start, 90 s of the period have already passed: 21600 - 90
        // = 21510 s remain.
        manager->checkTimers();
        settle();
        EXPECT_EQ(manager->pendingTimerInterval(siteName(), Kind::Addressbook), double(kPeriod - kTaken));
        server.clearCalls();
        // One second short of the period, no call is made; the last second fires it.
        advance(kPeriod - kTaken - 1);
        EXPECT_EQ(operationsCalled().count("GetSelectionPersonMembers"), 0);
        advance(1);
        EXPECT_EQ(operationsCalled().count("GetSelectionPersonMembers"), 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Upload

TEST(AddressImportTaskTest, BatchIds)
{
    struct Case {
        const char* text;
        qint64 id;
    };
    // The whole text must be a signed decimal, and a leading plus is accepted. Trailing letters,
    // empty text, a sign alone, a leading blank or any value past the qint64 maximum give 0; the
    // maximum itself parses exactly, and one more gives 0.
    const Case cases[] = {{"42", 42}, {"+7", 7}, {"-3", -3}, {"12a", 0}, {"", 0}, {"+", 0}, {" 4", 0},
                          {"9223372036854775807", 9223372036854775807LL}, {"9223372036854775808", 0},
                          {"99999999999999999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(TAAddressImportTask::parseBatchId(QString::fromLatin1(c.text)), c.id) << c.text;
}

class AddressImportTest : public ContactsRunTest {};

TEST_F(AddressImportTest, TwoImportsUploadInOrderAndBothEnd)
{
    addSite();
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/user-anna.vcf", kUserCard));
    start();
    // The log records both the start and the completion of each upload.
    NotificationLog log({TaskNotifications::kUploadAddressesStarted, TaskNotifications::kUploadAddressesCompleted});
    QList<TATaskPtr> tasks;
    for (const char* batch : {"42", "43"}) {
        const QUrl url(server.serviceUrl());
        // Each task is for the AddressImport module with its own batch id.
        TATaskPtr task = TATaskManager::taskForURL(url, {{"Module", "AddressImport"}, {"TaskBatchId", batch}});
        ASSERT_TRUE(task);
        EXPECT_EQ(task->type(), 0);
        tasks.append(task);
    }
    manager->importQueue().async([] {});  // both start while nothing has run yet
    for (const TATaskPtr& task : tasks)
        task->start();
    settle();
    const QList<Fixtures::CrmImport> imports = server.model().imports;
    // The server gets both imports, in batch order 42 and then 43.
    ASSERT_EQ(imports.size(), 2);
    EXPECT_EQ(imports.at(0).batchTaskId, 42);
    EXPECT_EQ(imports.at(1).batchTaskId, 43);
    // No sync has run, so the user's card is the only row, and it has as many columns as there are
    // column definitions, 77.
    EXPECT_EQ(imports.at(0).columnDefs.size(), 77);
    ASSERT_EQ(imports.at(0).rows.size(), 1);
    EXPECT_EQ(imports.at(0).rows.first().size(), 77);
    // Both uploads end with a completion, and the manager then reports no upload in progress.
    EXPECT_EQ(log.named(TaskNotifications::kUploadAddressesCompleted).size(), 2);
    EXPECT_FALSE(manager->addressesUploadInProgress());
    for (const TATaskPtr& task : tasks)
        EXPECT_EQ(task->state(), TaTaskStatus::downloading);
}

TEST_F(AddressImportTest, EachUploadSendsTheAddressBooksAsTheyAreThen)
{
    addSite();
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/user-anna.vcf", kUserCard));
    start();
    // Runs one upload to the end and returns the rows of the latest import, or an empty list if
    // there was none.
    const auto upload = [this](const char* batch) {
        TATaskPtr task = TATaskManager::taskForURL(QUrl(server.serviceUrl()), {{"Module", "AddressImport"}, {"TaskBatchId", batch}});
        EXPECT_TRUE(task);
        if (task)
            task->start();
        settle();
        const QList<Fixtures::CrmImport> imports = server.model().imports;
        return imports.isEmpty() ? QList<QStringList>() : imports.last().rows;
    };
    // Column 7 of each row holds the email the expectations compare; sorting makes the order of
    // cards irrelevant.
    const auto emails = [](const QList<QStringList>& rows) {
        QStringList result;
        for (const QStringList& row : rows)
            result << row.value(7);
        result.sort();
        return result.join(' ').toStdString();
    };
    ASSERT_EQ(upload("1").size(), 1);

    // Six cards in an address book of the user's own beside ours, and Anna's address changed; no
    // synchronization runs in between.
    const QString mine = QFileInfo(contactsFolder()).absolutePath() + "/mine";
    // The six cards go into a folder beside the contacts folder. They are sent along with the
    // changed card, with no sync run in between.
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(TestSupport::writeFile(mine + QString("/card%1.vcf").arg(i),
                                           QString("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card%1\r\nN:Card;Number%1;;;\r\n"
                                                   "FN:Number%1 Card\r\nEMAIL:card%1@example.test\r\nEND:VCARD\r\n")
                                               .arg(i)
                                               .toUtf8()));
    QByteArray anna = kUserCard;
    anna.replace("anna@example.test", "anna@new.example.test");
    ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/user-anna.vcf", anna));
    EXPECT_EQ(emails(upload("2")), "anna@new.example.test card1@example.test card2@example.test card3@example.test "
                                   "card4@example.test card5@example.test card6@example.test");

    // A card deleted is no longer sent; an unchanged book is sent as it was.
    ASSERT_TRUE(QFile::remove(mine + "/card6.vcf"));
    // Six rows: the user's card plus the five that remain in the other folder.
    EXPECT_EQ(upload("3").size(), 6);
    // An upload with nothing changed sends the same number of rows.
    EXPECT_EQ(upload("4").size(), 6);
}

TEST_F(AddressImportTest, AnUnknownSiteEndsTheTask)
{
    start();
    NotificationLog log({TaskNotifications::kUploadAddressesCompleted});
    // The URL names a host no stored site has.
    TATaskPtr task = TATaskManager::taskForURL(QUrl("https://nowhere.invalid/x"), {{"Module", "AddressImport"}, {"TaskBatchId", "1"}});
    ASSERT_TRUE(task);
    task->start();
    settle();
    // The task still ends with one completion, and no import reaches the server.
    EXPECT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(server.model().imports.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Logs

TEST_F(ContactsRunTest, DebugLogsHoldNoPersonalData)
{
    // Verbose logging is on before the capture starts, so every debug line is checked. It is
    // turned off again before the captured lines are read.
    Log::setVerbose(true);
    LogCapture capture;
    syncSite({{"SyncAddressbook", true}, {"SerialNumber", "SERIAL-99"},
              {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}}}});
    start();
    setSelection({person(11, "Zelda", "Quuxley", {{"EMail", QStringList{"zelda@secret.test"}}, {"PhoneDirect", QStringList{"+49 5550199"}}})});
    server.withModel([](Fixtures::CrmModel& model) {
        model.appointments = {{{"AppointmentId", qint64(1)}, {"TaskName", "Secret"}, {"AppointmentText", "Merger talks"},
                               {"StartTime", QDateTime(QDate(2026, 3, 3), QTime(9, 0), Qt::UTC)},
                               {"EndDate", QDateTime(QDate(2026, 3, 3), QTime(10, 0), Qt::UTC)},
                               {"Participants", QVariantList{QVariantMap{{"PersonId", qint64(11)}, {"PersonFirstName", "Zelda"},
                                                                         {"PersonLastName", "Quuxley"}, {"PersonFullName", "Zelda Quuxley"},
                                                                         {"EMail", QStringList{"zelda@secret.test"}}}}}}};
    });
    // The test runs a timed run, a contacts run, a calendar run after dropping the bindings, and
    // an upload. This covers the content-matching path as well as the binding path.
    advance(1);
    syncNow();
    manager->dropAllEventBindings();
    manager->syncCalendarNowForSite(stored());
    TATaskPtr task = TATaskManager::taskForURL(QUrl(server.serviceUrl()), {{"Module", "AddressImport"}, {"TaskBatchId", "1"}});
    task->start();
    settle();
    Log::setVerbose(false);
    const QString all = capture.allLines().join("\n");
    EXPECT_FALSE(all.isEmpty());
    // Names, the email, the phone digits, the appointment text and the fixture's ticket must
    // appear in no captured line.
    for (const QString& secret : {QStringLiteral("Zelda"), QStringLiteral("Quuxley"), QStringLiteral("zelda@secret.test"),
                                  QStringLiteral("5550199"), QStringLiteral("Merger"), ticket})
        EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
}

} // namespace
