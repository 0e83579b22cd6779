/*
 * Keeps the application's configuration (a property-list dictionary holding the "Sites" and
 * "Domains" record tables plus other keys) in memory and on disk, shared by one process-wide
 * instance. Every change goes through a FileChange, which holds the instance mutex and a lock file
 * beside the configuration and first re-reads the file if another process changed it. The change
 * is then applied to the in-memory tables and written back whole. Reading or adopting a
 * configuration also merges site records whose names differ only in spelling, and followSiteMerges
 * later moves their keychain items and announces the renames. Site renames, removals and sites
 * read from installer file names in the downloads folder also update keychain items, task hooks
 * and notifications.
 */
#include "RuzeDerConfigurationManager.h"

#include "AppPaths.h"
#include "AuthenticationService.h"
#include "Clock.h"
#include "KeyChainUtility.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "PropertyList.h"
#include "SFHFKeychainUtils.h"
#include "TaskHooks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cctype>

#include <sys/stat.h>
#include <optional>
#include <tuple>
#include <utility>

// Category for every warning and info message this class logs about the configuration file.
Q_LOGGING_CATEGORY(lcConfiguration, "velmora.app.configuration")

namespace {

// Keys of the configuration dictionary and of the site and domain records, and the names of the
// notifications posted after changes.
const QString kSites = QStringLiteral("Sites");
const QString kDomains = QStringLiteral("Domains");
const QString kClientID = QStringLiteral("ClientID");
const QString kSitename = QStringLiteral("Sitename");
const QString kServiceURL = QStringLiteral("ServiceURL");
const QString kTicket = QStringLiteral("Ticket");
const QString kIsDefault = QStringLiteral("IsDefault");
const QString kDomain = QStringLiteral("Domain");
const QString kSiteListChangedNotification = QStringLiteral("SiteListChangedNotification");
const QString kSiteRenamedNotification = QStringLiteral("SiteRenamedNotification");
// When each site's record last changed (site name -> date), kept beside "Sites" so that the
// records themselves stay as every reader knows them.
const QString kSiteChangeDates = QStringLiteral("SiteChangeDates");
const QString kTicketChangedNotification = QStringLiteral("TicketChangedNotification");

// How long a change waits for another process's change to the file, and after how long a lock file
// whose holder still runs counts as left behind.
constexpr int kLockWaitMs = 10000;
constexpr int kStaleLockMs = 30000;

// Guards sharedInstance, which is created on first use or set through setInstance.
QMutex instanceMutex;
std::unique_ptr<RuzeDerConfigurationManager> sharedInstance;

// Guards siteRemovalRecorder, which may be set from one thread while removeSite reads it on
// another.
QMutex recorderMutex;
std::function<void(const QString&)> siteRemovalRecorder;

// Only a QVariantMap counts; any other type, even one that converts to a map, is not a dictionary
// here.
bool isDictionary(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

// A record dictionary whose values are all dictionaries ("Sites", "Domains").
bool isRecordTable(const QVariant& value)
{
    if (!isDictionary(value))
        return false;
    const QVariantMap table = value.toMap();
    // An empty table passes, because all_of over no elements is true, so a missing "Sites" or
    // "Domains" is accepted as an empty one.
    return std::all_of(table.cbegin(), table.cend(), isDictionary);
}

// Whether the value can be written to the configuration file. Refusing what cannot be written keeps
// one bad value from making every later write of the whole file fail.
bool isStorable(const QVariant& value, const char* what)
{
    Error error;
    // Serialising to XML is the test: the value is storable exactly when the same conversion the
    // writer uses succeeds.
    if (PropertyList::toXml(value, &error))
        return true;
    qCWarning(lcConfiguration).noquote() << "Refusing to store" << what << "that cannot be saved:" << error.message;
    return false;
}

// Returns the records of a table ordered by the string value of `sortKey`; a record without that
// key sorts as the empty string, so it comes first.
QList<QVariantMap> sortedRecords(const QVariantMap& table, const QString& sortKey)
{
    QList<QVariantMap> records;
    records.reserve(table.size());
    for (const QVariant& record : table)
        records.append(record.toMap());
    // Stable, so records with equal sort values keep the key order of the map they came from.
    std::stable_sort(records.begin(), records.end(), [&sortKey](const QVariantMap& a, const QVariantMap& b) {
        return a.value(sortKey).toString() < b.value(sortKey).toString();
    });
    return records;
}

// Walks a dotted path one key at a time: an invalid `value` removes the last key and any other
// value inserts it. An intermediate key that is missing or not a dictionary makes it return false
// without creating anything. `path` must not be empty; setValue guarantees this because it rejects
// an empty key path before splitting.
bool setValueAtPath(QVariantMap& map, QStringList path, const QVariant& value)
{
    const QString key = path.takeFirst();
    if (path.isEmpty()) {
        if (value.isValid())
            map.insert(key, value);
        else
            map.remove(key);
        return true;
    }
    const auto it = map.find(key);
    if (it == map.end() || !isDictionary(*it))
        return false;
    // The child map is a copy held inside a QVariant, so it is changed and then stored back into
    // the parent.
    QVariantMap child = it->toMap();
    if (!setValueAtPath(child, path, value))
        return false;
    *it = child;
    return true;
}

// Percent decoding that, like the URL rules, refuses a "%" not followed by two hex digits and bytes
// that are not UTF-8. Null on such input.
QString removePercentEncoding(const QString& text)
{
    const QByteArray input = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (input.at(i) != '%') {
            bytes.append(input.at(i));
            continue;
        }
        // Two hex digits must follow the "%": "a%2" and "%zz" both give a null string, while "%41"
        // adds the byte 0x41.
        if (i + 2 >= input.size() || !isxdigit(static_cast<unsigned char>(input.at(i + 1)))
            || !isxdigit(static_cast<unsigned char>(input.at(i + 2))))
            return {};
        bytes.append(static_cast<char>(input.mid(i + 1, 2).toInt(nullptr, 16)));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    // Empty input decodes to a null QString; an empty non-null string is returned so that callers
    // testing isNull see only real failures.
    return decoded.isNull() ? QStringLiteral("") : decoded;
}

// Copies the site passwords and the stored online sign-in state kept under `from` to `to`. An item
// the target already holds is replaced only when `replace` is set. False when one could not be
// read or written.
bool copySiteSecrets(const QString& from, const QString& to, bool replace)
{
    Error error;
    // The passwords are copied first; a failure here stops the copy before the sign-in state is
    // touched.
    if (!SFHFKeychainUtils::copyItemsOfServiceName(from, to, replace, &error)) {
        qCWarning(lcConfiguration).noquote() << "The passwords of" << from << "could not be copied to" << to << ":"
                                             << error.message;
        return false;
    }
    const std::optional<QByteArray> state = KeyChainUtility::getTokenData(from);
    // The sign-in state is copied only when the source has one, and when `replace` is false only
    // if the target has none; otherwise the target's state is kept.
    if (state && (replace || !KeyChainUtility::getTokenData(to)) && !KeyChainUtility::upsertTokenData(*state, to, &error)) {
        qCWarning(lcConfiguration).noquote() << "The sign-in state of" << from << "could not be copied to" << to << ":"
                                             << error.message;
        return false;
    }
    return true;
}

// Removes the site passwords and the stored online sign-in state kept under `name`; failures are
// logged by the keychain layer.
void removeSiteSecrets(const QString& name)
{
    std::ignore = SFHFKeychainUtils::deleteItemsForServiceName(name);
    std::ignore = KeyChainUtility::deleteTokenWithIdentifier(name);
}

// What an installer file name carries between its two "--" markers.
struct InstallerConfiguration {
    QString address;
    QVariantMap values; // "CompanyName", "SerialNumber", "Username" as found
};

// Reads the "&"-separated pairs between the first two "--" markers. For example,
// "Setup--u=X&sn=7--.exe" gives the address "X" and SerialNumber "7". A name with fewer than two
// markers gives nullopt, and an absent "u" leaves the address empty.
std::optional<InstallerConfiguration> installerConfigurationFromFileName(const QString& decodedName)
{
    const qsizetype start = decodedName.indexOf(QLatin1String("--"));
    if (start < 0)
        return std::nullopt;
    const qsizetype end = decodedName.indexOf(QLatin1String("--"), start + 2);
    if (end < 0)
        return std::nullopt;

    InstallerConfiguration configuration;
    const QString text = decodedName.mid(start + 2, end - start - 2);
    for (const QString& piece : text.split(QLatin1Char('&'))) {
        // A piece with no "=" or with more than one is skipped, so a value that itself contains
        // "=" is dropped.
        const QStringList pair = piece.split(QLatin1Char('='));
        if (pair.size() != 2)
            continue;
        const QString& key = pair.at(0);
        const QString& value = pair.at(1);
        if (key == QLatin1String("u")) {
            configuration.address = value;
        } else if (key == QLatin1String("cn")) {
            // The company name is percent-decoded again, and then "+" becomes a space. A name
            // whose decoding fails is left out rather than stored half-decoded.
            const QString companyName = removePercentEncoding(value);
            if (!companyName.isNull())
                configuration.values.insert(QStringLiteral("CompanyName"),
                                            QString(companyName).replace(QLatin1Char('+'), QLatin1Char(' ')));
        } else if (key == QLatin1String("sn")) {
            configuration.values.insert(QStringLiteral("SerialNumber"), value);
        } else if (key == QLatin1String("un")) {
            // A user name is kept only if it passes validateEmailAddress.
            if (RuzeDerConfigurationManager::validateEmailAddress(value))
                configuration.values.insert(QStringLiteral("Username"), value);
        }
    }
    // One trailing underscore is dropped from the address.
    if (configuration.address.endsWith(QLatin1Char('_')))
        configuration.address.chop(1);
    return configuration;
}

} // namespace

// Creates the instance on first call, under instanceMutex so that two threads cannot both create
// it, in the folder that the current task hooks report.
RuzeDerConfigurationManager& RuzeDerConfigurationManager::sharedConfigurationManager()
{
    QMutexLocker locker(&instanceMutex);
    if (!sharedInstance)
        sharedInstance.reset(new RuzeDerConfigurationManager(TaskHooks::current()->applicationSupportPath()));
    return *sharedInstance;
}

// Replaces the instance that later calls to sharedConfigurationManager return; the previous one is
// destroyed here.
void RuzeDerConfigurationManager::setInstance(std::unique_ptr<RuzeDerConfigurationManager> instance)
{
    QMutexLocker locker(&instanceMutex);
    sharedInstance = std::move(instance);
}

// Creates the folder as a private folder when it is missing; if that fails, only a warning is
// logged and load still runs.
RuzeDerConfigurationManager::RuzeDerConfigurationManager(const QString& folder)
    : m_folder(folder)
{
    if (!QDir(m_folder).exists() && !AppPaths::makePrivateFolder(m_folder))
        qCWarning(lcConfiguration).noquote() << QStringLiteral("Could not create config dir. Reason: %1 could not be created")
                                                    .arg(m_folder);
    // After load, the tables hold the file's content, or stay empty when the file is missing or
    // unreadable.
    load();
}

RuzeDerConfigurationManager::~RuzeDerConfigurationManager() = default;

QString RuzeDerConfigurationManager::configurationPath() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(kFileName));
}

// The in-process mutex is taken before the lock file, and both are held until the FileChange is
// destroyed, so every step between construction and destruction sees one consistent file and
// configuration.
RuzeDerConfigurationManager::FileChange::FileChange(RuzeDerConfigurationManager& store)
    : m_locker(&store.m_mutex)
    , m_lock(store.configurationPath() + QStringLiteral(".lock"))
{
    // A lock left by a process that died is taken over at once (its process is gone); one held by a
    // process that hangs is given up after the stale time.
    m_lock.setStaleLockTime(kStaleLockMs);
    if (!m_lock.tryLock(kLockWaitMs))
        qCWarning(lcConfiguration).noquote() << "The configuration file could not be locked (error" << int(m_lock.error())
                                             << "); changing it without the lock";
    // Runs with both locks held, so another process's change is adopted before the caller changes
    // the tables and writes them back.
    store.reloadIfChangedLocked();
}

// Device, inode, size and modification time in nanoseconds together identify one version of the
// file. A file replaced by a new one shows a new inode even when size and time match. A file that
// cannot be stat'ed gives the default stamp, whose exists is false.
RuzeDerConfigurationManager::FileStamp RuzeDerConfigurationManager::stampOfFile() const
{
    struct stat status {};
    if (::stat(QFile::encodeName(configurationPath()).constData(), &status) != 0)
        return {};
    // Seconds are scaled to nanoseconds and the remainder added, so two writes within one second
    // still differ.
    return FileStamp { true, quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                       qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec };
}

void RuzeDerConfigurationManager::reloadIfChangedLocked()
{
    const FileStamp stamp = stampOfFile();
    // A missing file is not a change to adopt: the in-memory configuration stays, and the next
    // write creates the file again.
    if (stamp == m_stamp || !stamp.exists)
        return;
    // Another process changed the file since this one read or wrote it: its change is taken in
    // before this one is applied, so that neither is lost.
    Error error;
    const std::optional<QVariant> content = PropertyList::read(configurationPath(), &error);
    if (!content || !isDictionary(*content) || !adoptConfigurationLocked(content->toMap())) {
        qCWarning(lcConfiguration).noquote() << "The configuration file changed on disk but could not be read; "
                                                "this process's configuration replaces it:"
                                             << (content ? QStringLiteral("not a configuration dictionary") : error.message);
        return;
    }
    // The stamp is updated only on success. After a failed read the next FileChange tries again,
    // and the write that follows replaces the unreadable content.
    m_stamp = stamp;
}

// Reads the file once at start-up. A missing file leaves an empty configuration, and any other
// failure sets the file aside.
void RuzeDerConfigurationManager::load()
{
    Error error;
    // The stamp is taken before reading: if the file changes between the two, the older stamp
    // differs and the next FileChange reads it again.
    const FileStamp stamp = stampOfFile();
    const std::optional<QVariant> content = PropertyList::read(configurationPath(), &error);
    if (!content) {
        if (error.code == PropertyList::FileNotFound)
            return;
        qCWarning(lcConfiguration).noquote() << QStringLiteral("Got error when trying to parse config: %1").arg(error.message);
        setUnreadableFileAside(error.message);
        return;
    }
    QMutexLocker locker(&m_mutex);
    if (isDictionary(*content) && adoptConfigurationLocked(content->toMap())) {
        m_stamp = stamp;
    } else {
        // Released first because setUnreadableFileAside locks m_mutex itself, and a QMutex cannot
        // be locked twice by one thread.
        locker.unlock();
        const QString reason = QStringLiteral("its content is not a configuration dictionary");
        qCWarning(lcConfiguration).noquote() << QStringLiteral("Got error when trying to parse config: %1").arg(reason);
        setUnreadableFileAside(reason);
    }
}

// Moves an unreadable configuration file aside and records the new path for unreadableFileKeptAs;
// the name it gets comes from PropertyList::setAside.
void RuzeDerConfigurationManager::setUnreadableFileAside(const QString& reason)
{
    m_unreadableFileSetAside = true;
    // The next change would replace the file; keep what it held for the user or support to recover.
    if (const std::optional<QString> aside = PropertyList::setAside(configurationPath())) {
        {
            QMutexLocker locker(&m_mutex);
            m_unreadableFileKeptAs = *aside;
        }
        qCWarning(lcConfiguration).noquote() << QStringLiteral("The configuration file could not be read (%1); it was kept as %2 "
                                                               "and the application starts without sites.")
                                                    .arg(reason, *aside);
    } else {
        qCCritical(lcConfiguration).noquote() << QStringLiteral("The configuration file could not be read (%1) nor moved aside; "
                                                                "the next change will replace it.")
                                                     .arg(reason);
    }
}

QString RuzeDerConfigurationManager::unreadableFileKeptAs() const
{
    QMutexLocker locker(&m_mutex);
    return m_unreadableFileKeptAs;
}

void RuzeDerConfigurationManager::setSiteRemovalRecorder(std::function<void(const QString& sitename)> recorder)
{
    QMutexLocker locker(&recorderMutex);
    siteRemovalRecorder = std::move(recorder);
}

// Rebuilds the whole dictionary from the three parts; this is what is written and what key paths
// are resolved against.
QVariantMap RuzeDerConfigurationManager::configurationLocked() const
{
    QVariantMap configuration = m_otherKeys;
    configuration.insert(kSites, m_sites);
    configuration.insert(kDomains, m_domains);
    return configuration;
}

// Accepts a configuration only when "Sites" and "Domains" are record tables, either absent or maps
// of maps. Both are checked before any member changes, so a refused configuration leaves the
// current one as it was.
bool RuzeDerConfigurationManager::adoptConfigurationLocked(const QVariantMap& configuration)
{
    const QVariant sites = configuration.value(kSites, QVariantMap());
    const QVariant domains = configuration.value(kDomains, QVariantMap());
    if (!isRecordTable(sites) || !isRecordTable(domains))
        return false;
    m_sites = sites.toMap();
    m_domains = domains.toMap();
    m_otherKeys = configuration;
    m_otherKeys.remove(kSites);
    m_otherKeys.remove(kDomains);
    // May queue entries in m_pendingMerges; adopting writes nothing, and followSiteMerges must run
    // to persist the merge and move the secrets.
    mergeSpellingsLocked();
    return true;
}

// Records the current UTC time under the site's name in the change-date map kept in m_otherKeys;
// mergeSpellingsLocked uses these dates to pick the winning record.
void RuzeDerConfigurationManager::touchSiteLocked(const QString& name)
{
    QVariantMap dates = m_otherKeys.value(kSiteChangeDates).toMap();
    dates.insert(name, Clock::instance().now().toUTC());
    m_otherKeys.insert(kSiteChangeDates, dates);
}

void RuzeDerConfigurationManager::mergeSpellingsLocked()
{
    QMap<QString, QStringList> spellings;
    for (auto it = m_sites.cbegin(); it != m_sites.cend(); ++it)
        spellings[canonicalSitename(it.key())].append(it.key());
    QVariantMap dates = m_otherKeys.value(kSiteChangeDates).toMap();
    bool merged = false;
    for (auto it = spellings.begin(); it != spellings.end(); ++it) {
        const QString& canonical = it.key();
        QStringList& names = it.value();
        // A group holding only the canonical name needs nothing. A single non-canonical spelling
        // is still moved to the canonical name.
        if (names == QStringList { canonical })
            continue;
        // Oldest first, so that the record changed last is applied last and wins; a record without
        // a date counts as older than one with, and of two such the canonical spelling wins.
        std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
            const QDateTime da = dates.value(a).toDateTime();
            const QDateTime db = dates.value(b).toDateTime();
            if (da.isValid() != db.isValid())
                return !da.isValid();
            if (da.isValid() && da != db)
                return da < db;
            return a != canonical && b == canonical;
        });
        QVariantMap record;
        QDateTime latest;
        for (const QString& name : names) {
            // Each later insert overwrites keys set by earlier records, so for each key the newest
            // record that has it wins. Taking the names removes the old entries and their dates.
            record.insert(m_sites.take(name).toMap());
            const QDateTime date = dates.take(name).toDateTime();
            if (date.isValid() && (!latest.isValid() || date > latest))
                latest = date;
        }
        // Sitename is set to the canonical name because the merged records may each carry their
        // own old spelling.
        record.insert(kSitename, canonical);
        m_sites.insert(canonical, record);
        // Every old spelling redirects to the canonical name, so currentSitename still finds the
        // site under a name held elsewhere.
        for (const QString& name : names) {
            if (name != canonical)
                m_renamedSites.insert(name, canonical);
        }
        if (latest.isValid())
            dates.insert(canonical, latest);
        // Reversed so that the winner comes first, both in the log and for followSiteMerges, which
        // copies the first name's secrets with replace and the others only where nothing exists.
        std::reverse(names.begin(), names.end());
        qCInfo(lcConfiguration).noquote() << "Merged the site records" << names.join(QStringLiteral(", ")) << "into"
                                          << canonical << "(the one changed last wins)";
        m_pendingMerges.append({ names, canonical });
        merged = true;
    }
    if (!merged)
        return;
    // An empty date map is removed rather than stored empty.
    if (dates.isEmpty())
        m_otherKeys.remove(kSiteChangeDates);
    else
        m_otherKeys.insert(kSiteChangeDates, dates);
    // Only one record may be the default.
    bool defaultSeen = false;
    // Merging can bring two defaults together; the first one in key order keeps IsDefault and
    // later ones lose it.
    for (auto it = m_sites.begin(); it != m_sites.end(); ++it) {
        QVariantMap record = it->toMap();
        if (!record.value(kIsDefault).toBool())
            continue;
        if (defaultSeen) {
            record.remove(kIsDefault);
            *it = record;
        }
        defaultSeen = true;
    }
}

// Finishes the merges queued by mergeSpellingsLocked: it writes the file, moves the keychain items
// of each old spelling to the canonical name, and announces each rename.
void RuzeDerConfigurationManager::followSiteMerges()
{
    QList<SiteMerge> merges;
    {
        QMutexLocker locker(&m_mutex);
        // Taken and cleared under the mutex, so each merge is followed exactly once even when two
        // threads call this.
        merges = std::exchange(m_pendingMerges, {});
    }
    if (merges.isEmpty())
        return;
    // The merged record is on disk before any secret moves, so a crash cannot leave secrets under
    // a name that no longer exists in the file.
    writeChangesToDisk();
    for (const SiteMerge& merge : merges) {
        // The winner's items first, then the others only where the winner has none.
        bool first = true;
        // The items of an old spelling are removed only when copying them succeeded; otherwise
        // they stay where they were. `first` is cleared after the first name even when that name
        // is the canonical one.
        for (const QString& name : merge.names) {
            if (name != merge.canonical && copySiteSecrets(name, merge.canonical, first))
                removeSiteSecrets(name);
            first = false;
        }
        // Read once for all renames of this merge; it is empty when the merged record has no
        // ServiceURL.
        const QVariantMap site = siteWithName(merge.canonical);
        for (const QString& name : merge.names) {
            if (name == merge.canonical)
                continue;
            AuthenticationService::renameSite(name, merge.canonical);
            TaskHooks::current()->updateSitename(site, name);
            NotificationCenter::defaultCenter().post(kSiteRenamedNotification, QVariant::fromValue(this),
                                                     { { QStringLiteral("OldSitename"), name }, { kSitename, merge.canonical } });
        }
    }
}

// Writes the whole configuration; callers hold m_mutex, usually through a FileChange. Once the
// file has been deleted for shutdown, every write is refused.
bool RuzeDerConfigurationManager::writeLocked()
{
    if (m_fileDeleted)
        return false;
    Error error;
    if (!PropertyList::write(configurationPath(), configurationLocked(), &error)) {
        qCWarning(lcConfiguration).noquote() << "The configuration could not be saved:" << error.message;
        return false;
    }
    // The new stamp marks this process's own write as already known, so the next FileChange does
    // not re-read it as a foreign change.
    m_stamp = stampOfFile();
    return true;
}

// Writes the current configuration under a FileChange; any change another process made since the
// last read is adopted first and written back with it.
void RuzeDerConfigurationManager::writeChangesToDisk()
{
    const FileChange change(*this);
    writeLocked();
}

// A single site is always made the default; with zero or several sites nothing changes.
void RuzeDerConfigurationManager::markOnlySiteDefaultLocked()
{
    if (m_sites.size() != 1)
        return;
    QVariantMap only = m_sites.first().toMap();
    only.insert(kIsDefault, true);
    m_sites.first() = only;
}

QVariantMap RuzeDerConfigurationManager::sites() const
{
    QMutexLocker locker(&m_mutex);
    return m_sites;
}

QVariantMap RuzeDerConfigurationManager::domains() const
{
    QMutexLocker locker(&m_mutex);
    return m_domains;
}

// Two version keys are answered from kVersion without reading the configuration. Other paths are
// split on "." and followed through nested dictionaries, for example "Sites.<name>.Ticket".
QVariant RuzeDerConfigurationManager::valueForKey(const QString& keyPath) const
{
    if (keyPath == QLatin1String("FILE_VERSION") || keyPath == QLatin1String("ASSEMBLY_VERSION"))
        return QString::fromLatin1(kVersion);
    QMutexLocker locker(&m_mutex);
    QVariant value = configurationLocked();
    // Stepping into anything that is not a dictionary yields an invalid QVariant rather than a
    // partial result.
    for (const QString& key : keyPath.split(QLatin1Char('.'))) {
        if (!isDictionary(value))
            return {};
        value = value.toMap().value(key);
    }
    return value;
}

// Sets or, with an invalid value, removes the value at a dotted key path. Values that cannot be
// written are refused before any lock is taken.
void RuzeDerConfigurationManager::setValue(const QVariant& value, const QString& keyPath)
{
    if (keyPath.isEmpty() || (value.isValid() && !isStorable(value, "a value")))
        return;
    const FileChange change(*this);
    QVariantMap configuration = configurationLocked();
    // A path through a missing or non-dictionary key changes nothing and writes nothing.
    if (!setValueAtPath(configuration, keyPath.split(QLatin1Char('.')), value))
        return;
    // Passing the result through adoptConfigurationLocked keeps "Sites" and "Domains" record
    // tables and merges site spellings, just as when a file is read.
    if (!adoptConfigurationLocked(configuration)) {
        qCWarning(lcConfiguration).noquote() << "Refusing to replace" << keyPath << "with a value that is not a record table";
        return;
    }
    writeLocked();
}

// Sites and Domains live in their own members and are emptied rather than removed. The file is
// written even when the key was absent.
void RuzeDerConfigurationManager::removeValueForKey(const QString& key)
{
    const FileChange change(*this);
    if (key == kSites)
        m_sites.clear();
    else if (key == kDomains)
        m_domains.clear();
    else
        m_otherKeys.remove(key);
    writeLocked();
}

// Returns the stored client identifier, creating it on first use.
QString RuzeDerConfigurationManager::clientID()
{
    const FileChange change(*this);
    QString id = m_otherKeys.value(kClientID).toString();
    if (id.isEmpty()) {
        // Generated inside the FileChange, after reading any identifier another process already
        // stored, so two processes end up with the same one.
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_otherKeys.insert(kClientID, id);
        // Written at once: another process's change must not replace an identifier already handed out.
        writeLocked();
    }
    return id;
}

// Adds an empty record for a new name and returns the stored record. An existing site is left
// unchanged but is still written, registered and announced. An empty name and "null" give an empty
// map.
QVariantMap RuzeDerConfigurationManager::addSiteWithName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String("null"))
        return {};
    QVariantMap site;
    {
        const FileChange change(*this);
        // A new record holds only Sitename, so siteWithName still treats it as absent until a
        // ServiceURL is added.
        if (!m_sites.contains(name)) {
            m_sites.insert(name, QVariantMap { { kSitename, name } });
            touchSiteLocked(name);
        }
        markOnlySiteDefaultLocked();
        site = m_sites.value(name).toMap();
        writeLocked();
    }
    // The timer and the notification run after the locks are released, so their handlers can call
    // back into this instance.
    TaskHooks::current()->registerCheckAlarmTimerForSite(site);
    NotificationCenter::defaultCenter().post(kSiteListChangedNotification);
    return site;
}

// Returns a copy of the record, or an empty map when the site is unknown or lacks a ServiceURL.
QVariantMap RuzeDerConfigurationManager::siteWithName(const QString& name) const
{
    QVariantMap site;
    {
        QMutexLocker locker(&m_mutex);
        site = m_sites.value(name).toMap();
    }
    if (site.isEmpty())
        return {};
    if (!site.contains(kServiceURL)) {
        qCWarning(lcConfiguration) << "ERROR: ServiceURL cannot be nil!";
        return {};
    }
    return site;
}

// Replaces the whole record stored under its Sitename with `site`, without merging it into the old
// one, and returns whether the file was written.
bool RuzeDerConfigurationManager::updateSite(const QVariantMap& site)
{
    const QString name = site.value(kSitename).toString();
    if (name.isEmpty() || name == QLatin1String("null") || !isStorable(site, "a site record"))
        return false;
    bool written = false;
    bool ticketChanged = false;
    QVariantMap stored;
    {
        const FileChange change(*this);
        const QVariantMap previous = m_sites.value(name).toMap();
        // Only a new or different Ticket counts; a record that drops its Ticket posts no ticket
        // notification.
        ticketChanged = site.contains(kTicket) && previous.value(kTicket) != site.value(kTicket);
        m_sites.insert(name, site);
        touchSiteLocked(name);
        markOnlySiteDefaultLocked();
        stored = m_sites.value(name).toMap();
        written = writeLocked();
    }
    // Posted after the locks are released, with the record as stored, which may now carry
    // IsDefault.
    if (ticketChanged)
        NotificationCenter::defaultCenter().post(kTicketChangedNotification, QVariant::fromValue(this), stored);
    return written;
}

// Changes single keys of an existing site. A key whose value is invalid or null is removed, and
// every other key is set. It returns false for an unknown site or a failed write, and true when
// nothing changed.
bool RuzeDerConfigurationManager::updateSiteKeys(const QString& name, const QVariantMap& keys)
{
    if (name.isEmpty())
        return false;
    const auto removes = [](const QVariant& value) { return !value.isValid() || value.isNull(); };
    QVariantMap values;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        if (!removes(it.value()))
            values.insert(it.key(), it.value());
    }
    // Only the values that will be stored are checked; removals need no check.
    if (!isStorable(values, "site keys"))
        return false;
    bool ticketChanged = false;
    QVariantMap stored;
    {
        const FileChange change(*this);
        if (!m_sites.contains(name))
            return false;
        stored = m_sites.value(name).toMap();
        const QVariant previousTicket = stored.value(kTicket);
        bool changed = false;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            if (removes(it.value())) {
                // The remove is written first so that it always runs, whatever `changed` already
                // holds.
                changed = stored.remove(it.key()) > 0 || changed;
            } else {
                // The comparison may be skipped once something changed, but the insert always
                // runs.
                changed = changed || stored.value(it.key()) != it.value();
                stored.insert(it.key(), it.value());
            }
        }
        // With no change, nothing is touched or written, so the change date stays as it was.
        if (!changed)
            return true;
        // As in updateSite, only a present Ticket that differs from the previous one is announced.
        ticketChanged = stored.contains(kTicket) && stored.value(kTicket) != previousTicket;
        m_sites.insert(name, stored);
        touchSiteLocked(name);
        markOnlySiteDefaultLocked();
        stored = m_sites.value(name).toMap();
        if (!writeLocked())
            return false;
    }
    if (ticketChanged)
        NotificationCenter::defaultCenter().post(kTicketChangedNotification, QVariant::fromValue(this), stored);
    return true;
}

// Moves a site to the name in `site` and stores `site` as its record. It refuses when the new name
// is taken, the old site is gone, or its keychain items cannot be copied. An unchanged name is
// handled as a plain update.
bool RuzeDerConfigurationManager::updateSitename(const QVariantMap& site, const QString& oldSitename)
{
    const QString name = site.value(kSitename).toString();
    if (name.isEmpty() || name == QLatin1String("null") || !isStorable(site, "a site record"))
        return false;
    if (name == oldSitename)
        return updateSite(site);
    const auto refuse = [&](const char* reason) {
        qCWarning(lcConfiguration).noquote() << "Not renaming the site" << oldSitename << "to" << name << reason;
        return false;
    };
    {
        // A first check before copying secrets, so a rename that cannot happen does not copy
        // anything.
        QMutexLocker locker(&m_mutex);
        if (m_sites.contains(name))
            return refuse("(another site has that name)");
        if (!m_sites.contains(oldSitename))
            return refuse("(it is gone)");
    }
    // The secrets are copied before the record moves and removed only after, so that the site is
    // never without them.
    if (!copySiteSecrets(oldSitename, name, true))
        return refuse("(its keyring items could not be moved)");
    QVariantMap stored;
    {
        const FileChange change(*this);
        // Checked again after FileChange has adopted other processes' changes, because the names
        // may have changed since the first check.
        if (m_sites.contains(name))
            return refuse("(another site has that name)");
        if (!m_sites.contains(oldSitename))
            return refuse("(it is gone)");
        m_sites.remove(oldSitename);
        // The old name's change date is dropped; the new name gets a fresh date from
        // touchSiteLocked.
        QVariantMap dates = m_otherKeys.value(kSiteChangeDates).toMap();
        dates.remove(oldSitename);
        m_otherKeys.insert(kSiteChangeDates, dates);
        m_sites.insert(name, site);
        m_renamedSites.insert(oldSitename, name);
        // Drops any earlier redirect from the new name, which is now a live site and must not
        // forward elsewhere.
        m_renamedSites.remove(name);
        touchSiteLocked(name);
        markOnlySiteDefaultLocked();
        stored = m_sites.value(name).toMap();
        writeLocked();
    }
    // The old name's secrets are removed only after the file names the new site, completing the
    // copy-then-move order.
    removeSiteSecrets(oldSitename);
    AuthenticationService::renameSite(oldSitename, name);
    const std::shared_ptr<TaskHooks> tasks = TaskHooks::current();
    tasks->updateSitename(stored, oldSitename);
    tasks->removeAlarmTimerForSitename(oldSitename);
    tasks->registerCheckAlarmTimerForSite(stored);
    qCInfo(lcConfiguration).noquote() << "Renamed the site" << oldSitename << "to" << name;
    NotificationCenter::defaultCenter().post(kSiteRenamedNotification, QVariant::fromValue(this),
                                             { { QStringLiteral("OldSitename"), oldSitename }, { kSitename, name } });
    return true;
}

// Removes a site and everything kept for it, then announces the new site list. A record without a
// Sitename changes nothing.
void RuzeDerConfigurationManager::removeSite(const QVariantMap& site)
{
    const QString name = site.value(kSitename).toString();
    if (name.isEmpty())
        return;
    // Recorded before the file loses the site: a program killed in between still knows it was deleted.
    std::function<void(const QString&)> recorder;
    {
        QMutexLocker locker(&recorderMutex);
        recorder = siteRemovalRecorder;
    }
    // The recorder is a copy taken under its mutex and called without it, so it may set a new
    // recorder without deadlocking.
    if (recorder)
        recorder(name);
    const std::shared_ptr<TaskHooks> tasks = TaskHooks::current();
    tasks->cancelTasksForSitename(name);
    tasks->forgetAlarmsOfSite(site);
    // The stored authorization state is of no use without the site; a failure is logged by the
    // keychain layer and does not keep the site. The state held in memory goes too, or the next
    // refresh would write the item back.
    AuthenticationService::forgetSite(name);
    removeSiteSecrets(name);
    {
        const FileChange change(*this);
        m_sites.remove(name);
        QVariantMap dates = m_otherKeys.value(kSiteChangeDates).toMap();
        if (dates.remove(name) > 0)
            m_otherKeys.insert(kSiteChangeDates, dates);
        writeLocked();
    }
    NotificationCenter::defaultCenter().post(kSiteListChangedNotification, QVariant::fromValue(this));
}

// Follows recorded renames from `name` until it reaches a live site, finds no further redirect, or
// has made 16 hops. An unknown name is returned as given.
QString RuzeDerConfigurationManager::currentSitename(const QString& name) const
{
    QMutexLocker locker(&m_mutex);
    QString current = name;
    // Bounded: a chain of renames cannot loop, but a bound costs nothing.
    for (int hop = 0; hop < 16 && !m_sites.contains(current); ++hop) {
        const auto next = m_renamedSites.constFind(current);
        if (next == m_renamedSites.constEnd())
            break;
        current = *next;
    }
    return current;
}

// A snapshot of the site records ordered by Sitename.
QList<QVariantMap> RuzeDerConfigurationManager::siteList() const
{
    QMutexLocker locker(&m_mutex);
    return sortedRecords(m_sites, kSitename);
}

// Returns the first record in key order that has IsDefault set, or an empty map when none has.
QVariantMap RuzeDerConfigurationManager::defaultSite() const
{
    QMutexLocker locker(&m_mutex);
    // Several records can carry IsDefault after a plain updateSite; this loop simply takes the
    // first.
    for (const QVariant& record : m_sites) {
        const QVariantMap site = record.toMap();
        if (site.value(kIsDefault).toBool())
            return site;
    }
    return {};
}

// Clears IsDefault from every stored record and sets it on the one named in `site`. The caller's
// map is marked too, so it matches what is stored.
void RuzeDerConfigurationManager::setDefaultSite(QVariantMap& site)
{
    if (site.isEmpty())
        return;
    const QString name = site.value(kSitename).toString();
    const FileChange change(*this);
    for (auto it = m_sites.begin(); it != m_sites.end(); ++it) {
        QVariantMap stored = it->toMap();
        stored.remove(kIsDefault);
        if (it.key() == name)
            stored.insert(kIsDefault, true);
        *it = stored;
    }
    site.insert(kIsDefault, true);
    writeLocked();
}

// Adds a record for a new host and returns the stored record. The counter is bumped only when the
// host is new, but the file is written either way.
QVariantMap RuzeDerConfigurationManager::addDomainWithName(const QString& host)
{
    if (host.isEmpty())
        return {};
    const FileChange change(*this);
    if (!m_domains.contains(host)) {
        m_domains.insert(host, QVariantMap { { kDomain, host } });
        // m_domainChanges is atomic and is bumped on each change to the domain table.
        m_domainChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    writeLocked();
    return m_domains.value(host).toMap();
}

QVariantMap RuzeDerConfigurationManager::domainDictWithName(const QString& host) const
{
    QMutexLocker locker(&m_mutex);
    return m_domains.value(host).toMap();
}

// Replaces the whole record for the record's Domain; the counter is bumped even when the record is
// unchanged.
void RuzeDerConfigurationManager::updateDomain(const QVariantMap& domain)
{
    const QString host = domain.value(kDomain).toString();
    if (host.isEmpty() || !isStorable(domain, "a domain record"))
        return;
    const FileChange change(*this);
    m_domains.insert(host, domain);
    m_domainChanges.fetch_add(1, std::memory_order_acq_rel);
    writeLocked();
}

void RuzeDerConfigurationManager::removeDomain(const QVariantMap& domain)
{
    const QString host = domain.value(kDomain).toString();
    if (host.isEmpty())
        return;
    const FileChange change(*this);
    m_domains.remove(host);
    m_domainChanges.fetch_add(1, std::memory_order_acq_rel);
    writeLocked();
}

QList<QVariantMap> RuzeDerConfigurationManager::domainList() const
{
    QMutexLocker locker(&m_mutex);
    return sortedRecords(m_domains, kDomain);
}

// Gives the host of the site's ServiceURL, or an empty string when the site, its URL or the URL's
// host is missing.
QString RuzeDerConfigurationManager::domainForSiteName(const QString& name) const
{
    QString serviceURL;
    {
        QMutexLocker locker(&m_mutex);
        serviceURL = m_sites.value(name).toMap().value(kServiceURL).toString();
    }
    if (serviceURL.isEmpty())
        return {};
    const QUrl url(serviceURL);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url.host();
}

QString RuzeDerConfigurationManager::siteNameForURL(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    QString portPart;
    if (url.port() != -1 && url.port() != 80)
        portPart = QStringLiteral(":%1").arg(url.port());
    else if (scheme == QLatin1String("https"))
        portPart = QStringLiteral(":443");

    QStringList components = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Only the last occurrence of each of these components is removed; earlier ones stay part of
    // the site's path.
    for (const QLatin1String removed : { QLatin1String("RodoRod2.svc"), QLatin1String("Services") }) {
        const qsizetype index = components.lastIndexOf(removed);
        if (index >= 0)
            components.removeAt(index);
    }
    QString path = components.join(QLatin1Char('/'));
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    // An IPv6 literal keeps its brackets, so that the name stays a usable URL.
    QString host = url.host().toLower();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2%3/%4").arg(scheme, host, portPart, path);
}

// Moves `url` from the old site to the new one. The scheme, host and port come from the new site
// name. The old site's path components are replaced by the new site's path, and the service
// components after them are kept. A new name that is not a strict URL with a host leaves `url`
// unchanged.
QUrl RuzeDerConfigurationManager::urlOfRenamedSite(const QUrl& url, const QString& oldSitename, const QString& newSitename)
{
    const QUrl site(newSitename, QUrl::StrictMode);
    if (!site.isValid() || site.host().isEmpty())
        return url;
    const auto components = [](const QUrl& address) {
        return address.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    };
    // The old site's path components, in their order, are the site's part of the path; the others
    // ("Services", "RodoRod2.svc") are the service's and stay after the new site's path.
    const QStringList oldPath = components(QUrl(oldSitename, QUrl::StrictMode));
    const QString fullPath = url.path(QUrl::FullyDecoded);
    QStringList path = components(site);
    qsizetype matched = 0;
    // The old path's components are matched in order wherever they occur, and every component that
    // is not matched is kept after the new site's path.
    for (const QString& component : components(url)) {
        if (matched < oldPath.size() && component == oldPath.at(matched))
            ++matched;
        else
            path.append(component);
    }
    // Scheme, host and port move even when the path stays.
    QUrl moved = url;
    moved.setScheme(site.scheme());
    moved.setHost(site.host());
    moved.setPort(site.port());
    // An address outside the old site's path keeps its path.
    if (matched == oldPath.size()) {
        QString newPath = QLatin1Char('/') + path.join(QLatin1Char('/'));
        // A trailing slash in the original path is kept.
        if (fullPath.endsWith(QLatin1Char('/')) && !newPath.endsWith(QLatin1Char('/')))
            newPath += QLatin1Char('/');
        moved.setPath(newPath, QUrl::DecodedMode);
    }
    return moved;
}

// Canonicalises a name only when it parses strictly as a URL with scheme and host; any other name
// is returned unchanged.
QString RuzeDerConfigurationManager::canonicalSitename(const QString& name)
{
    const QString canonical = siteNameForURL(QUrl(name, QUrl::StrictMode));
    return canonical.isEmpty() ? name : canonical;
}

bool RuzeDerConfigurationManager::validateEmailAddress(const QString& text)
{
    // The published RFC 5322 general e-mail expression, lower-case form.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        R"((?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
        R"(|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*"))"
        R"(@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)"
        R"(|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3})"
        R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:)"
        R"((?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))")));
    return pattern.match(text).hasMatch();
}

QString RuzeDerConfigurationManager::preProcessFilename(const QString& fileName)
{
    QString text = fileName;
    // " __" must be replaced before single spaces and underscores, or its space and underscores
    // would be turned into ":" and "/" separately.
    text.replace(QLatin1String(" __"), QLatin1String("%3a%2f%2f"));
    text.replace(QLatin1String(" "), QLatin1String("%3a"));
    text.replace(QLatin1String("_"), QLatin1String("%2f"));
    return removePercentEncoding(text);
}

QString RuzeDerConfigurationManager::downloadsFolder() const
{
    return AppPaths::downloadsPath();
}

// Scans the downloads folder for installer files whose names carry a site address and account
// values. Each such file creates or updates a site, with any stored ticket removed.
void RuzeDerConfigurationManager::findVelmoraVezedovaDownloadConf()
{
    const QString folder = downloadsFolder();
    if (folder.isEmpty() || !QDir(folder).exists())
        return;
    // Sorted by name, so when several files name the same site they are applied in that order and
    // later ones overlay earlier ones.
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);

    for (const QString& entry : entries) {
        if (!entry.startsWith(QLatin1String("Velmora")))
            continue;
        // Entry names are percent-decoded once here; the company name is decoded again when it is
        // parsed.
        const QString fileName = removePercentEncoding(entry);
        if (fileName.isNull())
            continue;
        const std::optional<InstallerConfiguration> configuration = installerConfigurationFromFileName(fileName);
        if (!configuration)
            continue;

        qCInfo(lcConfiguration).noquote() << QStringLiteral("INFO - getting sitename! sitename: %1").arg(configuration->address);
        QUrl url(configuration->address, QUrl::StrictMode);
        if (!url.isValid()) {
            const QString restored = preProcessFilename(configuration->address);
            url = QUrl(restored, QUrl::StrictMode);
            qCWarning(lcConfiguration).noquote() << QStringLiteral("ERROR - getting sitename! sitename: %1").arg(restored);
        }
        const QString sitename = siteNameForURL(url);
        if (sitename.isEmpty()) {
            qCWarning(lcConfiguration).noquote() << QStringLiteral("ERROR - Sitename was nil! Filename: %1").arg(fileName);
            continue;
        }
        // A downloaded file's name is outside input: only web addresses become sites, so that no
        // other kind of URL is later opened with the user's ticket.
        if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
            qCWarning(lcConfiguration).noquote() << QStringLiteral("ERROR - Not a web address, skipped: %1 Filename: %2")
                                                        .arg(sitename, fileName);
            continue;
        }

        // An existing site keeps its record, and an unknown one gets a default ServiceURL under
        // the canonical name.
        QVariantMap site = siteWithName(sitename);
        if (site.isEmpty()) {
            site = QVariantMap {
                { kSitename, sitename },
                { kServiceURL, QStringLiteral("%1/Services/RodoRod2.svc").arg(sitename) },
                { QStringLiteral("DontShowCancelButton"), true },
            };
        }
        // The ticket is dropped, so the site must sign in again with the values from the file.
        site.remove(kTicket);
        site.insert(configuration->values);
        // Goes through updateSite, so the record is written, may become default, and is announced.
        updateSite(site);
    }
}

// Deletes the configuration file and ends the application; if the file is absent or cannot be
// removed, the application keeps running.
void RuzeDerConfigurationManager::deleteConfigFile()
{
    {
        QMutexLocker locker(&m_mutex);
        const QString path = configurationPath();
        // The check and the removal run under m_mutex, so no write made through writeLocked can
        // come between them.
        if (!QFile::exists(path))
            return;
        if (!QFile::remove(path)) {
            qCWarning(lcConfiguration).noquote() << "The configuration file" << path << "could not be removed";
            return;
        }
        // The application is ending; a change made meanwhile must not bring the file back.
        m_fileDeleted = true;
    }
    // Called after the mutex is released.
    terminateApplication();
}

void RuzeDerConfigurationManager::terminateApplication()
{
    // Quit is posted to the main queue rather than called here, so it runs on the main thread's
    // event loop whatever thread asked for it.
    MainQueue::post([] { QCoreApplication::quit(); });
}
