#pragma once

#include "ContactStore.h"
#include "Error.h"
#include "EventStore.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class SerialQueue;

// A contacts group: the contacts whose CATEGORIES hold its name.
struct ContactGroup {
    QString name;
    QList<Contact> members;
};

// The one object that talks to the calendar and contacts stores: the application's own calendar
// "Velmora" (the folder calendars/velmora/) and its own contacts group "Velmora" (the category), and
// the user's address books for the address upload.
//
// Threads: the stores and the fields below are used on the work queue only (setWorkQueue). The two
// clearing operations may be called from any thread: off the queue they are posted onto it and return
// at once. Until a queue is set everything runs on the calling thread.
//
// Files are written or deleted only in calendars/velmora/ and contacts/default/.
class TAAddressbookUtility {
public:
    static constexpr const char* kVelmoraName = "Velmora";
    static constexpr const char* kCalendarFolder = "velmora";
    static constexpr const char* kCalendarColor = "#FF0000";

    // The process-wide instance, made on first use (thread-safe) and never released.
    static TAAddressbookUtility& sharedAddressbookUtility();
    // For tests: `instance` (not owned) is returned from now on; nullptr brings the shared one back.
    static void setInstance(TAAddressbookUtility* instance);

    // Checks calendar access, finds or makes the calendar, makes the save request and checks contacts
    // access, in this order.
    TAAddressbookUtility();
    ~TAAddressbookUtility();
    TAAddressbookUtility(const TAAddressbookUtility&) = delete;
    TAAddressbookUtility& operator=(const TAAddressbookUtility&) = delete;

    // The queue that all store work runs on (not owned).
    void setWorkQueue(SerialQueue* queue);
    SerialQueue* workQueue() const { return m_queue; }
    // Called, on the work queue, when the calendar was made anew: the stored calendar bindings name
    // events that no longer exist. The synchronization manager drops every "eventIDs" in memory and
    // on disk. Without a handler "timers.plist" is rewritten without its "eventIDs".
    void setCalendarRecreatedHandler(std::function<void()> handler);

    // Calendar.
    void checkEventStoreAccess();
    void handleCalendarAuthorization(bool granted, const Error& error);
    EventStore* ekEventStore();
    void setEkEventStore(std::unique_ptr<EventStore> store);  // nullptr drops the store's index
    void deleteTimersPlistFile();
    bool checkEKCalendar();
    // Removes the events this program wrote from the calendar (never the user's own) and drops the
    // calendar bindings. Off the work queue: posted, returns true at once.
    bool clearVelmoraCalendar();
    bool clearVelmoraEKCalendar();
    QDateTime dateMonthsFromNow(int months) const;
    QList<CalendarEvent> velmoraEKEvents(EventStore::Reading reading = EventStore::Reading::Whole);

    // Contacts. `addressbook` and `contactStore` are the same store.
    ContactStore* addressbook();
    void setAddressbook(std::unique_ptr<ContactStore> store);  // nullptr drops the store's index
    ContactStore* contactStore();
    void setContactStore(std::unique_ptr<ContactStore> store);
    ContactSaveRequest* saveRequest();
    void setSaveRequest(std::unique_ptr<ContactSaveRequest> request);
    // The group "Velmora" (it always exists: it is a category).
    ContactGroup checkAddressbook();
    void contactStoreDidChange(const QVariantMap& userInfo);
    void identifyPrefferedCNGroup();
    bool checkCNAddressbook();
    std::optional<ContactGroup> velmoraGroup();
    // Deletes the members of the group "Velmora" that this program wrote (in the default address book
    // only); a card the user filed under the group stays. Off the work queue: posted, returns true at
    // once.
    bool clearVelmoraAddressbookGroup();

    // Appointments to events (one run per site, on the work queue). Nothing when the calendar cannot
    // be had; else the bindings {"EventUID", "AppointmentId"} of the appointments copied, with the
    // contacts of their participants when the site copies participants (kParticipantsKey).
    std::optional<QVariantList> synchronizeCalendarWith(const QList<QVariantMap>& appointments, const QVariantMap& site);
    // Writes one appointment into the calendar (saved, not committed). `bindings`: the site's
    // previous bindings by appointment id.
    std::optional<CalendarEvent> ekeventForAppoinmentDict(const QVariantMap& appointment, const QVariantMap& site,
                                                          const QHash<qint64, QVariantMap>& bindings);
    // Removes the events the bindings name and commits.
    void clearCalendarSyncForEventIDs(const QVariantList& bindings);
    // Removes the events the bindings name and every other event this program wrote for the site
    // (its X-VELMORA-SITE), bound or not, except those `boundElsewhere` (identifiers another site's
    // bindings name) holds; commits once. The user's own events stay.
    void clearCalendarCopiesForSite(const QVariantList& bindings, const QString& sitename,
                                    const QSet<QString>& boundElsewhere);
    // The event title of an appointment: "TaskName - AppointmentText" (either part alone when the
    // other is missing).
    static QString eventTitleForAppointment(const QVariantMap& appointment);
    // The event notes: one line per participant and the " Source: " line of the site.
    static QString eventNotesForAppointment(const QVariantMap& appointment, const QVariantMap& site);

    // Appointment participants into the group "Velmora" (inside a calendar run).
    void addParticipantsToAddressBook(const QVariantList& participants, const QVariantMap& site);
    // Binding key -> binding ("PersonId" as decimal text, else "org_" and "ContactId").
    static QHash<QString, QVariantMap> dictionaryFromPersonBindings(const QVariantList& bindings);
    // A group member whose fields equal the participant's; never a contact outside the group.
    std::optional<Contact> findPersonForPersonDict(const QVariantMap& participant);
    // A group member by identifier.
    std::optional<Contact> abPersonForABPersonUID(const QString& uid);
    void populateABPerson(Contact& person, const QVariantMap& participant, const QVariantMap& site, bool organization);
    static void populateAddressMultiValue(QList<PostalAddress>& addresses, const QVariantMap& address,
                                          const QString& label, const QString& country);

    // Persons of a selection to contacts (on the work queue). Nothing without contacts access; else
    // the person bindings of the site after the run.
    std::optional<QVariantList> synchronizeAddressbookWith(const QList<QVariantMap>& persons, const QVariantMap& site);
    std::optional<QVariantList> synchronizeCNContactStoreWith(const QList<QVariantMap>& persons, const QVariantMap& site);
    QVariantList clearAddressbookSyncForPersonIDs(const QVariantList& bindings, const QVariantMap& site);
    QVariantList clearAddressbookSyncForCNPersonIDs(const QVariantList& bindings, const QVariantMap& site);
    // Deletes the contacts of those ids that this program wrote and that are still in the group and in
    // the address book we write; any other contact stays. With a site name, every other such contact
    // marked for the site goes as well, bound or not, except those `boundElsewhere` (identifiers
    // another site's bindings name) holds.
    void removeCopiedContacts(const QStringList& ids, const QString& sitename = {}, const QSet<QString>& boundElsewhere = {});
    static QHash<QString, QVariantMap> personDictArrayToDictionary(const QList<QVariantMap>& persons);
    static QVariantList findSynchedPersons(const QVariantList& bindings, const QHash<QString, QVariantMap>& selection,
                                           const QVariantMap& site);
    std::optional<Contact> cnContactForABPersonUID(const QString& uid);
    std::optional<Contact> findCNContactForPersonDict(const QVariantMap& person);
    static bool personDictMatchesCNContact(const QVariantMap& person, const Contact& contact);
    static void populateCNContact(Contact& contact, const QVariantMap& person, const QVariantMap& site);
    static void addPhoneNumberToCNContact(Contact& contact, const QString& phone, const QString& label = {});
    static void addEmailToCNContact(Contact& contact, const QString& email, const QString& label = {});
    static void addUrlToCNContact(Contact& contact, const QString& url, const QString& label = {});
    static bool address(const PostalAddress& address, const QVariantMap& addressDict);
    static void addAddressToCNContact(Contact& contact, const QVariantMap& address, const QString& label,
                                      const QString& country);
    // Whether the picture of a person is to be fetched: no only when its binding says "hasPicture".
    bool shouldFetchPictureForPersonID(qint64 personId, const QString& sitename);
    // The contacts of the group "Velmora".
    QList<Contact> cnContactsInVelmoraGroup();

    // The key of a person record or binding: "PersonId" as decimal text, else "org_" and
    // "ContactId"; empty without either.
    static QString personKey(const QVariantMap& record);

    // What a person binding and an event binding say about who uses a contact.
    // On a person binding made or refreshed for a participant (2): a removal of persons keeps the
    // contact while a copied appointment uses it, else counts the mark down instead of deleting it.
    static constexpr const char* kUsedInEventKey = "PersonBindingUsedInEvent";
    // On a person binding of a member of the site's selection (true when present).
    static constexpr const char* kInSelectionKey = "PersonBindingInSelection";
    // On an event binding: the "ABPersonID"s of the appointment's participants, as the calendar run
    // that copied it bound them. A contact one of these names stays while its appointment is copied.
    static constexpr const char* kParticipantsKey = "ParticipantABPersonIDs";

    // The marks that name what a copied contact copies: the CRM person, or for an organization entry
    // the CRM contact.
    static constexpr const char* kPersonIdProperty = "X-VELMORA-PERSON-ID";
    static constexpr const char* kContactIdProperty = "X-VELMORA-CONTACT-ID";
    // Marks a new copy of a person record (or participant) with the site and the record's CRM id.
    static void markCopy(Contact& contact, const QVariantMap& record, const QVariantMap& site);
    // The key (as personKey gives it) that a copy's marks name; empty for a contact without them.
    static QString copiedPersonKey(const Contact& contact);

    // Address-book export rows.
    QMap<QString, Contact> personsExceptedFromImport();
    std::optional<QList<Contact>> allNonVelmoraAddresses();
    QStringList convertABPersonToArray(const Contact& person) const;
    std::optional<QList<QStringList>> addressesToExportForSite(const QVariantMap& site);

    // Plain fields.
    QVariantList sitesForRecheckPersons() const { return m_sitesForRecheckPersons; }
    void setSitesForRecheckPersons(const QVariantList& sites) { m_sitesForRecheckPersons = sites; }
    bool accessGrantedOk() const { return m_accessGrantedOk; }
    void setAccessGrantedOk(bool granted) { m_accessGrantedOk = granted; }
    bool calendarNeedsToBeCleared() const { return m_calendarNeedsToBeCleared; }
    void setCalendarNeedsToBeCleared(bool needed) { m_calendarNeedsToBeCleared = needed; }
    QString velmoraEKCalendar() const { return m_velmoraEKCalendar; }
    void setVelmoraEKCalendar(const QString& calendarId) { m_velmoraEKCalendar = calendarId; }
    QString velmoraCNGroup() const { return m_velmoraCNGroup; }
    void setVelmoraCNGroup(const QString& group) { m_velmoraCNGroup = group; }

private:
    // What one run indexes once: the group's members, the site's person bindings, the events of the
    // calendar window, and the changes it collects.
    struct GroupIndex {
        QHash<QString, Contact> byId;
        QHash<QString, QStringList> byName;  // match key -> member ids, in store order
        void add(Contact contact);
        void remove(const QString& id);
    };
    // The site's copies among the group's members that this program wrote and that no binding names:
    // a run stopped between its files and its bindings left them.
    struct UnboundCopies {
        QStringList ids;               // sorted
        QHash<QString, QString> byKey;  // person key -> the first copy naming it
    };
    UnboundCopies unboundCopies(const GroupIndex& group, const QString& sitename, const QSet<QString>& bound);
    // Those of the calendar run's site, found once per run.
    UnboundCopies& participantCopies();
    struct CalendarRun {
        QVariantMap site;
        QHash<QString, CalendarEvent> windowById;
        QHash<QString, QStringList> unclaimedByContent;  // content key -> event ids (this site's, unbound)
        QSet<QString> claimed;                            // events an appointment of this run took
        QStringList unboundCopies;                        // this site's copies that no binding names
        QHash<QString, QString> unboundByAppointment;     // appointment id -> the first of them naming it
        QHash<QString, QVariantMap> personBindings;       // the site's, with this run's additions
        QVariantList newPersonBindings;
        QSet<QString> personsHandled;  // a person met again in this run has nothing left to change
        ContactSaveRequest contacts;
        std::optional<GroupIndex> group;
        std::optional<UnboundCopies> participantCopies;
    };
    GroupIndex& groupIndex(std::optional<GroupIndex>& slot);
    static QString nameKey(const QVariantMap& person);
    static QString nameKey(const Contact& contact);
    static bool matchesLists(const QVariantMap& person, const Contact& contact);

    bool postedToQueue(std::function<void()> work);
    void watchContacts();

    QVariantList m_sitesForRecheckPersons;
    std::unique_ptr<ContactStore> m_contactStore;
    bool m_accessGrantedOk = false;
    bool m_calendarNeedsToBeCleared = false;
    QString m_velmoraEKCalendar;
    std::unique_ptr<EventStore> m_ekEventStore;
    QString m_velmoraCNGroup;
    std::unique_ptr<ContactSaveRequest> m_saveRequest;

    std::unique_ptr<CalendarRun> m_run;
    std::optional<GroupIndex> m_contactsGroup;  // during a contacts run

    SerialQueue* m_queue = nullptr;
    std::function<void()> m_calendarRecreated;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
};
