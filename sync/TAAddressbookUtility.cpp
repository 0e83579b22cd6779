/*
 * Holds the calendar and contact stores used by synchronization. A process-wide instance can be
 * replaced with setInstance; the stores are made lazily and can be swapped by setters. The
 * constructor must check calendar access before checkEKCalendar, which does nothing until
 * m_accessGrantedOk is set. Clearing the calendar or the contact group is posted to the work queue
 * when one is set and the caller is not already on it. The export methods list contacts outside
 * the program's group and turn each into an AddressExport row.
 */
#include "TAAddressbookUtility.h"

#include "AddressExport.h"
#include "Clock.h"
#include "Log.h"
#include "PropertyList.h"
#include "SerialQueue.h"
#include "SyncLog.h"
#include "TATaskManager.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <atomic>
#include <mutex>

namespace {

std::atomic<TAAddressbookUtility*> installed{nullptr};

} // namespace

TAAddressbookUtility& TAAddressbookUtility::sharedAddressbookUtility()
{
    // An installed instance takes precedence on every call; storing nullptr again returns the
    // built-in one.
    if (TAAddressbookUtility* instance = installed.load())
        return *instance;
    // Made once even when two threads ask at the same time; never released.
    static TAAddressbookUtility* shared = new TAAddressbookUtility();
    return *shared;
}

void TAAddressbookUtility::setInstance(TAAddressbookUtility* instance)
{
    installed.store(instance);
}

TAAddressbookUtility::TAAddressbookUtility()
{
    // Access must be settled first: checkEKCalendar returns false while m_accessGrantedOk is
    // unset.
    checkEventStoreAccess();
    checkEKCalendar();
    saveRequest();
    checkCNAddressbook();
}

TAAddressbookUtility::~TAAddressbookUtility() = default;

void TAAddressbookUtility::setWorkQueue(SerialQueue* queue)
{
    m_queue = queue;
}

void TAAddressbookUtility::setCalendarRecreatedHandler(std::function<void()> handler)
{
    m_calendarRecreated = std::move(handler);
}

bool TAAddressbookUtility::postedToQueue(std::function<void()> work)
{
    // Without a queue, or when already on it, the caller does the work itself.
    if (!m_queue || m_queue->isCurrent())
        return false;
    // Queued work runs later, so true means "posted", not "succeeded".
    m_queue->async(std::move(work));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Calendar

void TAAddressbookUtility::checkEventStoreAccess()
{
    // Without authorization the flag stays false, and checkEKCalendar then does nothing.
    if (ekEventStore()->authorizationStatus() == VdirFiles::StoreAuthorization::Authorized) {
        m_accessGrantedOk = true;
        return;
    }
    // There is nobody to ask on Linux: the answer is known at once.
    handleCalendarAuthorization(false, Error(QString::fromLatin1(EventStore::kErrorDomain), EventStore::AccessDenied,
                                             QStringLiteral("The calendar folder %1 cannot be used")
                                                 .arg(ekEventStore()->rootPath())));
}

void TAAddressbookUtility::handleCalendarAuthorization(bool granted, const Error& error)
{
    if (error)
        qCWarning(lcSync).noquote() << QStringLiteral("An EventKit error occurred: %1").arg(error.message);
    // Only ever sets the flag; a denial never clears an earlier grant.
    if (granted) {
        VLOG(lcSync) << "Granted access to calendar event";
        m_accessGrantedOk = true;
    }
}

EventStore* TAAddressbookUtility::ekEventStore()
{
    if (!m_ekEventStore)
        m_ekEventStore = std::make_unique<EventStore>();
    return m_ekEventStore.get();
}

void TAAddressbookUtility::setEkEventStore(std::unique_ptr<EventStore> store)
{
    // A null store resets the current one instead of dropping it, so ekEventStore keeps returning
    // the same object.
    if (store)
        m_ekEventStore = std::move(store);
    else if (m_ekEventStore)
        m_ekEventStore->reset();
}

void TAAddressbookUtility::deleteTimersPlistFile()
{
    // The file also holds every site's contact bindings, so only the calendar bindings go.
    if (m_calendarRecreated) {
        m_calendarRecreated();
        return;
    }
    const QString path = QStringLiteral("%1/%2").arg(TATaskManager::sharedTaskManager().applicationSupportPath(),
                                                      QStringLiteral("timers.plist"));
    if (!QFileInfo::exists(path))
        return;
    Error error;
    const std::optional<QVariant> root = PropertyList::read(path, &error, PropertyList::kLargeFile);
    if (!root) {
        qCWarning(lcSync).noquote() << QStringLiteral("Delete timers.plist failed with error: %1").arg(error.toString());
        return;
    }
    QVariantMap entries = root->toMap();
    bool changed = false;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Only entries whose key starts with "calsync" lose their "eventIDs"; other sites'
        // bindings stay untouched.
        if (!it.key().startsWith(QLatin1String("calsync")))
            continue;
        QVariantMap entry = it.value().toMap();
        if (entry.remove(QStringLiteral("eventIDs"))) {
            it.value() = entry;
            changed = true;
        }
    }
    // The file is written only when something was removed; a failed read leaves it as it was.
    if (changed && !PropertyList::write(path, entries, &error))
        qCWarning(lcSync).noquote() << QStringLiteral("Delete timers.plist failed with error: %1").arg(error.toString());
}

bool TAAddressbookUtility::checkEKCalendar()
{
    EventStore* store = ekEventStore();
    // Without access the calendar name keeps its previous value.
    if (!m_accessGrantedOk)
        return false;
    m_velmoraEKCalendar.clear();
    const QString folder = QString::fromLatin1(kCalendarFolder);
    const QFileInfo ours(store->calendarPath(folder));
    // An existing real directory is reused as the calendar.
    if (ours.isDir() && !ours.isSymLink()) {
        m_velmoraEKCalendar = folder;
        return true;
    }
    // A file or symlink at the path, even a dangling one, blocks creation.
    if (ours.exists() || ours.isSymLink()) {
        qCWarning(lcSync).noquote() << QStringLiteral("Error when creating new calendar: %1 is in the way").arg(ours.filePath());
        return false;
    }
    Error error;
    const std::optional<EventStore::Calendar> calendar
        = store->createCalendar(QString::fromLatin1(kVelmoraName), QString::fromLatin1(kCalendarColor), &error);
    // A calendar whose id differs from the folder name counts as failed, and the name stays empty.
    if (!calendar || calendar->id != folder) {
        qCWarning(lcSync).noquote() << QStringLiteral("Error when creating new calendar: %1").arg(error.message);
        return false;
    }
    // A new calendar holds none of the events that the stored bindings name.
    deleteTimersPlistFile();
    qCInfo(lcSync) << "Saved calendar to event store.";
    m_velmoraEKCalendar = calendar->id;
    return true;
}

bool TAAddressbookUtility::clearVelmoraCalendar()
{
    // When posted, it returns true at once. The posted call runs on the queue, where postedToQueue
    // returns false, so the work happens there.
    if (postedToQueue([this] { clearVelmoraEKCalendar(); }))
        return true;
    return clearVelmoraEKCalendar();
}

bool TAAddressbookUtility::clearVelmoraEKCalendar()
{
    if (m_velmoraEKCalendar.isEmpty())
        return false;
    // Only the events this program wrote go; an event the user made in the calendar stays.
    Error error;
    EventStore* store = ekEventStore();
    const bool removed = store->removeOwnEvents(m_velmoraEKCalendar, &error);
    // The store is reset whether or not the removal worked.
    store->reset();
    if (!removed) {
        // Kept so a later run knows the calendar still holds stale events.
        m_calendarNeedsToBeCleared = true;
        qCWarning(lcSync).noquote() << "Removing the events of velmoraEKCalendar failed" << error.message;
    }
    // The bindings name events that are gone now.
    deleteTimersPlistFile();
    // True only when the removal worked and the calendar is usable again; checkEKCalendar
    // recreates it if it is gone.
    return removed && checkEKCalendar();
}

QDateTime TAAddressbookUtility::dateMonthsFromNow(int months) const
{
    return Clock::instance().now().addMonths(months);
}

QList<CalendarEvent> TAAddressbookUtility::velmoraEKEvents(EventStore::Reading reading)
{
    if (m_velmoraEKCalendar.isEmpty())
        return {};
    // The window runs from one month before to three months after the Clock's now.
    return ekEventStore()->eventsBetween({m_velmoraEKCalendar}, dateMonthsFromNow(-1), dateMonthsFromNow(3), reading);
}

// ---------------------------------------------------------------------------------------------
// Contacts

ContactStore* TAAddressbookUtility::addressbook()
{
    return contactStore();
}

void TAAddressbookUtility::setAddressbook(std::unique_ptr<ContactStore> store)
{
    setContactStore(std::move(store));
}

ContactStore* TAAddressbookUtility::contactStore()
{
    VLOG(lcSync) << "Getting contactStore...";
    // The store is made on first use and watched only when authorized.
    if (!m_contactStore) {
        m_contactStore = std::make_unique<ContactStore>();
        if (m_contactStore->authorizationStatus() != VdirFiles::StoreAuthorization::Authorized)
            qCWarning(lcSync) << "[WARN] Could not create an address book. Make sure you have gotten permission first.";
        else
            watchContacts();
    }
    return m_contactStore.get();
}

void TAAddressbookUtility::setContactStore(std::unique_ptr<ContactStore> store)
{
    if (store) {
        m_contactStore = std::move(store);
        // The old watcher, bound to the previous store's paths, goes before the new one is set up.
        m_watcher.reset();
        watchContacts();
    } else if (m_contactStore) {
        m_contactStore->reset();
    }
}

void TAAddressbookUtility::watchContacts()
{
    m_watcher = std::make_unique<QFileSystemWatcher>();
    // Only directories that exist now are watched; one created later is not watched until the
    // store is set again.
    for (const QString& path : {m_contactStore->rootPath(), m_contactStore->defaultContainerPath()})
        if (QFileInfo(path).isDir())
            m_watcher->addPath(path);
    // The watcher is the connection's context, so the handler stops with it.
    QObject::connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, m_watcher.get(), [this](const QString& path) {
        contactStoreDidChange({{QStringLiteral("paths"), QStringList{path}}});
    });
}

void TAAddressbookUtility::contactStoreDidChange(const QVariantMap& userInfo)
{
    VLOG(lcSync).noquote() << QStringLiteral("contactStoreDidChange: %1")
                                  .arg(userInfo.value(QStringLiteral("paths")).toStringList().join(QStringLiteral(", ")));
}

ContactSaveRequest* TAAddressbookUtility::saveRequest()
{
    if (!m_saveRequest)
        m_saveRequest = std::make_unique<ContactSaveRequest>();
    return m_saveRequest.get();
}

void TAAddressbookUtility::setSaveRequest(std::unique_ptr<ContactSaveRequest> request)
{
    m_saveRequest = std::move(request);
}

bool TAAddressbookUtility::checkCNAddressbook()
{
    VLOG(lcSync) << "checkCNAddressbook...";
    if (contactStore()->authorizationStatus() == VdirFiles::StoreAuthorization::Authorized) {
        VLOG(lcSync) << "checkCNAddressbook - autorization already granted";
        identifyPrefferedCNGroup();
        return true;
    }
    // The contacts framework's "denied".
    VLOG(lcSync).noquote() << QStringLiteral("checkCNAddressbook not authorized: %1").arg(2);
    return false;
}

void TAAddressbookUtility::identifyPrefferedCNGroup()
{
    // The group is the category: it exists as soon as it is named, and nothing has to be saved.
    m_velmoraCNGroup = QString::fromLatin1(kVelmoraName);
}

std::optional<ContactGroup> TAAddressbookUtility::velmoraGroup()
{
    const QString name = QString::fromLatin1(kVelmoraName);
    return ContactGroup{name, addressbook()->groupMembers(name)};
}

ContactGroup TAAddressbookUtility::checkAddressbook()
{
    qCInfo(lcSync) << "CHECKING OLD ABADDRESSBOOK!!";
    return velmoraGroup().value_or(ContactGroup{QString::fromLatin1(kVelmoraName), {}});
}

bool TAAddressbookUtility::clearVelmoraAddressbookGroup()
{
    // The posted call finds itself on the queue and does the deletion there.
    if (postedToQueue([this] { clearVelmoraAddressbookGroup(); }))
        return true;
    ContactStore* store = addressbook();
    bool ok = true;
    ContactSaveRequest request;
    const std::optional<ContactGroup> group = velmoraGroup();
    for (const Contact& member : group ? group->members : QList<Contact>{}) {
        if (!store->isOwn(member.id))
            continue;  // the user's own card filed under the group
        // Skipped with a failure result, while the other members are still deleted.
        if (!store->isWritable(member.id)) {
            // Only the contact's id goes to the log, never its content.
            qCWarning(lcSync).noquote() << QStringLiteral("Remove person (3) failed with error: %1")
                                               .arg(QStringLiteral("%1 lies in an address book that is never written").arg(member.id));
            ok = false;
            continue;
        }
        request.deleteContact(member);
    }
    Error error;
    // The request runs even when it holds no deletion; any failure makes the result false.
    if (!store->execute(request, &error)) {
        qCWarning(lcSync).noquote() << "Failed to save addressbook after removing all members" << error.message;
        ok = false;
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Export rows

QMap<QString, Contact> TAAddressbookUtility::personsExceptedFromImport()
{
    // Keyed by contact id, so the lookup in allNonVelmoraAddresses matches by id.
    QMap<QString, Contact> excepted;
    if (const std::optional<ContactGroup> group = velmoraGroup())
        for (const Contact& member : group->members)
            excepted.insert(member.id, member);
    return excepted;
}

std::optional<QList<Contact>> TAAddressbookUtility::allNonVelmoraAddresses()
{
    ContactStore* store = addressbook();
    // nullopt when the address-book folder is missing, as distinct from an empty list.
    if (!QFileInfo(store->rootPath()).isDir())
        return std::nullopt;
    const QMap<QString, Contact> excepted = personsExceptedFromImport();
    QList<Contact> people;
    for (const Contact& contact : store->contacts())
        if (!excepted.contains(contact.id))
            people.append(contact);
    return people;
}

QStringList TAAddressbookUtility::convertABPersonToArray(const Contact& person) const
{
    return AddressExport::row(person);
}

std::optional<QList<QStringList>> TAAddressbookUtility::addressesToExportForSite(const QVariantMap& site)
{
    Q_UNUSED(site);
    // The upload sends the address books as they are now: a card put beside ours since the last
    // read is in it, one deleted is not. Files that did not change are not read again.
    addressbook()->refresh();
    const std::optional<QList<Contact>> people = allNonVelmoraAddresses();
    if (!people)
        return std::nullopt;
    QList<QStringList> rows;
    for (const Contact& person : *people) {
        // A group is no one to import.
        if (person.kind == Contact::Kind::Group)
            continue;
        const QStringList row = convertABPersonToArray(person);
        // A contact with nothing to export, such as a location without organization, gives an
        // all-empty row and is left out.
        if (std::all_of(row.begin(), row.end(), [](const QString& value) { return value.isEmpty(); }))
            continue;
        rows.append(row);
    }
    return rows;
}
