/*
 * Keeps, for each configured site, the bindings between the server's appointments and contacts and
 * their local copies. It arms wall-clock timers that start a site's calendar and contacts runs,
 * and it removes a site's copies when the site is deleted. The bindings live in m_siteTimersDict
 * under keys "calsync_<site>" and "adrsync_<site>", guarded by m_lock. writeChangesToDisk mirrors
 * them into an XML property list, the timers file, together with the sites whose deletion has not
 * finished. Runs and removals execute on the serial calendar-and-addressbook queue, pending timers
 * are created and dropped on the main queue through onMain, and address uploads use their own
 * import queue. Startup reads the file, merges entries spelled differently, finishes interrupted
 * deletions and then probes each site before arming its timers.
 */
#include "TASynchronizationManager.h"

#include "Clock.h"
#include "Error.h"
#include "Log.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "Orvane.h"
#include "PropertyList.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "SerialQueue.h"
#include "ServiceRecords.h"
#include "SyncLog.h"
#include "TAAddressImportTask.h"
#include "TAAddressbookUtility.h"
#include "TATaskManager.h"
#include "WallClockTimer.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QSet>

namespace {

const QString kSitename = QStringLiteral("Sitename");
const QString kTicket = QStringLiteral("Ticket");
const QString kNotSupported = QStringLiteral("ZerAvozAPINotSupported");
const QString kEventIDs = QStringLiteral("eventIDs");
const QString kABPersons = QStringLiteral("abPersons");
const QString kABPersonID = QStringLiteral("ABPersonID");
// The sites Delete Site removed whose copies are not all gone yet (a list of site names).
const QString kDeletedSites = QStringLiteral("DeletedSites");

// The live manager, or null. Static hooks (site removal, picture checks) read it because they
// cannot capture an instance; the destructor resets it only if it still points at that instance.
std::atomic<TASynchronizationManager*> current{nullptr};

// Function-local static, so a hook can be set before any manager exists and outlives each one.
// After a run's synchronization returns bindings, the hook is called with the kind of that run.
std::function<void(TASynchronizationManager::Kind)>& runWrittenHook()
{
    static std::function<void(TASynchronizationManager::Kind)> hook;
    return hook;
}

// Same storage pattern; removeCopiesNow calls it once before removing calendar copies and once
// before removing contacts.
std::function<void(TASynchronizationManager::Kind)>& removalHook()
{
    static std::function<void(TASynchronizationManager::Kind)> hook;
    return hook;
}

RuzeDerConfigurationManager& configuration()
{
    return RuzeDerConfigurationManager::sharedConfigurationManager();
}

RuzeDerCommunicationCenter& communication()
{
    return RuzeDerCommunicationCenter::sharedCommunicationCenter();
}

void post(const char* name, const QVariant& object = {}, const QVariantMap& userInfo = {})
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(name), object, userInfo);
}

// A format string for QString::arg; for example, Calendar with site "a" yields "calsync_a" in
// entryKey.
const char* kindPrefix(TASynchronizationManager::Kind kind)
{
    return kind == TASynchronizationManager::Kind::Calendar ? "calsync_%1" : "adrsync_%1";
}

// A key under which equal binding records meet in a hash: the record as QDataStream writes it (maps
// in the order of their keys, so equal records give equal bytes).
QByteArray recordKey(const QVariant& record)
{
    // QVariantMap is a QMap, so its keys stream in sorted order; two maps with the same pairs
    // serialize to identical bytes whatever order they were built in.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << record;
    return bytes;
}

// What tells the timers file as last written from another: the file at its largest holds tens of MiB,
// which need not stay in memory.
QByteArray digestOf(const QByteArray& xml)
{
    return QCryptographicHash::hash(xml, QCryptographicHash::Blake2b_256);
}

// Moves the entry under `from` to `to` in the timers dictionary; the lists of both are joined, a record
// of `from` that `to` holds already is not added again. Linear in the number of records (a site may
// have tens of thousands of bindings). Whether there was an entry to move.
bool moveEntry(QVariantMap& entries, const QString& from, const QString& to)
{
    // Returns false for a missing source, and also for from == to, which would otherwise take the
    // entry and then merge it into itself.
    if (from == to || !entries.contains(from))
        return false;
    // take removes the source before the target is read, so the source key is gone even when the
    // target already existed.
    const QVariantMap moving = entries.take(from).toMap();
    QVariantMap target = entries.value(to).toMap();
    // Merged per field (eventIDs, abPersons). Example: the source holds eventIDs [x, y] and the
    // target [y, z]; z is kept, x is appended, y is seen as present, so the target becomes [y, z,
    // x]. Duplicates already inside the target's own list are left as they are.
    for (auto it = moving.cbegin(); it != moving.cend(); ++it) {
        QVariantList list = target.value(it.key()).toList();
        const QVariantList added = it.value().toList();
        // Records are compared through their serialized bytes because QVariantMap has no hash; the
        // set makes the merge linear instead of quadratic.
        QSet<QByteArray> present;
        present.reserve(list.size() + added.size());
        for (const QVariant& item : std::as_const(list))
            present.insert(recordKey(item));
        for (const QVariant& item : added) {
            QByteArray key = recordKey(item);
            if (!present.contains(key)) {
                present.insert(std::move(key));
                list.append(item);
            }
        }
        target.insert(it.key(), list);
    }
    entries.insert(to, target);
    return true;
}

// The key of an entry with its site name in the canonical spelling.
QString canonicalEntryKey(const QString& key)
{
    // Keys that carry neither prefix, such as a bare or unknown key, come back unchanged and so
    // are never moved.
    for (const QLatin1String prefix : { QLatin1String("calsync_"), QLatin1String("adrsync_") }) {
        if (key.startsWith(prefix))
            return prefix + RuzeDerConfigurationManager::canonicalSitename(key.mid(prefix.size()));
    }
    return key;
}

} // namespace

TASynchronizationManager* TASynchronizationManager::synchronizationManager()
{
    return current.load();
}

// The queues and the main-queue context are created first, because everything below either hands
// them out or may schedule work on them.
TASynchronizationManager::TASynchronizationManager()
    : m_calendarAndAddressbookQueue(std::make_unique<SerialQueue>(QStringLiteral("com.velmora.ruzeder_cal_addr")))
    , m_importQueue(std::make_unique<SerialQueue>(QStringLiteral("com.velmora.ruzeder_addr_upload")))
    , m_mainContext(new QObject)
{
    // Asked once, so that the lock never has to call the task manager.
    m_timersFilePath = QStringLiteral("%1/%2").arg(TATaskManager::sharedTaskManager().applicationSupportPath(),
                                                   QString::fromLatin1(kTimersFileName));
    TAAddressbookUtility& utility = TAAddressbookUtility::sharedAddressbookUtility();
    utility.setWorkQueue(m_calendarAndAddressbookQueue.get());
    // When the local calendar is rebuilt, every stored event binding points at nothing, so all of
    // them are dropped.
    utility.setCalendarRecreatedHandler([this] { dropAllEventBindings(); });
    // Published before the removal recorder is installed, so a site removed from then on already
    // finds this manager.
    current.store(this);
    // Whichever way a site is deleted, the deletion is on disk before the configuration loses it.
    RuzeDerConfigurationManager::setSiteRemovalRecorder([](const QString& sitename) {
        if (TASynchronizationManager* manager = synchronizationManager())
            manager->recordSiteDeleted(sitename);
    });
    ServiceRecords::setShouldFetchPictureHook([](qint64 personId, const QString& sitename) {
        return TAAddressbookUtility::sharedAddressbookUtility().shouldFetchPictureForPersonID(personId, sitename);
    });
    TAAddressImportTask::registerFactory();
    // Renames are tied to m_mainContext so that removeObservers in the destructor detaches this
    // handler.
    NotificationCenter::defaultCenter().addObserver(m_mainContext, QStringLiteral("SiteRenamedNotification"),
                                                    [this](const Notification& notification) {
                                                        renameSite(notification.userInfo.value(QStringLiteral("OldSitename")).toString(),
                                                                   notification.userInfo.value(kSitename).toString());
                                                    });
    // Reads the file, finishes interrupted deletions and queues the first timer check; the queues
    // and hooks above must already be in place for that.
    initSynchronizationTimers();
    m_addressesUploadInProgress = false;
}

TASynchronizationManager::~TASynchronizationManager()
{
    // Hooks are cleared first so that no outside callback reaches the object while it is being
    // torn down.
    RuzeDerConfigurationManager::setSiteRemovalRecorder({});
    ServiceRecords::setShouldFetchPictureHook({});
    TATaskManager::setAddressImportTaskFactory({});
    // The queues finish the item they run; what waits is dropped.
    m_importQueue.reset();
    m_calendarAndAddressbookQueue.reset();
    // The queues are gone by now; the utility is detached so it does not keep pointers to them.
    TAAddressbookUtility& utility = TAAddressbookUtility::sharedAddressbookUtility();
    utility.setWorkQueue(nullptr);
    utility.setCalendarRecreatedHandler({});
    // The last state of the bindings and deletion records is written before the timers are
    // dropped.
    writeChangesToDisk();
    m_timers.clear();
    NotificationCenter::defaultCenter().removeObservers(m_mainContext);
    // Deleting the context turns every still-queued onMain item into a no-op, since those items
    // check a QPointer to it.
    delete m_mainContext;
    TASynchronizationManager* self = this;
    // compare_exchange clears the global only if it still names this instance, so a newer manager
    // that registered itself keeps its place.
    current.compare_exchange_strong(self, nullptr);
}

// Work posted here runs on the main queue only if the manager still exists when it gets there.
void TASynchronizationManager::onMain(std::function<void()> work)
{
    QPointer<QObject> context(m_mainContext);
    MainQueue::post([context, work = std::move(work)] {
        if (context)
            work();
    });
}

QString TASynchronizationManager::timersFilePath() const
{
    return m_timersFilePath;
}

// Example: ("b", Addressbook) gives "adrsync_b". The site name is used as given, not
// canonicalized.
QString TASynchronizationManager::entryKey(const QString& sitename, Kind kind)
{
    return QString::fromLatin1(kindPrefix(kind)).arg(sitename);
}

// ---------------------------------------------------------------------------------------------
// The timers file

void TASynchronizationManager::initSynchronizationTimers()
{
    const QString path = timersFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // QDir::mkdir creates only the last level, so a missing parent folder also ends in the warning
    // below, and the later write will fail.
    if (!QFileInfo::exists(folder) && !QDir().mkdir(folder))
        qCWarning(lcSync).noquote() << QStringLiteral("Could not create config dir. Reason: %1").arg(folder);

    QVariantMap loaded;
    if (QFileInfo::exists(path)) {
        Error error;
        const std::optional<QVariant> root = PropertyList::read(path, &error, PropertyList::kLargeFile);
        // A root that is not a dictionary is treated like a parse failure. On success, the digest
        // of the content re-serialized is kept, so a first write with unchanged content is
        // skipped.
        if (root && root->typeId() == QMetaType::QVariantMap) {
            loaded = root->toMap();
            if (const std::optional<QByteArray> xml = PropertyList::toXml(loaded))
                m_lastWrittenDigest = digestOf(*xml);
        } else {
            // Gives the log a reason even when the reader reported none, for example when the root
            // was a list.
            if (!error)
                error = Error(QString::fromLatin1(PropertyList::kErrorDomain), 0, QStringLiteral("the root is not a dictionary"));
            qCWarning(lcSync).noquote() << QStringLiteral("Got error when trying to parse config: %1").arg(error.toString());
            // Kept aside for whoever wants to look at it; we start empty.
            if (const std::optional<QString> aside = PropertyList::setAside(path))
                qCWarning(lcSync).noquote() << "The unreadable timers file was kept as" << *aside;
            else
                qCWarning(lcSync).noquote() << "Could not set the unreadable timers file aside";
        }
    } else {
        // No timers file means no bindings, so the local calendar and contacts group are emptied
        // before any run copies into them.
        TAAddressbookUtility& utility = TAAddressbookUtility::sharedAddressbookUtility();
        utility.clearVelmoraCalendar();
        utility.clearVelmoraAddressbookGroup();
    }
    QStringList deleted;
    // Taken out of the loaded map so that the record is not treated as a site entry below. A value
    // of another type is logged and otherwise ignored.
    if (const QVariant record = loaded.take(kDeletedSites); record.typeId() == QMetaType::QVariantList) {
        for (const QVariant& name : record.toList()) {
            const QString sitename = RuzeDerConfigurationManager::canonicalSitename(name.toString());
            // Only string items with a non-empty canonical name are kept, and each name is kept
            // once.
            if (name.typeId() == QMetaType::QString && !sitename.isEmpty() && !deleted.contains(sitename))
                deleted.append(sitename);
        }
    } else if (record.isValid()) {
        qCWarning(lcSync) << "The timers file's list of deleted sites is no list; it is ignored";
    }
    bool moved = false;
    {
        QMutexLocker lock(&m_lock);
        m_siteTimersDict.clear();
        m_deletedSites = deleted;
        // Each entry keeps only the list that belongs to its kind; other fields are dropped. A key
        // with neither prefix is kept as an empty map.
        for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
            const QVariantMap entry = it.value().toMap();
            QVariantMap kept;
            if (it.key().startsWith(QLatin1String("calsync")) && entry.contains(kEventIDs))
                kept.insert(kEventIDs, entry.value(kEventIDs).toList());
            if (it.key().startsWith(QLatin1String("adrsync")) && entry.contains(kABPersons))
                kept.insert(kABPersons, entry.value(kABPersons).toList());
            m_siteTimersDict.insert(it.key(), kept);
        }
        // Entries of a site name in another spelling belong to the site's canonical name; the file
        // then keeps them there, so that the next start has nothing to move.
        for (const QString& key : m_siteTimersDict.keys())
            moved = moveEntry(m_siteTimersDict, key, canonicalEntryKey(key)) || moved;
        // The picture index is derived from the bindings just replaced, so it is rebuilt lazily on
        // the next query.
        m_pictureIndex.clear();
    }
    // Rewrites the file only when a merge happened, so the next start finds canonical keys.
    if (moved)
        writeChangesToDisk();
    // Deletions are settled before checkTimers queues its scan, so the removals they queue run
    // ahead of it on the serial queue.
    finishDeletedSites();
    checkTimers();
}

namespace {

// Names are canonicalized so they compare equal to the names in m_deletedSites and in the entries.
QSet<QString> configuredSitenames()
{
    QSet<QString> configured;
    for (const QVariantMap& site : configuration().siteList())
        configured.insert(RuzeDerConfigurationManager::canonicalSitename(site.value(kSitename).toString()));
    return configured;
}

} // namespace

// Returns the deleted sites that the configuration no longer lists, which are the ones whose
// copies still have to be removed.
QStringList TASynchronizationManager::sitesLeftBehind()
{
    // A configuration that could not be read shows no sites; that says nothing about a site that was
    // deleted but may still stand in the file set aside.
    if (configuration().unreadableFileSetAside())
        return {};
    const QSet<QString> configured = configuredSitenames();
    QStringList left;
    // The configuration is read before the lock is taken, so m_lock is held only while scanning
    // the list.
    QMutexLocker lock(&m_lock);
    for (const QString& sitename : std::as_const(m_deletedSites)) {
        if (!configured.contains(sitename))
            left.append(sitename);
    }
    return left;
}

void TASynchronizationManager::finishDeletedSites()
{
    // Sorts the recorded names into three groups: deleted and listed again, deleted and still
    // absent, and absent without a deletion record.
    const QSet<QString> configured = configuredSitenames();
    QStringList addedAgain;
    QStringList missing;
    {
        QMutexLocker lock(&m_lock);
        for (const QString& sitename : std::as_const(m_deletedSites)) {
            if (configured.contains(sitename))
                addedAgain.append(sitename);
        }
        for (auto it = m_siteTimersDict.cbegin(); it != m_siteTimersDict.cend(); ++it) {
            for (const QLatin1String prefix : {QLatin1String("calsync_"), QLatin1String("adrsync_")}) {
                if (!it.key().startsWith(prefix))
                    continue;
                const QString sitename = it.key().mid(prefix.size());
                // A site with entries but without a deletion record is only logged; nothing is
                // removed for it.
                if (!sitename.isEmpty() && !configured.contains(sitename) && !m_deletedSites.contains(sitename)
                    && !missing.contains(sitename))
                    missing.append(sitename);
            }
        }
    }
    // Sites that are only missing from the configuration (the file damaged, deleted or replaced by an
    // older one) were not deleted: their copies and bindings stay, ready for the site coming back.
    if (!missing.isEmpty())
        qCInfo(lcSync).noquote() << QStringLiteral("Keeping the copies and bindings of %1 site(s) that the configuration does "
                                                   "not list and that were not deleted: %2")
                                        .arg(missing.size())
                                        .arg(missing.join(QStringLiteral(", ")));
    // The site was deleted and added again before its copies went: they are its own again.
    for (const QString& sitename : std::as_const(addedAgain)) {
        qCInfo(lcSync).noquote() << QStringLiteral("%1 was deleted and added again; its copies stay").arg(sitename);
        dropDeletionRecord(sitename);
    }
    // Empty when the configuration file was unreadable, so in that case no removal is queued.
    const QStringList left = sitesLeftBehind();
    if (configuration().unreadableFileSetAside()) {
        QMutexLocker lock(&m_lock);
        if (!m_deletedSites.isEmpty())
            qCInfo(lcSync).noquote() << QStringLiteral("The configuration file could not be read; removing the copies of %1 "
                                                       "deleted site(s) waits for a start that can read it")
                                            .arg(m_deletedSites.size());
    }
    // A Delete Site cut short: its removal is finished first, on the sync queue, before any run of
    // this start.
    for (const QString& sitename : left) {
        qCInfo(lcSync).noquote() << QStringLiteral("Finishing the removal of the copies of %1, which was deleted").arg(sitename);
        // Queued rather than run here, so the removal runs before any run this start queues later
        // on the same queue.
        m_calendarAndAddressbookQueue->async([this, sitename] {
            // The same site may have been added again meanwhile.
            if (storedSite(sitename))
                dropDeletionRecord(sitename);
            else
                removeCopiesNow(sitename);
        });
    }
}

void TASynchronizationManager::recordSiteDeleted(const QString& sitename)
{
    // Stored canonical so that different spellings of one site give one record.
    const QString canonical = RuzeDerConfigurationManager::canonicalSitename(sitename);
    if (canonical.isEmpty())
        return;
    {
        QMutexLocker lock(&m_lock);
        // A name recorded already causes no second write.
        if (m_deletedSites.contains(canonical))
            return;
        m_deletedSites.append(canonical);
    }
    writeChangesToDisk();
}

void TASynchronizationManager::dropDeletionRecord(const QString& sitename)
{
    {
        QMutexLocker lock(&m_lock);
        // removeAll returns how many it removed; zero means nothing changed and the file is left
        // alone.
        if (m_deletedSites.removeAll(RuzeDerConfigurationManager::canonicalSitename(sitename)) == 0)
            return;
    }
    writeChangesToDisk();
}

void TASynchronizationManager::renameSite(const QString& oldSitename, const QString& newSitename)
{
    // A no-op rename or a missing name changes nothing.
    if (oldSitename.isEmpty() || newSitename.isEmpty() || oldSitename == newSitename)
        return;
    {
        QMutexLocker lock(&m_lock);
        // Both kinds move under the lock, and any bindings the new name already had are merged
        // with them.
        for (const Kind kind : { Kind::Calendar, Kind::Addressbook })
            moveEntry(m_siteTimersDict, entryKey(oldSitename, kind), entryKey(newSitename, kind));
        m_pictureIndex.clear();
    }
    // Timers are keyed by name, so those armed under the old name are stopped; checkTimers then
    // re-arms from the configuration, which lists the new name.
    clearTimer(oldSitename, Kind::Calendar);
    clearTimer(oldSitename, Kind::Addressbook);
    checkTimers();
}

void TASynchronizationManager::writeChangesToDisk()
{
    // The lock is held through serializing and writing, so two writers cannot interleave and
    // m_lastWrittenDigest matches the last file written.
    QMutexLocker lock(&m_lock);
    QVariantMap file;
    for (auto it = m_siteTimersDict.cbegin(); it != m_siteTimersDict.cend(); ++it) {
        const QVariantMap entry = it.value().toMap();
        QVariantMap written;
        // As on load, only the list of the entry's kind goes into the file.
        if (it.key().startsWith(QLatin1String("calsync")) && entry.contains(kEventIDs))
            written.insert(kEventIDs, entry.value(kEventIDs));
        if (it.key().startsWith(QLatin1String("adrsync")) && entry.contains(kABPersons))
            written.insert(kABPersons, entry.value(kABPersons));
        file.insert(it.key(), written);
    }
    // The record is left out when empty, so a file with no pending deletions has no such key.
    if (!m_deletedSites.isEmpty()) {
        QVariantList deleted;
        for (const QString& sitename : std::as_const(m_deletedSites))
            deleted.append(sitename);
        file.insert(kDeletedSites, deleted);
    }
    Error error;
    const std::optional<QByteArray> xml = PropertyList::toXml(file, &error);
    if (!xml) {
        qCWarning(lcSync).noquote() << QStringLiteral("Serializing failed: %1").arg(error.toString());
        return;
    }
    const QString path = timersFilePath();
    const QByteArray digest = digestOf(*xml);
    // Skips writing when the bytes would be identical to the last write, unless the file has
    // vanished meanwhile.
    if (digest == m_lastWrittenDigest && QFileInfo::exists(path))
        return;
    if (!PropertyList::writeXml(path, *xml, &error)) {
        qCWarning(lcSync).noquote() << QStringLiteral("Serializing failed: %1").arg(error.toString());
        return;
    }
    m_lastWrittenDigest = digest;
    ++m_fileWrites;
}

// ---------------------------------------------------------------------------------------------
// Rules

double TASynchronizationManager::timeIntervalForCalendarSyncRate(int index)
{
    // Seconds between calendar runs by rate index: 1 gives 600 (10 minutes) and 5 gives 21600 (6
    // hours). Index 0 and any unknown index give 300.
    switch (index) {
    case 1: return 600;
    case 2: return 1800;
    case 3: return 3600;
    case 4: return 7200;
    case 5: return 21600;
    default: return 300;
    }
}

double TASynchronizationManager::timeIntervalForAddressbookSyncRate(int index)
{
    // Seconds between contacts runs: 1 gives one day and 5 gives two weeks; 3 and 4 both give one
    // week. Index 0 and any unknown index give 21600.
    switch (index) {
    case 1: return 86400;
    case 2: return 172800;
    case 3: return 604800;
    case 4: return 604800;
    case 5: return 1209600;
    default: return 21600;
    }
}

bool TASynchronizationManager::copiesParticipants(const QVariantMap& site)
{
    // A missing key gives a null QVariant, so participants are copied unless the site says
    // otherwise.
    const QVariant value = site.value(QStringLiteral("SyncParticipants"));
    return value.isNull() || value.toBool();
}

bool TASynchronizationManager::mayAutoSync(const QVariantMap& site)
{
    if (site.value(QStringLiteral("AutoLogin")).toBool())
        return true;
    return site.value(QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey)).toBool();
}

bool TASynchronizationManager::isAPINotSupportedError(const Error& error)
{
    if (!error)
        return false;
    // A 404 counts only in the SOAP layer domain, whereas code 1 counts in any domain.
    return (error.domain == QLatin1String(RuzeDerCommunicationCenter::kSOAPLayerErrorDomain) && error.code == 404)
        || error.code == 1;
}

bool TASynchronizationManager::shouldArm(const QVariantMap& site, Kind kind)
{
    // A site flagged as not supported gets no timers until a successful probe or run clears the
    // flag.
    if (!mayAutoSync(site) || site.value(kNotSupported).toBool())
        return false;
    if (kind == Kind::Calendar)
        return site.value(QStringLiteral("SyncCalendar")).toBool();
    // The contacts copy also needs a stored selection, because runAddressbook reads its
    // SelectionId.
    return site.value(QStringLiteral("SyncAddressbook")).toBool()
        && site.contains(QStringLiteral("SyncAddressbookVLSelectionDict"));
}

double TASynchronizationManager::delayForSite(const QVariantMap& site, Kind kind)
{
    const bool calendar = kind == Kind::Calendar;
    const QDateTime last = site.value(lastSyncKey(kind)).toDateTime();
    // Never synced, or an unreadable date: run in one second.
    if (!last.isValid())
        return 1.0;
    const int index = site.value(calendar ? QStringLiteral("SyncCalendarRate") : QStringLiteral("SyncAddressbookRate")).toInt();
    const double rate = calendar ? timeIntervalForCalendarSyncRate(index) : timeIntervalForAddressbookSyncRate(index);
    const double elapsed = last.msecsTo(Clock::instance().now()) / 1000.0;
    // Example: calendar rate index 2 (1800 s), last run 600 s ago, gives 1200 s. Run 2000 s ago,
    // it is overdue and gets 1.0 s.
    return elapsed < rate ? rate - elapsed : 1.0;
}

std::optional<QVariantMap> TASynchronizationManager::storedSite(const QString& sitename)
{
    if (sitename.isEmpty())
        return std::nullopt;
    QVariantMap site = configuration().siteWithName(sitename);
    // The configuration's answer is empty for an unknown name; callers check this to learn whether
    // a site was removed meanwhile.
    if (site.isEmpty())
        return std::nullopt;
    return site;
}

QString TASynchronizationManager::lastSyncKey(Kind kind)
{
    return kind == Kind::Calendar ? QStringLiteral("CalendarLastSync") : QStringLiteral("AddressbookLastSync");
}

// The start time, not the end time, becomes the last sync, so the next interval is measured from
// when the run began.
TASynchronizationManager::TimedRunTime::TimedRunTime(const QString& sitename, Kind kind, bool timed)
    : m_sitename(sitename)
    , m_kind(kind)
    , m_timed(timed)
    , m_began(Clock::instance().now())
{
}

TASynchronizationManager::TimedRunTime::~TimedRunTime()
{
    // A site removed meanwhile stays removed: the store sets keys of stored sites only.
    if (m_timed)
        storeSiteKeys(m_sitename, {{lastSyncKey(m_kind), m_began}});
}

bool TASynchronizationManager::storeSiteKeys(const QString& sitename, const QVariantMap& keys)
{
    return configuration().updateSiteKeys(sitename, keys);
}

bool TASynchronizationManager::applyNotSupportedRule(const QString& sitename, const Error& error)
{
    // Returns whether the error is of the not-supported kind. An empty error returns false, which
    // lets callers pass the error of a run that only lacked an answer.
    if (!isAPINotSupportedError(error))
        return false;
    // The notification goes out only if the flag could be stored and the site still exists.
    if (storeSiteKeys(sitename, {{kNotSupported, true}}))
        if (std::optional<QVariantMap> site = storedSite(sitename))
            post(kAPINotSupportedNotification, *site);
    return true;
}

void TASynchronizationManager::clearNotSupported(const QString& sitename)
{
    // A null value is passed to clear the flag.
    storeSiteKeys(sitename, {{kNotSupported, QVariant()}});
}

// ---------------------------------------------------------------------------------------------
// Probing and arming

void TASynchronizationManager::checkTimers()
{
    // Coalesces requests: while a scan is queued and has not started, further calls add nothing.
    // The flag is reset at the start of the scan, so a request made during a scan queues one more.
    if (m_checkPending.exchange(true))
        return;
    m_calendarAndAddressbookQueue->async([this] {
        m_checkPending = false;
        for (const QVariantMap& listed : configuration().siteList()) {
            const QString sitename = listed.value(kSitename).toString();
            const QString ticket = listed.value(kTicket).toString();
            // Only sites with a name and a ticket are probed. A probe error skips arming and may
            // set the not-supported flag; a probe with no answer just skips arming this time.
            if (!sitename.isEmpty() && !ticket.isEmpty()) {
                Error error;
                const std::optional<QVariantMap> range
                    = communication().getAppointmentsSyncDateRangeForSitename(sitename, ticket, &error);
                if (error) {
                    applyNotSupportedRule(sitename, error);
                    continue;
                }
                if (!range)  // a transport failure: try again at the next check
                    continue;
            }
            // Sites without a ticket skip the probe and are armed directly.
            clearNotSupported(sitename);
            // Re-read after the probe, because clearing or setting keys may have changed the
            // stored site.
            const QVariantMap site = storedSite(sitename).value_or(listed);
            setCalendarSynchronizationForSite(site);
            setAddressbookSynchronizationForSite(site);
        }
    });
}

void TASynchronizationManager::setCalendarSynchronizationForSite(const QVariantMap& site)
{
    if (!shouldArm(site, Kind::Calendar))
        return;
    armTimer(site.value(kSitename).toString(), Kind::Calendar, delayForSite(site, Kind::Calendar));
}

void TASynchronizationManager::setAddressbookSynchronizationForSite(const QVariantMap& site)
{
    if (!shouldArm(site, Kind::Addressbook))
        return;
    armTimer(site.value(kSitename).toString(), Kind::Addressbook, delayForSite(site, Kind::Addressbook));
}

void TASynchronizationManager::armTimer(const QString& sitename, Kind kind, double delay)
{
    if (sitename.isEmpty())
        return;
    // Timers are created on the main queue. Inserting under the same key replaces any earlier
    // pending timer for that site and kind.
    onMain([this, sitename, kind, delay] {
        const QString key = entryKey(sitename, kind);
        auto pending = std::make_shared<PendingTimer>();
        pending->delay = delay;
        const QDateTime fireDate = Clock::instance().now().addMSecs(qint64(delay * 1000));
        std::weak_ptr<PendingTimer> weak = pending;
        // The callback holds only a weak pointer, so the PendingTimer that owns this timer is not
        // kept alive by its own callback.
        pending->timer = std::make_unique<WallClockTimer>(fireDate, [this, sitename, kind, key, weak] {
            // The timer is done: forget it (later, outside its own callback), then sync.
            if (auto fired = weak.lock(); fired && m_timers.value(key) == fired) {
                std::shared_ptr<PendingTimer> keep = m_timers.take(key);
                // The last reference moves into a queued no-op, so the WallClockTimer is destroyed
                // after this callback returns, not inside it.
                onMain([keep] {});
            }
            if (kind == Kind::Calendar)
                calSynchronizationTimerFired(sitename);
            else
                adrSynchronizationTimerFired(sitename);
        });
        m_timers.insert(key, pending);
        {
            QMutexLocker lock(&m_lock);
            // Ensures the site has an entry, so the file lists it even before its first run.
            if (!m_siteTimersDict.contains(key))
                m_siteTimersDict.insert(key, QVariantMap());
        }
        writeChangesToDisk();
    });
}

void TASynchronizationManager::clearTimer(const QString& sitename, Kind kind)
{
    onMain([this, key = entryKey(sitename, kind)] {
        std::shared_ptr<PendingTimer> pending = m_timers.take(key);
        // A key with no pending timer is a no-op apart from the write.
        if (pending)
            pending->timer->stop();
        writeChangesToDisk();
    });
}

void TASynchronizationManager::setRunWrittenHook(std::function<void(Kind)> hook)
{
    runWrittenHook() = std::move(hook);
}

void TASynchronizationManager::setRemovalHook(std::function<void(Kind)> hook)
{
    removalHook() = std::move(hook);
}

std::optional<double> TASynchronizationManager::pendingTimerInterval(const QString& sitename, Kind kind) const
{
    const std::shared_ptr<PendingTimer> pending = m_timers.value(entryKey(sitename, kind));
    // A timer that has stopped or fired counts as not pending.
    if (!pending || !pending->timer->isActive())
        return std::nullopt;
    return pending->delay;
}

void TASynchronizationManager::clearAddressbookSychronizationTimerForSite(const QVariantMap& site)
{
    clearTimer(site.value(kSitename).toString(), Kind::Addressbook);
}

void TASynchronizationManager::clearCalendarSychronizationTimerForSite(const QVariantMap& site)
{
    clearTimer(site.value(kSitename).toString(), Kind::Calendar);
}

void TASynchronizationManager::clearAddressbookSychronizationTimers()
{
    for (const QVariantMap& site : configuration().siteList())
        clearAddressbookSychronizationTimerForSite(site);
}

void TASynchronizationManager::clearCalendarSychronizationTimers()
{
    for (const QVariantMap& site : configuration().siteList())
        clearCalendarSychronizationTimerForSite(site);
}

// ---------------------------------------------------------------------------------------------
// Bindings

std::optional<QVariantList> TASynchronizationManager::syncedEventIDsForSite(const QVariantMap& site)
{
    QMutexLocker lock(&m_lock);
    // Returns nullopt when no eventIDs list is stored, as after dropAllEventBindings, which tells
    // "no record" apart from an empty list.
    const QVariantMap entry = m_siteTimersDict.value(entryKey(site.value(kSitename).toString(), Kind::Calendar)).toMap();
    if (!entry.contains(kEventIDs))
        return std::nullopt;
    return entry.value(kEventIDs).toList();
}

QSet<QString> TASynchronizationManager::allSyncedEventIDs(const QString& exceptSitename)
{
    return allBoundIDs(Kind::Calendar, exceptSitename);
}

QSet<QString> TASynchronizationManager::allSyncedABPersonIDs(const QString& exceptSitename)
{
    return allBoundIDs(Kind::Addressbook, exceptSitename);
}

QSet<QString> TASynchronizationManager::allBoundIDs(Kind kind, const QString& exceptSitename)
{
    const bool calendar = kind == Kind::Calendar;
    // Matches the prefix without its underscore, the same test that load and write use.
    const QLatin1String prefix = calendar ? QLatin1String("calsync") : QLatin1String("adrsync");
    // Excludes one site by its exact entry key; an empty name excludes nothing.
    const QString except = exceptSitename.isEmpty() ? QString() : entryKey(exceptSitename, kind);
    QMutexLocker lock(&m_lock);
    QSet<QString> ids;
    for (auto it = m_siteTimersDict.cbegin(); it != m_siteTimersDict.cend(); ++it) {
        if (!it.key().startsWith(prefix) || it.key() == except)
            continue;
        for (const QVariant& binding : it.value().toMap().value(calendar ? kEventIDs : kABPersons).toList())
            ids.insert(binding.toMap().value(calendar ? QStringLiteral("EventUID") : kABPersonID).toString());
    }
    // Bindings without an id would add an empty string, which is removed here.
    ids.remove(QString());
    return ids;
}

QVariantList TASynchronizationManager::syncedABPersonsForSite(const QVariantMap& site)
{
    QMutexLocker lock(&m_lock);
    const QString key = entryKey(site.value(kSitename).toString(), Kind::Addressbook);
    // Reading creates an empty entry for the site, so a later write puts the site into the file.
    if (!m_siteTimersDict.contains(key))
        m_siteTimersDict.insert(key, QVariantMap());
    return m_siteTimersDict.value(key).toMap().value(kABPersons).toList();
}

QSet<QString> TASynchronizationManager::participantCardsInUse(const QString& sitename)
{
    // Collects every participant id that this site's event bindings name; releaseParticipantsNow
    // keeps the contacts these ids refer to.
    const QString key = QString::fromLatin1(TAAddressbookUtility::kParticipantsKey);
    QMutexLocker lock(&m_lock);
    QSet<QString> ids;
    for (const QVariant& binding : m_siteTimersDict.value(entryKey(sitename, Kind::Calendar)).toMap().value(kEventIDs).toList())
        for (const QVariant& id : binding.toMap().value(key).toList())
            ids.insert(id.toString());
    ids.remove(QString());
    return ids;
}

void TASynchronizationManager::insertAddressBindingDictForSite(const QVariantMap& binding, const QVariantMap& site)
{
    insertAddressBindingDictsForSite({binding}, site);
}

void TASynchronizationManager::insertAddressBindingDictsForSite(const QVariantList& bindings, const QVariantMap& site,
                                                                bool write)
{
    const QString sitename = site.value(kSitename).toString();
    QMutexLocker lock(&m_lock);
    // Merges by ABPersonID: a binding whose id is present replaces the old binding in place, and
    // one with a new id is appended. Example: [A, B] merged with [B', C] gives [A, B', C].
    QVariantList persons = syncedABPersonsForSite(site);
    QHash<QString, qsizetype> byPersonId;
    byPersonId.reserve(persons.size() + bindings.size());
    for (qsizetype i = 0; i < persons.size(); ++i) {
        const QString id = persons.at(i).toMap().value(kABPersonID).toString();
        // If the stored list already repeats an id, the first occurrence is the one that gets
        // replaced.
        if (!byPersonId.contains(id))
            byPersonId.insert(id, i);
    }
    for (const QVariant& binding : bindings) {
        const QString id = binding.toMap().value(kABPersonID).toString();
        if (const auto found = byPersonId.constFind(id); found != byPersonId.constEnd()) {
            persons[*found] = binding;
        } else {
            byPersonId.insert(id, persons.size());
            persons.append(binding);
        }
    }
    // setEntryList also invalidates the site's picture index.
    setEntryList(sitename, Kind::Addressbook, persons);
    if (write)
        writeChangesToDisk();
}

void TASynchronizationManager::setEntryList(const QString& sitename, Kind kind, const QVariantList& list)
{
    QMutexLocker lock(&m_lock);
    const QString key = entryKey(sitename, kind);
    // Other fields of the entry are kept; only the list of that kind is replaced.
    QVariantMap entry = m_siteTimersDict.value(key).toMap();
    entry.insert(kind == Kind::Calendar ? kEventIDs : kABPersons, list);
    m_siteTimersDict.insert(key, entry);
    if (kind == Kind::Addressbook)
        m_pictureIndex.remove(sitename);
}

bool TASynchronizationManager::shouldFetchPictureForPersonID(qint64 personId, const QString& sitename)
{
    QMutexLocker lock(&m_lock);
    auto index = m_pictureIndex.find(sitename);
    // The index is built on first use per site and dropped whenever that site's contact bindings
    // change.
    if (index == m_pictureIndex.end()) {
        QHash<qint64, bool> built;
        const QVariantMap entry = m_siteTimersDict.value(entryKey(sitename, Kind::Addressbook)).toMap();
        for (const QVariant& value : entry.value(kABPersons).toList()) {
            const QVariantMap binding = value.toMap();
            const QVariant id = binding.value(QStringLiteral("PersonId"));
            // For a person id bound more than once, the first binding's hasPicture wins.
            if (id.isValid() && !built.contains(id.toLongLong()))
                built.insert(id.toLongLong(), binding.value(QStringLiteral("hasPicture")).toBool());
        }
        index = m_pictureIndex.insert(sitename, built);
    }
    // Fetches unless a binding says the person has a picture. An unknown person id is fetched.
    return !index->value(personId, false);
}

void TASynchronizationManager::dropAllEventBindings()
{
    QMutexLocker lock(&m_lock);
    // Only the event lists are removed; the entries stay, so each calendar site keeps its place in
    // the file.
    for (auto it = m_siteTimersDict.begin(); it != m_siteTimersDict.end(); ++it) {
        if (!it.key().startsWith(QLatin1String("calsync")))
            continue;
        QVariantMap entry = it.value().toMap();
        entry.remove(kEventIDs);
        it.value() = entry;
    }
    writeChangesToDisk();
}

// ---------------------------------------------------------------------------------------------
// Removal

void TASynchronizationManager::removeABPersonsForSite(const QVariantMap& site)
{
    // Copies the site name only, so the queued work reads the current state when it runs.
    m_calendarAndAddressbookQueue->async([this, sitename = site.value(kSitename).toString()] { removeABPersonsNow(sitename); });
}

void TASynchronizationManager::removeABPersonsForSiteSynchronous(const QVariantMap& site)
{
    // Blocks the caller until the removal has run on the queue; it must not be called from that
    // queue.
    m_calendarAndAddressbookQueue->sync([this, sitename = site.value(kSitename).toString()] { removeABPersonsNow(sitename); });
}

void TASynchronizationManager::removeEventsForSite(const QVariantMap& site)
{
    m_calendarAndAddressbookQueue->async([this, sitename = site.value(kSitename).toString()] {
        // Events go first, so releaseParticipantsNow sees this site with no event bindings and can
        // release the participant contacts they used.
        removeEventsNow(sitename);
        releaseParticipantsNow(sitename);
    });
}

void TASynchronizationManager::removeABPersonsNow(const QString& sitename)
{
    const QVariantMap site{{kSitename, sitename}};
    const QVariantList bindings = syncedABPersonsForSite(site);
    TAAddressbookUtility& utility = TAAddressbookUtility::sharedAddressbookUtility();
    // The utility returns the bindings it keeps; those, and every contact another site binds, are
    // passed on as the set that stays.
    const QVariantList remaining = bindings.isEmpty()
        ? QVariantList()
        : utility.clearAddressbookSyncForPersonIDs(bindings, storedSite(sitename).value_or(site));
    // What a binding still names (here: the contacts the site's appointments use) stays.
    QSet<QString> kept = allSyncedABPersonIDs(sitename);
    for (const QVariant& binding : remaining)
        kept.insert(binding.toMap().value(kABPersonID).toString());
    // Called even when the site had no bindings.
    utility.removeCopiedContacts({}, sitename, kept);
    // With no bindings there is nothing to update in the entry or the file.
    if (bindings.isEmpty())
        return;
    {
        QMutexLocker lock(&m_lock);
        // An empty remainder drops the entry altogether; otherwise only the kept bindings remain.
        if (remaining.isEmpty()) {
            m_siteTimersDict.remove(entryKey(sitename, Kind::Addressbook));
            m_pictureIndex.remove(sitename);
        } else {
            setEntryList(sitename, Kind::Addressbook, remaining);
        }
    }
    writeChangesToDisk();
}

void TASynchronizationManager::removeEventsNow(const QString& sitename)
{
    const std::optional<QVariantList> bindings = syncedEventIDsForSite({{kSitename, sitename}});
    // Called even without bindings, passing an empty list; event ids bound by other sites are
    // passed along.
    TAAddressbookUtility::sharedAddressbookUtility().clearCalendarCopiesForSite(bindings.value_or(QVariantList()), sitename,
                                                                                allSyncedEventIDs(sitename));
    // The entry is removed only when there were bindings to remove, so a site without any leaves
    // the file untouched.
    if (!bindings || bindings->isEmpty())
        return;
    {
        QMutexLocker lock(&m_lock);
        m_siteTimersDict.remove(entryKey(sitename, Kind::Calendar));
    }
    writeChangesToDisk();
}

void TASynchronizationManager::releaseParticipantsNow(const QString& sitename)
{
    const std::optional<QVariantMap> site = storedSite(sitename);
    // A site removed meanwhile is left to the removal path.
    if (!site)
        return;
    const QString usedInEvent = QString::fromLatin1(TAAddressbookUtility::kUsedInEventKey);
    const QString inSelection = QString::fromLatin1(TAAddressbookUtility::kInSelectionKey);
    const QSet<QString> inUse = participantCardsInUse(sitename);
    const QSet<QString> elsewhere = allSyncedABPersonIDs(sitename);
    QVariantList kept;
    QStringList gone;
    bool changed = false;
    {
        QMutexLocker lock(&m_lock);
        for (const QVariant& value : m_siteTimersDict.value(entryKey(sitename, Kind::Addressbook)).toMap().value(kABPersons).toList()) {
            QVariantMap binding = value.toMap();
            const QString id = binding.value(kABPersonID).toString();
            // Bindings not marked as used in an event, and those whose card an appointment still
            // names, stay as they are.
            if (!binding.contains(usedInEvent) || inUse.contains(id)) {
                kept.append(binding);
                continue;
            }
            changed = true;
            // A card the contacts copy does not keep for a member of the selection was the
            // participants' alone: it goes now, whether that copy is on or not.
            if (binding.value(inSelection).toBool()) {
                binding.remove(usedInEvent);
                kept.append(binding);
            } else if (!elsewhere.contains(id)) {
                gone.append(id);
            }
        }
    }
    // Nothing was released: no contact is removed and no write happens.
    if (!changed)
        return;
    if (!gone.isEmpty()) {
        qCInfo(lcSync).noquote() << QStringLiteral("Removing %1 contacts of participants that no copied appointment uses").arg(gone.size());
        TAAddressbookUtility::sharedAddressbookUtility().removeCopiedContacts(gone);
    }
    setEntryList(sitename, Kind::Addressbook, kept);
    writeChangesToDisk();
}

void TASynchronizationManager::removeCopiesForSite(const QVariantMap& site)
{
    m_calendarAndAddressbookQueue->async([this, sitename = site.value(kSitename).toString()] { removeCopiesNow(sitename); });
}

void TASynchronizationManager::forgetSite(const QVariantMap& site)
{
    // The record on disk is what tells the next start that this removal has not finished.
    recordSiteDeleted(site.value(kSitename).toString());
    // Timers are cleared before the removal is queued, so no new run is started for the site by
    // its timers.
    clearAddressbookSychronizationTimerForSite(site);
    clearCalendarSychronizationTimerForSite(site);
    removeCopiesForSite(site);
}

void TASynchronizationManager::removeCopiesNow(const QString& sitename)
{
    if (sitename.isEmpty())
        return;
    // The hook runs before each phase, so an observer can tell which kind the removal is about to
    // touch.
    if (const auto& hook = removalHook())
        hook(Kind::Calendar);
    removeEventsNow(sitename);
    if (const auto& hook = removalHook())
        hook(Kind::Addressbook);
    const QString key = entryKey(sitename, Kind::Addressbook);
    // A participant's contact may be bound by another site too; that one is still in use.
    const QSet<QString> elsewhere = allSyncedABPersonIDs(sitename);
    QStringList ids;
    {
        QMutexLocker lock(&m_lock);
        for (const QVariant& binding : m_siteTimersDict.value(key).toMap().value(kABPersons).toList()) {
            const QString id = binding.toMap().value(kABPersonID).toString();
            // Skips empty ids and contacts that another site also binds.
            if (!id.isEmpty() && !elsewhere.contains(id))
                ids.append(id);
        }
    }
    TAAddressbookUtility::sharedAddressbookUtility().removeCopiedContacts(ids, sitename, elsewhere);
    {
        QMutexLocker lock(&m_lock);
        // Both entries and the picture index are dropped even if a phase removed nothing, because
        // the site is finished with.
        m_siteTimersDict.remove(key);
        m_siteTimersDict.remove(entryKey(sitename, Kind::Calendar));
        m_pictureIndex.remove(sitename);
        // Every copy is gone: the deletion is complete.
        m_deletedSites.removeAll(RuzeDerConfigurationManager::canonicalSitename(sitename));
    }
    writeChangesToDisk();
}

// ---------------------------------------------------------------------------------------------
// The runs

void TASynchronizationManager::calSynchronizationTimerFired(const QString& sitename)
{
    // Started and Completed are always posted as a pair, also when the site has gone or may no
    // longer sync.
    post(kCopyAppointmentsStartedNotification);
    const std::optional<QVariantMap> site = storedSite(sitename);
    // A site that cannot be armed is not re-armed here; a later checkTimers may arm it again.
    if (!site || !shouldArm(*site, Kind::Calendar)) {
        post(kCopyAppointmentsCompletedNotification);
        return;
    }
    m_calendarAndAddressbookQueue->async([this, sitename] {
        runCalendar(sitename, true);
        post(kCopyAppointmentsCompletedNotification);
    });
}

void TASynchronizationManager::adrSynchronizationTimerFired(const QString& sitename)
{
    const std::optional<QVariantMap> site = storedSite(sitename);
    // When the site is gone, the notifications carry a map holding only its name, so observers
    // still learn which site it was.
    const QVariantMap object = site.value_or(QVariantMap{{kSitename, sitename}});
    post(kCopyContactsStartedNotification, object);
    if (!site || !shouldArm(*site, Kind::Addressbook)) {
        post(kCopyContactsCompletedNotification, object);
        return;
    }
    m_calendarAndAddressbookQueue->async([this, sitename, object] {
        runAddressbook(sitename, true);
        // The completion carries the site as stored after the run, which may have gained new keys.
        post(kCopyContactsCompletedNotification, storedSite(sitename).value_or(object));
    });
}

void TASynchronizationManager::syncCalendarNowForSite(const QVariantMap& site)
{
    if (site.isEmpty())
        return;
    post(kCopyAppointmentsStartedNotification);
    m_calendarAndAddressbookQueue->async([this, sitename = site.value(kSitename).toString()] {
        // An aborted run reports zero appointments.
        const int count = runCalendar(sitename, false).value_or(0);
        post(kCopyAppointmentsCompletedNotification, {}, {{QStringLiteral("SyncedAppointmentsCount"), count}});
    });
}

void TASynchronizationManager::copyPreviewedPersonsForSite(const QVariantMap& site, const QList<QVariantMap>& persons,
                                                           std::function<void(int count)> done)
{
    const QString sitename = site.value(kSitename).toString();
    m_calendarAndAddressbookQueue->async([this, sitename, site, persons, done = std::move(done)] {
        // Existing contact copies and bindings are removed first, so the previewed persons replace
        // them rather than being merged in.
        removeABPersonsNow(sitename);
        int count = 0;
        TAAddressbookUtility& utility = TAAddressbookUtility::sharedAddressbookUtility();
        utility.setAddressbook(nullptr);
        const QVariantMap current = storedSite(sitename).value_or(site);
        if (const std::optional<QVariantList> bindings = utility.synchronizeAddressbookWith(persons, current)) {
            count = int(bindings->size());
            // The count is reported even if the site was removed while copying; in that case no
            // binding is stored.
            if (storedSite(sitename))
                insertAddressBindingDictsForSite(*bindings, current);
        }
        if (done)
            onMain([done, count] { done(count); });
    });
}

void TASynchronizationManager::syncAddressbookNowForSite(const QVariantMap& site)
{
    if (site.isEmpty())
        return;
    post(kCopyContactsStartedNotification, site);
    m_calendarAndAddressbookQueue->async([this, site, sitename = site.value(kSitename).toString()] {
        const int count = runAddressbook(sitename, false).value_or(0);
        post(kCopyContactsCompletedNotification, storedSite(sitename).value_or(site),
             {{QStringLiteral("SyncedPersonsCount"), count}});
    });
}

std::optional<int> TASynchronizationManager::runCalendar(const QString& sitename, bool timed)
{
    std::optional<QVariantMap> site = storedSite(sitename);
    // A timed run re-checks the rules, because the site may have changed since its timer was
    // armed; a manual run skips them.
    if (!site || (timed && !shouldArm(*site, Kind::Calendar)))
        return std::nullopt;
    TAAddressbookUtility& utility = TAAddressbookUtility::sharedAddressbookUtility();
    RuzeDerCommunicationCenter& center = communication();
    // If Hello fails the run ends before the run time exists, so no last sync is stored.
    if (!center.checkHello(site->value(kTicket).toString(), sitename, false))
        return std::nullopt;
    utility.setAddressbook(nullptr);
    {
        QMutexLocker lock(&m_lock);
        const QString key = entryKey(sitename, Kind::Calendar);
        // Makes sure the entry exists, so a site whose run copies nothing still appears in the
        // file.
        if (!m_siteTimersDict.contains(key))
            m_siteTimersDict.insert(key, QVariantMap());
    }
    // The Hello may have brought a new ticket.
    site = storedSite(sitename);
    if (!site)
        return std::nullopt;
    const QString ticket = site->value(kTicket).toString();
    const TimedRunTime runTime(sitename, Kind::Calendar, timed);

    Error error;
    const std::optional<QVariantMap> range = center.getAppointmentsSyncDateRangeForSitename(sitename, ticket, &error);
    // No range without an error is also an abort; in that case applyNotSupportedRule returns false
    // and changes nothing.
    if (error || !range) {
        qCWarning(lcSync).noquote() << QStringLiteral("Get dateRange returned error: %1")
                                           .arg(error ? error.toString() : QStringLiteral("no answer"));
        applyNotSupportedRule(sitename, error);
        return std::nullopt;
    }
    clearNotSupported(sitename);
    const QDateTime start = range->value(QStringLiteral("startDate")).toDateTime();
    const QDateTime end = range->value(QStringLiteral("endDate")).toDateTime();
    std::optional<int> count;
    // An invalid or reversed range copies nothing, but a timed run is still re-armed and the file
    // still written.
    if (!start.isValid() || !end.isValid() || end < start) {
        qCInfo(lcSync) << "getAppointmentsSyncDateRangeForSitename returned no dates";
    } else {
        const QList<QVariantMap> appointments = center.getAppointmentsFromDate(start, end, sitename, ticket, &error);
        if (error) {
            qCWarning(lcSync).noquote() << QStringLiteral("Get appointments returned error: %1").arg(error.toString());
            applyNotSupportedRule(sitename, error);
            return std::nullopt;
        }
        clearNotSupported(sitename);
        site = storedSite(sitename);
        if (!site)
            return std::nullopt;
        // Without bindings (the copy failed) the stored list is left as it was and the count stays
        // empty.
        if (const std::optional<QVariantList> bindings = utility.synchronizeCalendarWith(appointments, *site)) {
            if (const auto& hook = runWrittenHook())
                hook(Kind::Calendar);
            // Checked after the copy, because a removal may have run while the copy was writing.
            if (!storedSite(sitename))  // removed meanwhile: nothing is kept for it
                return std::nullopt;
            setEntryList(sitename, Kind::Calendar, *bindings);
            count = int(bindings->size());
            // The run knows every participant of the site's copied appointments.
            if (copiesParticipants(*site))
                releaseParticipantsNow(sitename);
        }
    }
    if (timed) {
        // Re-armed with the full interval, not delayForSite, since the run has just happened.
        if (const std::optional<QVariantMap> now = storedSite(sitename); now && shouldArm(*now, Kind::Calendar))
            armTimer(sitename, Kind::Calendar,
                     timeIntervalForCalendarSyncRate(now->value(QStringLiteral("SyncCalendarRate")).toInt()));
    }
    writeChangesToDisk();
    return count;
}

std::optional<int> TASynchronizationManager::runAddressbook(const QString& sitename, bool timed)
{
    std::optional<QVariantMap> site = storedSite(sitename);
    if (!site || (timed && !shouldArm(*site, Kind::Addressbook)))
        return std::nullopt;
    // Constructed before any check, so a timed run stores its start time even when no selection is
    // stored or the server fails.
    const TimedRunTime runTime(sitename, Kind::Addressbook, timed);
    syncedABPersonsForSite(*site);  // makes the entry
    const QVariant selectionId = site->value(QStringLiteral("SyncAddressbookVLSelectionDict")).toMap().value(QStringLiteral("SelectionId"));
    // A site without a selection id copies nothing and is not re-armed here.
    if (!selectionId.isValid())
        return std::nullopt;
    Error error;
    const std::optional<QList<QVariantMap>> persons
        = communication().getSelectionPersonMembersForSelectionID(selectionId.toLongLong(), sitename, true, &error);
    // Only not-supported errors are logged and flagged; other errors end the run silently and
    // leave the flag as it is.
    if (error) {
        if (isAPINotSupportedError(error)) {
            qCWarning(lcSync).noquote() << QStringLiteral("Get person members returned error: %1").arg(error.toString());
            applyNotSupportedRule(sitename, error);
        }
        return std::nullopt;
    }
    if (!persons)
        return std::nullopt;
    clearNotSupported(sitename);
    site = storedSite(sitename);
    if (!site)
        return std::nullopt;
    TAAddressbookUtility& utility = TAAddressbookUtility::sharedAddressbookUtility();
    utility.setAddressbook(nullptr);
    std::optional<int> count;
    if (const std::optional<QVariantList> bindings = utility.synchronizeAddressbookWith(*persons, *site)) {
        if (const auto& hook = runWrittenHook())
            hook(Kind::Addressbook);
        // The site was removed during the copy, so its bindings are not stored.
        if (!storedSite(sitename))
            return std::nullopt;
        setEntryList(sitename, Kind::Addressbook, *bindings);
        count = int(bindings->size());
    }
    if (timed) {
        // Re-armed with the full interval of the stored rate, as for the calendar.
        if (const std::optional<QVariantMap> now = storedSite(sitename); now && shouldArm(*now, Kind::Addressbook))
            armTimer(sitename, Kind::Addressbook,
                     timeIntervalForAddressbookSyncRate(now->value(QStringLiteral("SyncAddressbookRate")).toInt()));
    }
    writeChangesToDisk();
    return count;
}

// ---------------------------------------------------------------------------------------------
// Upload

void TASynchronizationManager::uploadAddressbookPersonsForSite(const QVariantMap& site, const TATaskPtr& task, qint64 batchId)
{
    // Counts uploads queued or running; a value above zero before the increment means another one
    // is ahead.
    if (m_uploadsWaiting.fetch_add(1) > 0)
        qCInfo(lcSync) << "An address upload is running; this one waits behind it";
    m_importQueue->async([this, site, task, batchId] {
        m_addressesUploadInProgress = true;
        std::optional<QList<QStringList>> rows;
        // The address book is read on the sync queue and this upload waits for it, so the read
        // never overlaps a run or removal.
        m_calendarAndAddressbookQueue->sync(
            [&rows, &site] { rows = TAAddressbookUtility::sharedAddressbookUtility().addressesToExportForSite(site); });
        if (rows) {
            // Only the count: the rows are the user's contacts.
            VLOG(lcSync).noquote() << QStringLiteral("Importing addresses: %1 rows, batch %2").arg(rows->size()).arg(batchId);
            communication().uploadAddresses(*rows, site, batchId);
        } else {
            qCWarning(lcSync) << "Import Failed! The address book cannot be read";
        }
        // Stays true while another upload waits. Example: with two queued the counter is 2; the
        // first finishes, fetch_sub returns 2, which gives true; the second returns 1, which gives
        // false.
        m_addressesUploadInProgress = m_uploadsWaiting.fetch_sub(1) > 1;
        // Completion is posted for failed reads too, with the task's variant or an empty value
        // when there is no task.
        post(kUploadAddressesCompletedNotification, task ? task->toVariant() : QVariant());
    });
}
