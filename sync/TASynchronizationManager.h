#pragma once

#include "TATask.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class SerialQueue;
class WallClockTimer;
struct Error;

// Decides per site when the CRM appointments are copied into the calendar "Velmora" and when the
// members of the chosen selection are copied into the contacts group "Velmora", runs those copies on
// the serial queue "com.velmora.ruzeder_cal_addr", remembers in "timers.plist" which events and
// contacts it made, and runs the address-book upload of an address-import task.
//
// One instance lives for the whole run; the status-menu controller makes it after reinstating the
// saved tasks. Others reach it through synchronizationManager().
//
// Threads: any member may be called from any thread. The bindings are guarded by one re-entrant lock
// that is never held across a service call, a post, a nested loop or a call into another singleton.
// Timers live on the main thread and are armed and cleared there, in call order. Every calendar and
// contacts operation runs on the sync queue; uploads run one after the other on
// "com.velmora.ruzeder_addr_upload".
//
// Site records are read from the configuration store whenever they are needed; a write sets only the
// keys this class owns ("CalendarLastSync", "AddressbookLastSync", "ZerAvozAPINotSupported").
class TASynchronizationManager {
public:
    enum class Kind { Calendar, Addressbook };

    static constexpr const char* kTimersFileName = "timers.plist";
    static constexpr const char* kAPINotSupportedNotification = "TAAppointmentsAPINotSupportedNotification";
    static constexpr const char* kCopyAppointmentsStartedNotification = "TACopyAppointmentsStartedNotification";
    static constexpr const char* kCopyAppointmentsCompletedNotification = "TACopyAppointmentsCompletedNotification";
    static constexpr const char* kCopyContactsStartedNotification = "TACopyContactsStartedNotification";
    static constexpr const char* kCopyContactsCompletedNotification = "TACopyContactsCompletedNotification";
    static constexpr const char* kUploadAddressesCompletedNotification = "TAUploadAddressesCompletedNotification";

    // Makes both queues, hands the sync queue to the store adapter, loads "timers.plist" and checks
    // the timers. Becomes the instance synchronizationManager() returns. Main thread.
    TASynchronizationManager();
    // Writes the file. Main thread.
    ~TASynchronizationManager();
    TASynchronizationManager(const TASynchronizationManager&) = delete;
    TASynchronizationManager& operator=(const TASynchronizationManager&) = delete;

    // The living manager, or nullptr before one was made.
    static TASynchronizationManager* synchronizationManager();

    void initSynchronizationTimers();
    // Probes every site and re-arms its timers, on the sync queue. While one check waits, more calls
    // are dropped.
    void checkTimers();
    // Writes "timers.plist" when its content changed since the last write.
    void writeChangesToDisk();

    static double timeIntervalForCalendarSyncRate(int index);
    static double timeIntervalForAddressbookSyncRate(int index);

    void setAddressbookSynchronizationForSite(const QVariantMap& site);
    void setCalendarSynchronizationForSite(const QVariantMap& site);
    void clearAddressbookSychronizationTimerForSite(const QVariantMap& site);
    void clearAddressbookSychronizationTimers();
    void clearCalendarSychronizationTimerForSite(const QVariantMap& site);
    void clearCalendarSychronizationTimers();

    // "eventIDs" of the site; nothing when it has none. Creates no entry.
    std::optional<QVariantList> syncedEventIDsForSite(const QVariantMap& site);
    // Every "EventUID" that a binding of any site (but `exceptSitename`) names.
    QSet<QString> allSyncedEventIDs(const QString& exceptSitename = {});
    // Every "ABPersonID" that a binding of any site (but `exceptSitename`) names.
    QSet<QString> allSyncedABPersonIDs(const QString& exceptSitename = {});
    // Inserts or replaces (same "ABPersonID") a person binding of the site and writes the file.
    void insertAddressBindingDictForSite(const QVariantMap& binding, const QVariantMap& site);
    // The same for several bindings, written once (or, inside a run, with the run's own write).
    void insertAddressBindingDictsForSite(const QVariantList& bindings, const QVariantMap& site, bool write = true);
    // "abPersons" of the site (creating an empty entry when there is none).
    QVariantList syncedABPersonsForSite(const QVariantMap& site);
    // The contacts ("ABPersonID") that the participants of the site's copied appointments use, as the
    // last calendar run recorded them in the event bindings.
    QSet<QString> participantCardsInUse(const QString& sitename);

    // The removals take every copy marked for the site (X-VELMORA-SITE), also those that a run
    // stopped between its files and its bindings left unbound; a copy another site's binding names
    // stays, and so does a contact the participants of the site's copied appointments use (its
    // participant mark is set anew; a mark without such an appointment counts down).
    void removeABPersonsForSite(const QVariantMap& site);
    void removeABPersonsForSiteSynchronous(const QVariantMap& site);
    void removeEventsForSite(const QVariantMap& site);
    // For a site being deleted: removes its events and contacts, drops both of its entries and, once
    // they are gone, its deletion record; on the sync queue.
    void removeCopiesForSite(const QVariantMap& site);
    // Everything of a deleted site: both synchronization timers and its copies. The deletion is
    // recorded in the file first and kept there until the copies are gone, so that a removal cut
    // short (the program quit or was killed meanwhile) is finished at the next start.
    void forgetSite(const QVariantMap& site);
    // Records in the timers file ("DeletedSites") that the user deleted the site. Only this record
    // lets a start remove a site's copies: a site that is merely missing from the configuration (its
    // file damaged, deleted or replaced) keeps them. The configuration store calls it (through its
    // site-removal recorder) before it removes a site.
    void recordSiteDeleted(const QString& sitename);
    // The deleted sites whose removal a start still has to finish: recorded as deleted and not in
    // the configuration. Nothing while the configuration file could not be read.
    QStringList sitesLeftBehind();

    // The address preview's copy: removes the contacts earlier syncs of the site made, then copies
    // `persons`, as one job on the sync queue; `done` gets the number of bindings on the main thread.
    void copyPreviewedPersonsForSite(const QVariantMap& site, const QList<QVariantMap>& persons,
                                     std::function<void(int count)> done);

    void syncAddressbookNowForSite(const QVariantMap& site);
    void syncCalendarNowForSite(const QVariantMap& site);
    // What the timers call, on the main thread, with the site name they were armed for.
    void adrSynchronizationTimerFired(const QString& sitename);
    void calSynchronizationTimerFired(const QString& sitename);

    // Uploads the address-book rows for an address-import task; a second upload waits behind the
    // first. Posts "TAUploadAddressesCompletedNotification" with the task when it is done.
    void uploadAddressbookPersonsForSite(const QVariantMap& site, const TATaskPtr& task, qint64 batchId);
    bool addressesUploadInProgress() const { return m_addressesUploadInProgress.load(); }
    void setAddressesUploadInProgress(bool inProgress) { m_addressesUploadInProgress = inProgress; }

    // Whether a person's picture is to be fetched: no only when its binding of the site says
    // "hasPicture".
    bool shouldFetchPictureForPersonID(qint64 personId, const QString& sitename);
    // Drops the "eventIDs" of every site (the calendar was made anew) and writes the file.
    void dropAllEventBindings();
    // Moves the bindings of a renamed site to its new name (merged with any the new name holds),
    // stops the old name's timers and checks the timers again. The store's rename notification
    // calls it.
    void renameSite(const QString& oldSitename, const QString& newSitename);

    // The rules.
    // A site may be synchronized automatically: "AutoLogin", else the federated-login flag.
    static bool mayAutoSync(const QVariantMap& site);
    // Whether the participants of the site's appointments are copied to the contacts: its
    // "SyncParticipants", on when the site has none. The preferences window shows the same default.
    static bool copiesParticipants(const QVariantMap& site);
    // Whether an error shows that the site does not offer the synchronization operations.
    static bool isAPINotSupportedError(const Error& error);
    // Whether the timer of that kind may be armed for the site.
    static bool shouldArm(const QVariantMap& site, Kind kind);
    // Seconds until the next sync of that kind.
    static double delayForSite(const QVariantMap& site, Kind kind);
    // Applies the unsupported rule to an error of the site's service: a matching error marks the site
    // ("ZerAvozAPINotSupported") and posts the not-supported notification with the stored record.
    // Returns whether it matched.
    static bool applyNotSupportedRule(const QString& sitename, const Error& error);
    // Takes the mark away.
    static void clearNotSupported(const QString& sitename);

    SerialQueue& calendarAndAddressbookQueue() { return *m_calendarAndAddressbookQueue; }
    SerialQueue& importQueue() { return *m_importQueue; }
    QString timersFilePath() const;

    // For tests: called on the sync queue when a run has written its events or contacts and before
    // it stores their bindings. Set it before a manager is made.
    static void setRunWrittenHook(std::function<void(Kind)> hook);
    // For tests: called on the sync queue when the removal of a deleted site's copies is about to
    // remove its events (Kind::Calendar) and then its contacts. Set it before a manager is made.
    static void setRemovalHook(std::function<void(Kind)> hook);

    // For tests (main thread): the delay in seconds the pending timer was armed with, or nothing.
    std::optional<double> pendingTimerInterval(const QString& sitename, Kind kind) const;
    // Files written since the manager was made.
    int timersFileWrites() const { return m_fileWrites.load(); }

private:
    static QString entryKey(const QString& sitename, Kind kind);
    QSet<QString> allBoundIDs(Kind kind, const QString& exceptSitename);
    // The stored record of the site; nothing when it is gone.
    static std::optional<QVariantMap> storedSite(const QString& sitename);
    // Re-reads the site and sets (or, for an invalid value, removes) the keys; false when it is gone.
    static bool storeSiteKeys(const QString& sitename, const QVariantMap& keys);
    // The site key that holds when the last timed run of that kind began.
    static QString lastSyncKey(Kind kind);

    // The time of a timed run, taken when the run begins and stored under lastSyncKey() when the run
    // ends, however it ends (an error too: a failed run waits its whole period like any other). A run
    // cut short (the program killed or stopped in the middle) stores nothing, so the next start finds
    // the time of the last run that ended and runs it again about a second later. An untimed run
    // (Copy now) stores nothing either. Lives on the sync queue, for one run.
    class TimedRunTime {
    public:
        TimedRunTime(const QString& sitename, Kind kind, bool timed);
        ~TimedRunTime();
        TimedRunTime(const TimedRunTime&) = delete;
        TimedRunTime& operator=(const TimedRunTime&) = delete;

    private:
        QString m_sitename;
        Kind m_kind;
        bool m_timed;
        QDateTime m_began;
    };

    void armTimer(const QString& sitename, Kind kind, double delay);
    void clearTimer(const QString& sitename, Kind kind);
    void onMain(std::function<void()> work);

    // The runs, on the sync queue. The count is that of the stored bindings; nothing when nothing
    // was stored.
    std::optional<int> runCalendar(const QString& sitename, bool timed);
    std::optional<int> runAddressbook(const QString& sitename, bool timed);
    void removeABPersonsNow(const QString& sitename);
    void removeEventsNow(const QString& sitename);
    // Lets go of the participants' contacts that no copied appointment of the site uses any more, after
    // a calendar run and when the calendar copy is switched off: a member of the selection keeps its
    // contact and binding and loses only the participant mark; any other contact goes with its binding
    // at once, unless another site's binding names it (then only this site's binding goes).
    void releaseParticipantsNow(const QString& sitename);
    void removeCopiesNow(const QString& sitename);
    // At start: finishes the removals Delete Site recorded, drops the records of sites added again,
    // and keeps (with one log line) the copies of sites missing from the configuration otherwise.
    void finishDeletedSites();
    void dropDeletionRecord(const QString& sitename);
    void setEntryList(const QString& sitename, Kind kind, const QVariantList& list);

    QString m_timersFilePath;
    mutable QRecursiveMutex m_lock;
    QVariantMap m_siteTimersDict;  // entry key -> {"eventIDs"} / {"abPersons"}
    QStringList m_deletedSites;    // canonical names of deleted sites whose copies are not all gone yet
    QHash<QString, QHash<qint64, bool>> m_pictureIndex;  // site -> person id -> hasPicture
    QByteArray m_lastWrittenDigest;  // of the timers file as last written or read
    std::atomic<int> m_fileWrites{0};

    std::unique_ptr<SerialQueue> m_calendarAndAddressbookQueue;
    std::unique_ptr<SerialQueue> m_importQueue;
    std::atomic<bool> m_addressesUploadInProgress{false};
    std::atomic<int> m_uploadsWaiting{0};
    std::atomic<bool> m_checkPending{false};

    // Main thread only.
    QObject* m_mainContext = nullptr;
    struct PendingTimer {
        std::unique_ptr<WallClockTimer> timer;
        double delay = 0;
    };
    QHash<QString, std::shared_ptr<PendingTimer>> m_timers;
};
