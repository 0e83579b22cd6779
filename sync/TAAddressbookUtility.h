#pragma once

#include "ContactStore.h"
#include "Error.h"
#include "EventStore.h"

#include <QDateTime>
#include <QMap>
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
    // Removes the calendar with its events and makes it again, empty. Off the work queue: posted,
    // returns true at once.
    bool clearVelmoraCalendar();
    bool clearVelmoraEKCalendar();
    QDateTime dateMonthsFromNow(int months) const;
    QList<CalendarEvent> velmoraEKEvents();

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
    // Deletes the members of the group "Velmora" (in the default address book only). Off the work
    // queue: posted, returns true at once.
    bool clearVelmoraAddressbookGroup();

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

    SerialQueue* m_queue = nullptr;
    std::function<void()> m_calendarRecreated;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
};
