#pragma once

#include <QHash>
#include <QList>
#include <QLockFile>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class QUrl;

// The process-wide store of the application's settings: the configured CRM sites under "Sites"
// (site name -> Site record), the single-sign-on domains under "Domains" (host -> Domain record) and
// the "ClientID", mirrored in "configuration.plist" in the application-support folder.
//
// Thread safety: every operation holds the store's lock, readers included, and may be called from
// any thread. Records are handed out as copies; a writer changes its copy and stores it back with
// updateSite() / updateDomain(). Notifications and calls into other subsystems are made after the
// lock is released.
//
// "No record" is an empty map: every stored record has at least its own key ("Sitename" or
// "Domain").
//
// Every change is written to the file at once, whole and atomically, so a crash never leaves a
// half-written file. A file that exists but cannot be read is moved aside and kept.
//
// Several processes may share the file (a second session, scripts, tests): every change holds a lock
// file beside it ("configuration.plist.lock") and first takes in what another process wrote since
// this one last read or wrote the file, so that no process's change is lost.
class RuzeDerConfigurationManager {
public:
    static constexpr const char* kFileName = "configuration.plist";
    // What valueForKey() answers for "FILE_VERSION" and "ASSEMBLY_VERSION".
    static constexpr const char* kVersion = "13.4.4.0";

    static RuzeDerConfigurationManager& sharedConfigurationManager();

    // Path of "configuration.plist".
    QString configurationPath() const;

    // Writes the whole configuration to the file. A failure is logged.
    void writeChangesToDisk();

    // The "Sites" / "Domains" dictionaries.
    QVariantMap sites() const;
    QVariantMap domains() const;

    // Key-path access to the configuration: "A.B" looks up "B" in the dictionary under "A".
    // "FILE_VERSION" and "ASSEMBLY_VERSION" both give kVersion. Null when absent.
    QVariant valueForKey(const QString& keyPath) const;
    // Sets the value at a key path (a null value removes the key) and writes the file. Nothing
    // changes when an intermediate dictionary is missing or the value cannot be stored in a
    // property list.
    void setValue(const QVariant& value, const QString& keyPath);
    // Removes a top-level key and writes the file.
    void removeValueForKey(const QString& key);

    // The "ClientID" (an upper-case UUID string), made when absent. A new one reaches the file with
    // the next write.
    QString clientID();

    // Sites.

    // The stored record of `name`, created as {"Sitename": name} when absent; an empty or "null"
    // name gives an empty map and changes nothing. The only site becomes the default. Arms the
    // site's alarm poll, writes the file and posts "SiteListChangedNotification".
    QVariantMap addSiteWithName(const QString& name);
    // A copy of the stored record; empty when there is none or it has no "ServiceURL".
    QVariantMap siteWithName(const QString& name) const;
    // Stores `site` under its "Sitename" (ignored without one, or when it is "null"). Posts
    // "TicketChangedNotification" (object: the store, user info: the record) when the record carries
    // a "Ticket" that differs from the stored one. The only site becomes the default. Returns whether
    // the record was stored and the file written.
    bool updateSite(const QVariantMap& site);
    // Sets `keys` on the stored record of `name` (an invalid value removes the key) and leaves every
    // other key as it is, in one step under the store's lock, so that keys another thread wrote since
    // the caller read the record survive. Posts like updateSite(). Returns false when the site is
    // gone or the record cannot be stored; nothing is written when no key changes.
    bool updateSiteKeys(const QString& name, const QVariantMap& keys);
    // Stores `site` under its "Sitename" in place of the record stored under `oldSitename`, and
    // moves with it what is kept under the site name elsewhere, in one step: the site passwords and
    // the stored online sign-in state in the keyring (copied first, the old items removed once the
    // record moved), the sign-in state held in memory, the site's tasks and its alarm poll. Posts
    // "SiteRenamedNotification" (user info: "OldSitename", "Sitename"). Refused, with one log line
    // and nothing changed, when another record holds the new name or the keyring items cannot be
    // copied. Returns whether the record is stored under the new name.
    bool updateSitename(const QVariantMap& site, const QString& oldSitename);
    // The name the site once stored as `name` has now: `name` itself while a record holds it, else
    // the name it was renamed or merged to (followed through later renames); `name` when unknown.
    QString currentSitename(const QString& name) const;
    // Removes the site of `site`'s "Sitename": cancels its tasks, deletes its site passwords and its
    // stored authorization state, writes the file and posts "SiteListChangedNotification" (object:
    // the store). Its Domain record stays.
    void removeSite(const QVariantMap& site);
    // Copies of all Site records, sorted by "Sitename".
    QList<QVariantMap> siteList() const;
    // Whether the configuration file could not be read in this run and was set aside: the sites it
    // held are missing from siteList() without having been deleted.
    bool unreadableFileSetAside() const { return m_unreadableFileSetAside.load(); }
    // Where the unreadable file was kept; empty when it could not be moved (or was readable).
    QString unreadableFileKeptAs() const;
    // Called with the site's name whenever removeSite() is about to remove a site, before the file
    // changes: what keeps copies of the site's data records the deletion there first, so that a
    // removal of those copies cut short is finished at the next start. A site missing from the file
    // for any other reason (the file damaged, deleted or replaced) was not deleted. One recorder for
    // the process; an empty function removes it.
    static void setSiteRemovalRecorder(std::function<void(const QString& sitename)> recorder);
    // A copy of the first stored record (in "Sites" order) whose "IsDefault" is true; empty when none.
    QVariantMap defaultSite() const;
    // Makes `site` the only default: removes "IsDefault" from every stored record and sets it on the
    // stored record of the same name and on `site` itself, so that the caller's copy agrees when it
    // is stored with updateSite() afterwards. Writes the file.
    void setDefaultSite(QVariantMap& site);

    // Domains.

    // The stored Domain record of `host`, created as {"Domain": host} when absent; writes the file.
    // An empty host gives an empty map.
    QVariantMap addDomainWithName(const QString& host);
    // A copy of the stored record, or an empty map.
    QVariantMap domainDictWithName(const QString& host) const;
    // Stores `domain` under its "Domain" (ignored without one) and writes the file.
    void updateDomain(const QVariantMap& domain);
    // Removes the record of `domain`'s "Domain" and writes the file.
    void removeDomain(const QVariantMap& domain);
    // A number that grows with every change of a Domain record (added, updated, removed).
    quint64 domainChangeCount() const { return m_domainChanges.load(std::memory_order_acquire); }
    // Copies of all Domain records, sorted by "Domain".
    QList<QVariantMap> domainList() const;
    // The host of the "ServiceURL" of the site `name`; null when the site, its service address or
    // its host is missing.
    QString domainForSiteName(const QString& name) const;

    // Helpers.

    // The canonical name of the site at `url`: scheme and host in lower case, ":port" for an
    // explicit port other than 80, else ":443" for https, then "/" and the path without its last
    // "RodoRod2.svc" and last "Services" components and without a trailing "/" (a site at the
    // server's root so keeps its "/"). Null for a URL without scheme or host.
    static QString siteNameForURL(const QUrl& url);
    // The canonical spelling of a stored site name (the rule above applied to it); the name itself
    // when it is no URL.
    static QString canonicalSitename(const QString& name);
    // The address `url` of the site `oldSitename` once that site is `newSitename`: scheme, host, port
    // and the site's path become the new site's; the rest of the path (the service's own part), the
    // query and the fragment stay. `url` itself when `newSitename` is no URL with a host.
    static QUrl urlOfRenamedSite(const QUrl& url, const QString& oldSitename, const QString& newSitename);

    // Records stored under another spelling of a site's canonical name are merged into one record
    // when the store reads the file (the record changed last wins where both hold a key). This moves
    // what the merged names kept elsewhere (site passwords, stored sign-in state, tasks) to the
    // canonical name and removes the old items. Run once the other singletons can be reached
    // (start-up); nothing to do when no merge happened.
    void followSiteMerges();
    // Whether the whole text is an e-mail address (lower case only).
    static bool validateEmailAddress(const QString& text);
    // Restores a URL from its file-name-safe form (" __" -> "://", " " -> ":", "_" -> "/", then
    // percent decoding). Null when the percent encoding is invalid.
    static QString preProcessFilename(const QString& fileName);

    // Looks in the Downloads folder for installer files named "Velmora...--<configuration>--..." and
    // stores the site each one carries.
    void findVelmoraVezedovaDownloadConf();

    // Removes the configuration file and ends the application. No later change is written.
    void deleteConfigFile();

    virtual ~RuzeDerConfigurationManager();
    RuzeDerConfigurationManager(const RuzeDerConfigurationManager&) = delete;
    RuzeDerConfigurationManager& operator=(const RuzeDerConfigurationManager&) = delete;

protected:
    // A store over "configuration.plist" in `folder` (created when missing).
    explicit RuzeDerConfigurationManager(const QString& folder);

    // Replaces the shared store (tests). The previous one is destroyed.
    static void setInstance(std::unique_ptr<RuzeDerConfigurationManager> instance);

    // The folder the Downloads scan looks in.
    virtual QString downloadsFolder() const;
    // Ends the application (after deleteConfigFile()).
    virtual void terminateApplication();

private:
    // Where the file stood when this store last read or wrote it.
    struct FileStamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    // One change of the configuration: holds the store's lock and the file lock, and takes in the
    // file's newer content first.
    class FileChange {
    public:
        explicit FileChange(RuzeDerConfigurationManager& store);

    private:
        QMutexLocker<QMutex> m_locker;
        QLockFile m_lock;
    };

    FileStamp stampOfFile() const;
    // Expects the lock to be held.
    void reloadIfChangedLocked();
    void load();
    void setUnreadableFileAside(const QString& reason);
    // The following expect the lock to be held.
    QVariantMap configurationLocked() const;
    bool adoptConfigurationLocked(const QVariantMap& configuration);
    bool writeLocked(); // whether the file was written
    void markOnlySiteDefaultLocked();
    // Notes now as the time the site's record last changed.
    void touchSiteLocked(const QString& name);
    // Merges records stored under other spellings of one canonical name.
    void mergeSpellingsLocked();

    const QString m_folder;
    mutable QMutex m_mutex;
    std::atomic<quint64> m_domainChanges{0};
    std::atomic<bool> m_unreadableFileSetAside{false};
    QString m_unreadableFileKeptAs; // guarded by m_mutex
    // The configuration without "Sites" and "Domains", which are kept apart so that records can be
    // changed without unpacking the whole tree.
    QVariantMap m_otherKeys;
    QVariantMap m_sites;
    QVariantMap m_domains;
    bool m_fileDeleted = false;
    // Merges whose keyring items and tasks still have to follow: the merged names, the name whose
    // record won first.
    struct SiteMerge {
        QStringList names;
        QString canonical;
    };
    QList<SiteMerge> m_pendingMerges;
    // Old site name -> the name it was renamed or merged to, for callers holding an old name.
    QHash<QString, QString> m_renamedSites;
    FileStamp m_stamp;
};
