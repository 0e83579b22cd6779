#pragma once

#include "Error.h"
#include "SoapSessionContext.h"
#include "TenantStatusCache.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class BasicHttpBinding_RuzeDer5Binding;
class BasicHttpBinding_RuzeDer5BindingResponse;
class BasicSSLCredentialsManager;
class QIODevice;
class QTimer;
class Reachability;
class TAMovingAverageCounter;
class TenantStatusService;
class tns1_AddressData;
class tns1_Authenticate;
class tns1_PersonData;

// The one object through which every web-service call to a CRM site passes. It holds the login
// state of all sites: the client versions sent with every call, the network monitor, the single-sign-on
// credentials and challenges, the login-in-progress flag and the login-dialog back-off, the per-site
// error counters of the login gate, and the cancel registry of running transfers.
//
// Threads: callers come from the main thread, the alarm queue, the task queue and the
// synchronization queues. Every web-service call runs synchronously on the caller's thread (its event
// loop keeps turning). The fields are guarded by one mutex that is never held across a call, a post, a
// nested loop or a call into another singleton. Windows are reached only through LoginPromptPresenter
// and AlertPresenter, always from the main queue.
//
// Records are QVariantMaps (see ServiceRecords.h); "no record" is std::nullopt where the caller must
// tell it from an empty one. Tickets and passwords never reach the log in the clear.
class RuzeDerCommunicationCenter : public SoapSessionContext {
public:
    using Binding = std::shared_ptr<BasicHttpBinding_RuzeDer5Binding>;
    using Response = std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse>;

    static constexpr const char* kVersion = "13.4.4.0";
    static constexpr const char* kNewVersionNotification = "TANewVersionNotification";
    static constexpr const char* kProgressNotification = "TATaskChangedProgressStateNotification";
    static constexpr const char* kSSOChallengeNotification = "TAWindowsSSOChallengeNeedsCredentials";
    static constexpr const char* kSOAPLayerErrorDomain = "SOAPLayerError";
    static constexpr const char* kServerDeniedErrorDomain = "Connections ok but server denied access";
    // Seconds a browser sign-in mark keeps a site from being prompted again.
    static constexpr double kBeingAuthenticatedSeconds = 600.0;
    // The login gate: at most kGateThreshold failures in the last kGateWindowSeconds seconds.
    static constexpr qint64 kGateWindowSeconds = 45;
    static constexpr qint64 kGateThreshold = 3;
    // Seconds until the deferred alarm-and-login check runs.
    static constexpr int kDeferredLoginCheckSeconds = 30;

    // The single instance, made on first use and never destroyed. Making it installs it as the
    // binding's session context.
    static RuzeDerCommunicationCenter& sharedCommunicationCenter();

    // ---- Fields ----

    // The application-support folder (the task manager's).
    QString applicationSupportPath();
    QString fileVersion() const;
    QString assemblyVersion() const;
    // Whether the file "debug" exists in the application-support folder. Evaluated once at creation
    // for debugMode(); the preferences window asks again.
    bool checkDebugMode();
    bool debugMode() const;

    Reachability& reachability();
    // Whether the network monitor does not report "not reachable".
    bool networkIsReachable() const;

    // The domain credentials that last passed a single-sign-on login, and the host they belong to.
    std::shared_ptr<BasicSSLCredentialsManager> sslManager() const;
    QString sslManagerHost() const;
    bool hasAutenticatedSSO() const override;
    void setHasAutenticatedSSO(bool authenticated);

    bool IsLoginInProgress() const;
    // Whether the ticket checks of `sitename` wait for a sign-in: one of that site is under way, one
    // whose site is not known, or the site's login window waits for another site's to close. The
    // checks of other sites go on meanwhile.
    bool isLoginInProgressForSite(const QString& sitename) const;
    // Set by hand the site of the sign-in is not known: every check waits until it is cleared.
    // Clearing it lets the login window that waits behind it follow.
    void setIsLoginInProgress(bool inProgress);
    // The login window of `sitename` is on screen: the site's sign-in is the one under way (it no
    // longer waits behind another) until the window closes.
    void setLoginWindowOpenForSite(const QString& sitename);
    // The site whose login window is open while the login window of `sitename` waits for it to
    // close; empty when `sitename` does not wait behind another.
    QString signInOpenBefore(const QString& sitename) const;
    // Brings the login panel or browser sign-in prompt that waits for the user to the front (on the
    // main queue); nothing when none is open.
    void bringWaitingSignInToFront();
    double CanceledLoginCounter() const;
    void setCanceledLoginCounter(double counter);
    QDateTime DelayUntil() const;
    void setDelayUntil(const QDateTime& until);
    // Hosts whose domain challenge found no credentials (value: 1).
    QVariantMap unresolvedSSOChallenges() const;
    void setUnresolvedSSOChallenges(const QVariantMap& challenges);
    // Site name -> when a browser sign-in prompt was started for it.
    QHash<QString, QDateTime> sitesProcessingAuthentication() const;
    void setSitesProcessingAuthentication(const QHash<QString, QDateTime>& sites);
    // Site name -> Hello error counter.
    QHash<QString, std::shared_ptr<TAMovingAverageCounter>> checkHelloErrorCounters() const;
    // Site name -> tenant status (filled by the tenant-status cache).
    QHash<QString, std::shared_ptr<TenantStatusService>> tenantStatusCollection() const;
    void setTenantStatusCollection(const QHash<QString, std::shared_ptr<TenantStatusService>>& collection);

    // ---- Cancel registry of running transfers ----

    void registerTaskIdForCanceling(const QString& taskId);
    void unregisterTaskIdForCanceling(const QString& taskId);
    // False only when `taskId` is registered for canceling (an empty id always continues).
    bool continueWithTaskID(const QString& taskId) const;
    QStringList taskIdsToCancel() const;

    // ---- Authenticate, reply checks, Hello and the ticket check ----

    // A new Authenticate request carrying user name and password.
    static std::shared_ptr<tns1_Authenticate> createAuthenticationObjectWithUsername(const QString& username,
                                                                                    const QString& password);
    // A new binding for the stored site's "ServiceURL"; null without one. Never cached.
    Binding getRuzeDerBindingForSite(const QString& sitename);

    // Logs in and returns the ticket, or a null string. A reply's error is told as
    // tellAuthenticateFailure() tells it.
    QString ticketForAuthenticateWithUsername(const QString& username, const QString& password,
                                              const QString& sitename);
    // The same, handing the reply's error out instead (unset on success).
    QString ticketForAuthenticateWithUsername(const QString& username, const QString& password,
                                              const QString& sitename, Error* error);
    // The ticket of an Authenticate reply whose response code is OK, else a null string.
    static QString tryGetTicketFromResponse(const Response& response);

    // The response-code check applied to every reply: OK passes, NewVersionAvailable passes and
    // NewVersionRequired fails, both posting "TANewVersionNotification" when the reply names a
    // download address; everything else fails.
    bool isValidResponseNum(const Response& response);
    // True (and *error = "SOAPLayerError" 404) when the reply has no body parts or carries a fault.
    static bool checkErrorConditionForResponse(const Response& response, Error* error);
    // Whether the error of a call means that no answer of the server reached us (transport, HTTP
    // other than a refusal, XML), so that nothing can be said about the ticket or password sent.
    static bool isTransportFailure(const Error& error);
    // Whether the error of a call is a challenge of the server that the call turned down: it found no
    // credentials to answer it with ("The server asked for credentials that could not be given.").
    static bool isUnansweredChallenge(const Error& error);
    // Tells the user why an Authenticate call failed: an alert with the error's text. A challenge the
    // call turned down while the single-sign-on window is open is no error of its own: the window
    // asks for the very credentials the server wants, and an alert would only stand in front of it.
    // The call asked for that window before it ended, and the window opens on the main thread as soon
    // as it is asked for; so this is decided on the main thread, after it. The one place that decides
    // how such a refusal reaches the user. Any thread; does not wait.
    static void tellAuthenticateFailure(const Error& error);

    // The Hello handshake. A transport failure passes (its error handed out). Adopts the site
    // address and user name the server reports.
    bool checkHello(const QString& ticket, const QString& sitename, Error* error);
    // The ticket check: the Hello handshake, and on failure a re-login with stored credentials, an
    // authorization refresh or a login prompt (when `showLoginPanelOnFailure`). The entry every
    // caller uses before a call. The check may store a new ticket and rename the site: callers read
    // the site's "Ticket" again afterwards, from the record currentSite() finds.
    bool checkHello(const QString& ticket, const QString& sitename, bool showLoginPanelOnFailure);

    // A Hello of the given ticket that the server answered, handed to the caller instead of being
    // adopted at once.
    struct HelloAnswer {
        bool answered = false;         // the Hello of the ticket passed with the server's answer
        bool transportFailure = false; // the Hello never got an answer (which the check lets pass)
        QVariantMap site;              // the record the Hello was made for
        QVariantList headers;
        bool overHttps = false;
        // The user name the server reports for the ticket; empty when it names none.
        QString reportedUser() const { return headers.size() >= 6 ? headers.at(5).toString() : QString(); }
    };
    // The ticket check, with the adoption of a passing Hello (site address, user name) left to the
    // caller when `deferredAdoption` is given: it receives the answer, to adopt with adoptHello().
    bool checkHello(const QString& ticket, const QString& sitename, bool showLoginPanelOnFailure,
                    HelloAnswer* deferredAdoption);
    // Adopts the site address and user name of an answered Hello.
    void adoptHello(const HelloAnswer& answer);

    // The stored record of the site `sitename` names, looked up by the site's current name (a ticket
    // check may have renamed it meanwhile); empty when it is gone.
    QVariantMap currentSite(const QString& sitename) const;

    // ---- Tenant status of online sites ----

    // What the tenant status of an online site means before contact with it: false to go ahead
    // (after following a move of the tenant: `sitename` becomes its new name, and `site`, when not
    // empty, is stored under it), true to hold back (the tenant is suspended or the like, or it is
    // gone and the site has been removed). Onsite sites and sites without a status go ahead. May
    // block for the status request.
    bool shouldDelayForOnlineStatus(const QVariantMap& site, QString& sitename);
    // Whether a status fetched from a trusted source reports the tenant of the site deleted (the
    // cached status while valid, else a fresh one).
    bool tenantIsDeleted(const QString& sitename);
    // The error domain of a ticket check held back while the tenant's status asks for a delay.
    static constexpr const char* kTenantDelayErrorDomain = "VLTenantStatusDelay";
    // The site's cached status while it is valid, else a fresh one (kept when it holds a status);
    // null when the site is not online or no status could be had.
    std::shared_ptr<TenantStatusService> getAndUpdateSiteAction(const QString& sitename);
    // A fresh status of an online site (blocks for the request); null when there is none.
    std::shared_ptr<TenantStatusService> getTenantStatusForSite(const QString& sitename);
    // Caches `status` for the site when it holds a tenant status.
    void updateCachedTenantStatus(const std::shared_ptr<TenantStatusService>& status, const QString& sitename);
    // Removes the site with its password, alarm tasks and timer and its synchronization timers.
    void deleteSite(const QString& sitename);
    // Clears a removed site's calendar and contacts synchronization timers; the synchronization
    // manager installs it. Called with the site's record.
    using SynchronizationTimersClearer = std::function<void(const QVariantMap& site)>;
    void setSynchronizationTimersClearer(SynchronizationTimersClearer clearer);

    // ---- URL commands of the web client and deep links (main thread) ----

    // A "velmora-extensions" command: `text` is the site URL with the command's query. A command for
    // a site at an origin that no configured site has runs only after the user allowed it. Always 200.
    int handleVLExtensionURL(const QString& text);
    // A "velmora" deep link, opened in the browser for the default site, signed in. Always 0.
    int handleVLProtocolURL(const QString& text);
    // The deep link `link` for `site`; also used by the alarm panel. Always 0.
    int handleVLProtocolURL(const QString& link, const QVariantMap& site);
    // The site-name rule of the configuration store.
    static QString siteNameForURL(const QUrl& url);
    // "scheme://host[:port]path" of a command URL: the service address of a site it creates.
    static QString serviceURLStringForURL(const QUrl& url);
    // The task attributes of a command's query.
    static QVariantMap dictionaryForQueryString(const QString& query);
    // Asks the site's identity login service in the background and stores the federated-login flag.
    void asynchronousCheckAuthenticationRequirements(const QVariantMap& site);

    // The identity requirements of the site at `siteURL` (synchronous call to its login service).
    QVariantMap getAuthenticationRequirements(const QString& siteURL);

    // ---- Single sign-on ----

    // Logs in with domain credentials, which answer the site's domain challenge from then on.
    QString loginWithSSOUsername(const QString& username, const QString& password, const QString& sitename,
                                 Error* error);
    bool unresolvedSSOChallegeForSite(const QString& siteURL) const override;
    void setUnresolvedSSOChallengeForSite(const QString& siteURL) override;
    void removeUnresolvedSSOChallengeForSite(const QString& siteURL);
    // Main thread only.
    bool isDisplayingSSOLogin() const override;

    // A browser sign-in of the site was prompted for less than kBeingAuthenticatedSeconds ago: no
    // background check prompts again meanwhile.
    bool siteIsBeingAuthenticated(const QString& sitename);
    void setSiteIsBeingAuthenticated(const QString& sitename);
    // Forgets those marks (the user's own Log In asks again at once).
    void resetSitesBeingAuthenticated();
    // The user's own Log In of a federated site: forgets what holds background prompts back and
    // starts a sign-in (a refresh of the stored authorization, and the browser prompt when there is
    // none or it fails). When none can start (no network, the tenant asks to wait) the user is told why.
    void signInOnUserRequest(const QString& ticket, const QString& sitename);

    // A warning with one "Ok" button, on the main queue; does not wait.
    void showAlert(const QString& text);

    // ---- Session context of the binding ----

    std::optional<QVariantMap> siteForServiceURL(const QString& serviceURL) const override;
    std::optional<QVariantMap> domainDictWithName(const QString& host) const override;
    std::optional<QString> domainPassword(const QString& user, const QString& host) const override;
    quint64 credentialsGeneration() const override;
    // The credentials only when they were established for `host`.
    std::shared_ptr<BasicSSLCredentialsManager> sslManagerForHost(const QString& host) const override;
    void setSslManager(std::shared_ptr<BasicSSLCredentialsManager> manager, const QString& host) override;

    // ---- Login gate, error counters, back-off ----

    std::shared_ptr<TAMovingAverageCounter> checkHelloErrorCounterForSite(const QString& sitename);
    bool evaluateCheckHelloErrorCounterForSite(const QString& sitename, qint64 lastSecs, qint64 threshold);
    void incrementCheckHelloErrorCounterForSite(const QString& sitename);
    void zeroErrorCountersForSite(const QString& sitename);
    void zeroAllErrorCounters();
    // After a cancelled login prompt: no prompt for 300^n + 60 seconds (n = cancels so far).
    void SetDelayLoginDialog();
    void ResetDelayLoginDialog();
    // (Re)arms the single 30-second timer of the controller's alarm-and-login check.
    void CheckAlarmsAndShowLoginIfNeeded();
    // Main thread only: whether that timer is armed, and its interval in milliseconds.
    bool isDeferredLoginCheckArmed() const;
    int deferredLoginCheckIntervalMs() const;

    // ---- Service operations ----

    // Alarm records, or nullopt when the call failed.
    std::optional<QList<QVariantMap>> getAlarmsForSitename(const QString& sitename, const QString& ticket);
    std::optional<QList<QVariantMap>> getAlarmsForSite(const QVariantMap& site);
    std::optional<QList<QVariantMap>> getAlarmsForSitename(const QString& sitename);
    std::optional<QList<QVariantMap>> getAlarmsForTaskURL(const QUrl& url);

    // Document transfers in parts of at most 1 MiB. A download that does not end complete (failed or
    // short part, cancel, more bytes than announced, invalid end) yields false/empty and *error
    // (domain "DocumentTransferError"). Progress goes out as "TATaskChangedProgressStateNotification"
    // on the calling thread.
    QByteArray readDocument(qint64 documentId, const QString& filename, const QString& ticket,
                            const Binding& binding, const QString& taskId, Error* error = nullptr);
    bool readDocument(qint64 documentId, const QString& filename, const QString& ticket, const Binding& binding,
                      const QString& taskId, QIODevice& sink, Error* error = nullptr);
    QByteArray readTemplate(qint64 documentId, const QString& filename, const QString& ticket,
                            const Binding& binding, const QString& taskId, Error* error = nullptr);
    bool readTemplate(qint64 documentId, const QString& filename, const QString& ticket, const Binding& binding,
                      const QString& taskId, QIODevice& sink, Error* error = nullptr);
    // A negative id is a template: its stream first, the document stream when it yields nothing.
    QByteArray downloadFileWithDocumentID(qint64 documentId, const QString& filename, const QString& ticket,
                                          const Binding& binding, const QString& taskId, Error* error = nullptr);
    // Streams into `sink` (which must be empty and writable); false means its content is to be
    // discarded.
    bool downloadFileWithDocumentID(qint64 documentId, const QString& filename, const QString& ticket,
                                    const Binding& binding, const QString& taskId, QIODevice& sink,
                                    Error* error = nullptr);
    // Whether every byte of the file reached the server and the stream was completed.
    bool uploadDocument(const QString& path, qint64 documentId, const QString& ticket, const Binding& binding,
                        const QString& taskId, Error* error = nullptr);
    bool uploadTemplate(const QString& path, qint64 documentId, const QString& ticket, const Binding& binding,
                        const QString& taskId, Error* error = nullptr);
    // A negative id tries the template stream first (the document stream only when its Begin fails).
    bool uploadFile(const QString& path, qint64 documentId, const QString& ticket, const Binding& binding,
                    const QString& taskId, Error* error = nullptr);

    bool getShouldLockFileForDocumentCheckoutStatusWithDocumentID(qint64 documentId, const QString& ticket,
                                                                  const Binding& binding, const QString& taskId);
    bool isCheckedOutForDocumentId(qint64 documentId, const QString& ticket, const Binding& binding,
                                   const QString& taskId);
    // Whether the server has the document checked out (to this user or another); nothing when the call
    // failed or its answer named no known status: a failure is never "not checked out".
    std::optional<bool> checkedOutStateForDocumentId(qint64 documentId, const QString& ticket, const Binding& binding);
    bool checkinDocumentWithId(qint64 documentId, const QString& ticket, const Binding& binding,
                               const QString& taskId);
    Binding bindingForSitename(const QString& sitename);
    // The document's file name ("[" and "]" become "(" and ")"), or a null string.
    QString getDocumentWithId(qint64 documentId, const QString& ticket, const QString& sitename);
    QString getDocumentWithId(qint64 documentId, const QString& ticket, const Binding& binding);

    QVariantMap getSystemInfoForSite(const QString& sitename, const QString& ticket);
    std::optional<QVariantMap> getSystemInfoForSite(const QString& sitename);
    QList<QVariantMap> getSelectionsWithSearchTerm(const QString& searchTerm, const QString& sitename,
                                                   const QString& ticket, Error* error);
    std::optional<QList<QVariantMap>> getSelections(const QString& searchTerm, const QString& sitename,
                                                    Error* error);
    std::optional<QByteArray> getPersonPictureForPersonID(qint64 personId, const QString& sitename,
                                                          const QString& ticket, Error* error);
    QList<QVariantMap> getSelectionPersonMembersForSelectionID(std::optional<qint64> selectionId,
                                                               const QString& sitename, const QString& ticket,
                                                               bool fetchPicture, Error* error);
    std::optional<QList<QVariantMap>> getSelectionPersonMembersForSelectionID(std::optional<qint64> selectionId,
                                                                              const QString& sitename,
                                                                              bool fetchPicture, Error* error);
    std::optional<QVariantMap> getAppointmentsSyncDateRangeForSitename(const QString& sitename,
                                                                       const QString& ticket, Error* error);
    QList<QVariantMap> getAppointmentsFromDate(const QDateTime& start, const QDateTime& end,
                                               const QString& sitename, const QString& ticket, Error* error);
    // Uploads import rows (77 cells each, in importColumnDefinitions() order) for a batch.
    void uploadAddresses(const QList<QStringList>& rows, const QVariantMap& site, qint64 batchId);
    static QStringList importColumnDefinitions();

    // ---- Records ----

    std::optional<QVariantMap> addressDataDictFromAddressData(const tns1_AddressData* address,
                                                              const QString& sitename, const QString& ticket,
                                                              Error* error);
    // A picture that fails is logged with the person's id and left out; it is not the caller's error.
    QVariantMap personDataDictFromPersonData(const tns1_PersonData& person, const QString& sitename,
                                             const QString& ticket, bool fetchPicture);

    // ---- Seams ----

    // The attributes of a task by id (for a template's "LanguageCode"). Without a lookup of its own
    // the center asks the task manager's registry.
    using TaskAttributesLookup = std::function<QVariantMap(const QString& taskId)>;
    void setTaskAttributesLookup(TaskAttributesLookup lookup);
    // A uniformly random number below `bound` (bound > 0) for the gate's penalty.
    using RandomSource = std::function<quint32(quint32 bound)>;
    void setRandomSource(RandomSource source);

    ~RuzeDerCommunicationCenter() override;
    RuzeDerCommunicationCenter(const RuzeDerCommunicationCenter&) = delete;
    RuzeDerCommunicationCenter& operator=(const RuzeDerCommunicationCenter&) = delete;

protected:
    // A center with its own monitor; installs itself as the session context. Tests make their own and
    // make it the shared one with setInstance().
    RuzeDerCommunicationCenter();
    static void setInstance(RuzeDerCommunicationCenter* center);

private:
    friend class DocumentTransfer;

    bool loginWithStoredCredentials(const QVariantMap& site, const QString& name, bool prompt, const QString& ticket);
    void handleFederatedSite(const QString& name, const QVariantMap& requirements, bool prompt);
    // Shows the browser sign-in prompt of the site on the main queue, unless one was asked for less
    // than kBeingAuthenticatedSeconds ago.
    void promptForBrowserSignIn(const QString& name, const QVariantMap& requirements);
    void adoptHelloSite(const QVariantMap& site, const QVariantList& headers, bool overHttps);
    // The Hello handshake; a passing answer is adopted, or handed out through `deferredAdoption`.
    bool helloHandshake(const QString& ticket, const QString& sitename, Error* error, HelloAnswer* deferredAdoption);
    // The steps of a command once its ticket passed the check (and the user allowed a change of
    // user): the Hello's adoption, the command's keys, the default site, the task.
    void completeURLCommand(const QUrl& url, const QVariantMap& attributes, const QString& sitename,
                            const HelloAnswer& answer, const QString& commandTicket);
    // Re-reads the stored site and sets `keys` on it (a new "Sitename" renames it); nothing when the
    // site is gone.
    void storeSiteKeys(const QString& sitename, const QVariantMap& keys);
    // The check-and-set of IsLoginInProgress before a prompt for `sitename`: true (and set) when no
    // login is in progress and the login-dialog delay has passed.
    bool beginPrompt(const QString& sitename);
    // Puts the login window of `sitename` behind the open sign-in of another site; false when none
    // is open (or it is this site's own).
    bool waitBehindOpenSignIn(const QString& sitename, const QString& password);
    // Shows the first login window that waits behind a sign-in, once none is under way (main queue).
    void followWithWaitingLoginWindow();
    QString languageCodeForTask(const QString& taskId) const;
    void postProgress(qint64 percent, const QString& taskId);
    bool download(bool isTemplate, qint64 documentId, const QString& ticket, const Binding& binding,
                  const QString& taskId, QIODevice& sink, Error* error);
    // The site's ticket when it passes the ticket check without a prompt, read again after the
    // check; a null string otherwise. `sitename` becomes the site's current name.
    QString checkedTicketForSite(QString& sitename);
    // Steps of a command once its site may be used: site, default, ticket, ticket check, task.
    void performURLCommand(const QUrl& url);
    // A command without a ticket: a login with the remembered password or the site's own ticket; a
    // site that asks for a login gets its login window.
    void performTicketlessURLCommand(const QUrl& url, const QVariantMap& attributes, const QVariantMap& site);
    // Tells the user that the command for `sitename` was not carried out because the site did not answer.
    void reportSiteUnreachable(const QString& sitename, const QString& module);
    // Tells the user that the request for `sitename` was not carried out because the site's sign-in
    // waits for them, and brings that sign-in to the front.
    void reportSignInWaiting(const QString& sitename, const QString& module);
    void startTaskForURL(const QUrl& url, const QVariantMap& attributes);
    void followTenantMove(TenantStatusService& status, const QVariantMap& site, QString& sitename);

    // A field read or written under the mutex.
    template <class T>
    T locked(const T& field) const
    {
        QMutexLocker lock(&m_mutex);
        return field;
    }
    template <class T, class V>
    void setLocked(T& field, V&& value)
    {
        QMutexLocker lock(&m_mutex);
        field = std::forward<V>(value);
    }

    mutable QMutex m_mutex;
    QString m_fileVersion;
    QString m_assemblyVersion;
    QStringList m_taskIdsToCancel;
    std::unique_ptr<Reachability> m_reachability;
    bool m_debugMode = false;
    std::shared_ptr<BasicSSLCredentialsManager> m_sslManager;
    QString m_sslManagerHost;
    bool m_hasAutenticatedSSO = false;
    bool m_isLoginInProgress = false;
    // The site of the sign-in under way; empty when none is, or when it was set without a site.
    QString m_loginInProgressSite;
    // Login windows that wait for the open sign-in to end, in the order they were asked for; each
    // with the password found for it.
    struct WaitingLoginWindow {
        QString sitename;
        QString password;
    };
    QList<WaitingLoginWindow> m_loginWindowsWaiting;
    double m_canceledLoginCounter = 0.0;
    QVariantMap m_unresolvedSSOChallenges;
    QDateTime m_delayUntil;
    QHash<QString, QDateTime> m_sitesProcessingAuthentication;
    QHash<QString, std::shared_ptr<TAMovingAverageCounter>> m_checkHelloErrorCounters;
    TenantStatusCache m_tenantStatusCache;
    SynchronizationTimersClearer m_synchronizationTimersClearer;
    // Origins of commands for unknown sites whose question is open. Main thread only.
    QSet<QString> m_originsBeingAsked;
    TaskAttributesLookup m_taskAttributesLookup;
    RandomSource m_randomSource;
    // Lives on the main thread; touched only there.
    QTimer* m_deferredLoginCheck = nullptr;
};
