/*
 * Runs the client side of the RuzeDer service for each configured site: it authenticates with
 * stored credentials to obtain tickets, checks tickets with a Hello handshake, applies site moves
 * reported in Hello headers, and refreshes or prompts for federated and single-sign-on sites. The
 * ticket check in checkHello(ticket, sitename, showLoginPanelOnFailure) runs a chain of steps. A
 * per-site error gate comes first, then helloHandshake, then an open single-sign-on challenge,
 * then a federated refresh or browser prompt or a login with stored credentials, and finally a
 * login panel posted to the main queue. Only one sign-in window may be open at a time. beginPrompt
 * claims that slot, other sites' panels queue in m_loginWindowsWaiting, and
 * setIsLoginInProgress(false) shows the next queued one. All mutable state is guarded by m_mutex,
 * while every presenter call is posted to the main queue.
 */
#include "RuzeDerCommunicationCenter.h"

#include "AlertPresenter.h"
#include "AuthenticationService.h"
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BasicSSLCredentialsManager.h"
#include "CommunicationCenterKeys.h"
#include "Clock.h"
#include "Log.h"
#include "LoginPromptPresenter.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "Orvane.h"
#include "Reachability.h"
#include "RuzeDerConfigurationManager.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "SFHFKeychainUtils.h"
#include "TAMovingAverageCounter.h"
#include "TaskHooks.h"
#include "TenantStatusService.h"
#include "UrlBuilder.h"
#include "UrlLoadingErrorTable.h"

#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcCommunication, "velmora.app.communication")

using namespace CommunicationCenterKeys;

namespace {

// Guards only sharedInstance; the center's own fields are guarded by its m_mutex.
QMutex instanceMutex;
// Created on first use by sharedCommunicationCenter, or replaced by setInstance; read and written
// only under instanceMutex.
RuzeDerCommunicationCenter* sharedInstance = nullptr;

// Beyond this a login-dialog delay is "never" (about 31 700 years); keeps the date arithmetic sane.
constexpr double kMaxLoginDelaySeconds = 1e12;

// Appended to a reported site address by adoptHelloSite to form the new service URL of a moved
// site.
const QString kHelloServicePath = QStringLiteral("Services/RodoRod2.svc");
// Appended to a non-online site's address to reach the service that is asked for authentication
// requirements.
const QString kLoginServicePath = QStringLiteral("Services/OrvaneLoginService.svc");

// `base` and `path` joined by exactly one "/".
QString joinPath(const QString& base, const QString& path)
{
    QString left = base;
    while (left.endsWith(QLatin1Char('/')))
        left.chop(1);
    return left + QLatin1Char('/') + path;
}

// The key of a site URL in the single-sign-on bookkeeping: its host.
QString challengeHost(const QString& siteURL)
{
    // An empty host tells the challenge bookkeeping to do nothing.
    if (siteURL.isEmpty())
        return QString();
    const QString text = siteURL.startsWith(QLatin1String("http")) ? siteURL : QStringLiteral("http://%1").arg(siteURL);
    const QUrl url(text);
    return url.isValid() ? url.host() : QString();
}

// Never null: callers only check size. Header positions read in this file are 0 code, 1 message, 2
// download URL, 4 reported site address and 5 reported user.
QVariantList headersOf(const RuzeDerCommunicationCenter::Response& response)
{
    return response && response->headers() ? *response->headers() : QVariantList();
}

bool hasBodyParts(const RuzeDerCommunicationCenter::Response& response)
{
    // False for a null response, a missing list or an empty list alike.
    return response && response->bodyParts() && !response->bodyParts()->isEmpty();
}

} // namespace

// ---- Creation ----

RuzeDerCommunicationCenter& RuzeDerCommunicationCenter::sharedCommunicationCenter()
{
    // Creation under the lock means concurrent first callers all get the same center.
    QMutexLocker lock(&instanceMutex);
    if (!sharedInstance)
        sharedInstance = new RuzeDerCommunicationCenter;
    return *sharedInstance;
}

void RuzeDerCommunicationCenter::setInstance(RuzeDerCommunicationCenter* center)
{
    QMutexLocker lock(&instanceMutex);
    sharedInstance = center;
    // Also makes the center the SoapSessionContext, which is served by the "Session context of the
    // binding" methods below; nullptr clears it.
    SoapSessionContext::install(center);
}

// m_delayUntil starts at the current time, so there is no back-off at start. beginPrompt refuses
// while now <= m_delayUntil, so it still refuses within the same clock instant.
RuzeDerCommunicationCenter::RuzeDerCommunicationCenter()
    : m_fileVersion(QString::fromLatin1(kVersion))
    , m_assemblyVersion(QString::fromLatin1(kVersion))
    , m_reachability(Reachability::reachabilityForInternetConnection())
    , m_delayUntil(Clock::instance().now())
{
    // The notifier keeps currentReachabilityStatus current for networkIsReachable.
    m_reachability->startNotifier();
    // Read once, so a "debug" entry created after construction is not seen until a new center is
    // built.
    m_debugMode = checkDebugMode();
    // Every constructed center installs itself, so the most recently built or set one is current.
    SoapSessionContext::install(this);
}

RuzeDerCommunicationCenter::~RuzeDerCommunicationCenter()
{
    // A center that was already replaced leaves the newer installation alone.
    if (&SoapSessionContext::current() == this)
        SoapSessionContext::install(nullptr);
    // The timer exists only if CheckAlarmsAndShowLoginIfNeeded ran on this center; otherwise this
    // deletes null.
    delete m_deferredLoginCheck;
}

// ---- Fields ----

QString RuzeDerCommunicationCenter::applicationSupportPath()
{
    return TaskHooks::current()->applicationSupportPath();
}

QString RuzeDerCommunicationCenter::fileVersion() const
{
    return locked(m_fileVersion);
}

QString RuzeDerCommunicationCenter::assemblyVersion() const
{
    return locked(m_assemblyVersion);
}

bool RuzeDerCommunicationCenter::checkDebugMode()
{
    // Debug mode means a file or directory named "debug" exists directly in the application
    // support path.
    return QFileInfo::exists(QStringLiteral("%1/debug").arg(applicationSupportPath()));
}

bool RuzeDerCommunicationCenter::debugMode() const
{
    return locked(m_debugMode);
}

Reachability& RuzeDerCommunicationCenter::reachability()
{
    return *m_reachability;
}

bool RuzeDerCommunicationCenter::networkIsReachable() const
{
    // Any status other than NotReachable counts as reachable.
    return m_reachability->currentReachabilityStatus() != Reachability::NotReachable;
}

std::shared_ptr<BasicSSLCredentialsManager> RuzeDerCommunicationCenter::sslManager() const
{
    return locked(m_sslManager);
}

QString RuzeDerCommunicationCenter::sslManagerHost() const
{
    return locked(m_sslManagerHost);
}

bool RuzeDerCommunicationCenter::hasAutenticatedSSO() const
{
    return locked(m_hasAutenticatedSSO);
}

void RuzeDerCommunicationCenter::setHasAutenticatedSSO(bool authenticated)
{
    setLocked(m_hasAutenticatedSSO, authenticated);
}

bool RuzeDerCommunicationCenter::IsLoginInProgress() const
{
    return locked(m_isLoginInProgress);
}

bool RuzeDerCommunicationCenter::isLoginInProgressForSite(const QString& sitename) const
{
    // Covers the open sign-in and the queue under one lock, so a window moving from queue to open
    // is never missed.
    QMutexLocker lock(&m_mutex);
    // An open sign-in with an empty site name comes from setIsLoginInProgress(true) and holds
    // every site. With A open and B queued, this is true for A and B and false for C, whose ticket
    // is still checked.
    if (m_isLoginInProgress && (m_loginInProgressSite.isEmpty() || m_loginInProgressSite == sitename))
        return true;
    return std::any_of(m_loginWindowsWaiting.cbegin(), m_loginWindowsWaiting.cend(),
                       [&](const WaitingLoginWindow& waiting) { return waiting.sitename == sitename; });
}

void RuzeDerCommunicationCenter::setIsLoginInProgress(bool inProgress)
{
    // The follow-up is decided under the lock but posted after it is released, because
    // followWithWaitingLoginWindow takes m_mutex itself.
    bool follow = false;
    {
        QMutexLocker lock(&m_mutex);
        m_isLoginInProgress = inProgress;
        // The site is always cleared, so a later setIsLoginInProgress(true) claims the slot for
        // all sites.
        m_loginInProgressSite.clear();
        follow = !inProgress && !m_loginWindowsWaiting.isEmpty();
    }
    if (follow)
        MainQueue::post([this] { followWithWaitingLoginWindow(); });
}

void RuzeDerCommunicationCenter::setLoginWindowOpenForSite(const QString& sitename)
{
    // An empty name would mark nothing and is ignored.
    if (sitename.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_isLoginInProgress = true;
    m_loginInProgressSite = sitename;
    // The now-open site leaves the queue so followWithWaitingLoginWindow does not show it a second
    // time.
    m_loginWindowsWaiting.removeIf([&](const WaitingLoginWindow& waiting) { return waiting.sitename == sitename; });
}

QString RuzeDerCommunicationCenter::signInOpenBefore(const QString& sitename) const
{
    QMutexLocker lock(&m_mutex);
    // Empty when nothing is open or the open sign-in is this site; otherwise the open site's name,
    // but only if this site is queued behind it.
    if (!m_isLoginInProgress || m_loginInProgressSite == sitename)
        return QString();
    for (const WaitingLoginWindow& waiting : m_loginWindowsWaiting) {
        if (waiting.sitename == sitename)
            return m_loginInProgressSite;
    }
    return QString();
}

bool RuzeDerCommunicationCenter::waitBehindOpenSignIn(const QString& sitename, const QString& password)
{
    QMutexLocker lock(&m_mutex);
    // False leaves the caller to handle the site itself. This happens when nothing is open, when
    // the open sign-in holds all sites (empty name), or when it is this very site.
    if (!m_isLoginInProgress || m_loginInProgressSite.isEmpty() || m_loginInProgressSite == sitename)
        return false;
    for (WaitingLoginWindow& waiting : m_loginWindowsWaiting) {
        // A site queues once: a repeat request keeps its place and only replaces the password the
        // panel will be prefilled with.
        if (waiting.sitename == sitename) {
            waiting.password = password;
            return true;
        }
    }
    m_loginWindowsWaiting.append({ sitename, password });
    qCInfo(lcCommunication).noquote() << "The login window of" << sitename << "waits for the sign-in of"
                                      << m_loginInProgressSite << "to end";
    return true;
}

void RuzeDerCommunicationCenter::followWithWaitingLoginWindow()
{
    // Loops so that a queued site which vanished, or that has no presenter, is dropped and the
    // next one is tried.
    for (;;) {
        WaitingLoginWindow next;
        {
            QMutexLocker lock(&m_mutex);
            if (m_isLoginInProgress || m_loginWindowsWaiting.isEmpty())
                return;
            // Copied under the lock; the configuration and presenter lookups below run without it.
            next = m_loginWindowsWaiting.first();
        }
        const QVariantMap site = configuration().siteWithName(next.sitename);
        const std::shared_ptr<LoginPromptPresenter> presenter = LoginPromptPresenter::instance();
        {
            QMutexLocker lock(&m_mutex);
            // Another sign-in began meanwhile: this window goes on waiting for it.
            if (m_isLoginInProgress)
                return;
            // Removes every queued entry of this name, not just the front one.
            m_loginWindowsWaiting.removeIf([&](const WaitingLoginWindow& waiting) { return waiting.sitename == next.sitename; });
            // The slot is claimed only when a window will really be shown, so the skipped cases
            // leave it free for the next loop turn.
            if (!site.isEmpty() && presenter) {
                m_isLoginInProgress = true;
                m_loginInProgressSite = next.sitename;
            }
        }
        if (site.isEmpty()) {
            qCInfo(lcCommunication).noquote() << "No login window for" << next.sitename << "any more: the site is gone";
            continue;
        }
        if (!presenter) {
            qCWarning(lcCommunication).noquote() << "No window to ask for the login of" << next.sitename;
            continue;
        }
        // The user said nothing about this site yet: the back-off of the window before does not hold it.
        qCInfo(lcCommunication).noquote() << "Showing the login window of" << next.sitename
                                          << "that waited for another sign-in to end";
        // Called after the lock is released, on the main queue where setIsLoginInProgress posted
        // this method.
        presenter->showLoginPanelForSite(site, next.password);
        return;
    }
}

void RuzeDerCommunicationCenter::bringWaitingSignInToFront()
{
    // Posted because the presenter is called on the main thread only.
    MainQueue::post([] {
        if (const auto presenter = LoginPromptPresenter::instance())
            presenter->bringSignInToFront();
    });
}

double RuzeDerCommunicationCenter::CanceledLoginCounter() const
{
    return locked(m_canceledLoginCounter);
}

void RuzeDerCommunicationCenter::setCanceledLoginCounter(double counter)
{
    // The counter is the exponent of SetDelayLoginDialog, so setting it changes the length of the
    // next back-off.
    setLocked(m_canceledLoginCounter, counter);
}

QDateTime RuzeDerCommunicationCenter::DelayUntil() const
{
    return locked(m_delayUntil);
}

void RuzeDerCommunicationCenter::setDelayUntil(const QDateTime& until)
{
    setLocked(m_delayUntil, until);
}

QVariantMap RuzeDerCommunicationCenter::unresolvedSSOChallenges() const
{
    return locked(m_unresolvedSSOChallenges);
}

void RuzeDerCommunicationCenter::setUnresolvedSSOChallenges(const QVariantMap& challenges)
{
    // Replaces the whole map; its keys must be hosts as challengeHost makes them, or the per-site
    // lookups miss them.
    setLocked(m_unresolvedSSOChallenges, challenges);
}

QHash<QString, QDateTime> RuzeDerCommunicationCenter::sitesProcessingAuthentication() const
{
    // Site name to the time its browser sign-in was last asked for; read by
    // siteIsBeingAuthenticated.
    return locked(m_sitesProcessingAuthentication);
}

void RuzeDerCommunicationCenter::setSitesProcessingAuthentication(const QHash<QString, QDateTime>& sites)
{
    setLocked(m_sitesProcessingAuthentication, sites);
}

QHash<QString, std::shared_ptr<TAMovingAverageCounter>> RuzeDerCommunicationCenter::checkHelloErrorCounters() const
{
    // A copy of the hash, but the counters are shared pointers, so changes made through them reach
    // the gate.
    return locked(m_checkHelloErrorCounters);
}

QHash<QString, std::shared_ptr<TenantStatusService>> RuzeDerCommunicationCenter::tenantStatusCollection() const
{
    return m_tenantStatusCache.statuses();
}

void RuzeDerCommunicationCenter::setTenantStatusCollection(
    const QHash<QString, std::shared_ptr<TenantStatusService>>& collection)
{
    m_tenantStatusCache.setStatuses(collection);
}

// ---- Cancel registry ----

void RuzeDerCommunicationCenter::registerTaskIdForCanceling(const QString& taskId)
{
    QMutexLocker lock(&m_mutex);
    // Empty ids and duplicates are ignored, so one unregister call always clears an id.
    if (!taskId.isEmpty() && !m_taskIdsToCancel.contains(taskId))
        m_taskIdsToCancel.append(taskId);
}

void RuzeDerCommunicationCenter::unregisterTaskIdForCanceling(const QString& taskId)
{
    QMutexLocker lock(&m_mutex);
    m_taskIdsToCancel.removeAll(taskId);
}

bool RuzeDerCommunicationCenter::continueWithTaskID(const QString& taskId) const
{
    // A task without an id can never be cancelled.
    if (taskId.isEmpty())
        return true;
    QMutexLocker lock(&m_mutex);
    return !m_taskIdsToCancel.contains(taskId);
}

QStringList RuzeDerCommunicationCenter::taskIdsToCancel() const
{
    return locked(m_taskIdsToCancel);
}

// ---- Authenticate and reply checks ----

std::shared_ptr<tns1_Authenticate> RuzeDerCommunicationCenter::createAuthenticationObjectWithUsername(
    const QString& username, const QString& password)
{
    auto request = std::make_shared<tns1_Authenticate>();
    request->setUserName(username);
    request->setPassword(password);
    return request;
}

RuzeDerCommunicationCenter::Binding RuzeDerCommunicationCenter::getRuzeDerBindingForSite(const QString& sitename)
{
    // The binding is built from the stored site record; an unknown name yields an empty record and
    // so no binding.
    const QVariantMap site = configuration().siteWithName(sitename);
    QString name = sitename;
    // Called with its result and changed name ignored, so a tenant delay does not stop building
    // the binding.
    std::ignore = shouldDelayForOnlineStatus(site, name);
    const QString serviceURL = site.value(kServiceURL).toString();
    if (serviceURL.isEmpty())
        return nullptr;
    return RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(serviceURL);
}

QString RuzeDerCommunicationCenter::ticketForAuthenticateWithUsername(const QString& username, const QString& password,
                                                                     const QString& sitename)
{
    const Binding binding = getRuzeDerBindingForSite(sitename);
    // Only null strings stop the attempt; empty username or password are still sent to the server.
    if (username.isNull() || password.isNull() || !binding)
        return QString();
    VLOG(lcCommunication).noquote() << QStringLiteral("Attempting to log on with username: %1 pw length: %2")
                                           .arg(username).arg(password.size());
    const Response response = binding->AuthenticateUsingParameters(createAuthenticationObjectWithUsername(username, password));
    // Failures are reported to the user here (an alert, or a deferred one for an unanswered
    // challenge); the caller only sees an empty ticket.
    if (response->error())
        tellAuthenticateFailure(response->error());
    return tryGetTicketFromResponse(response);
}

QString RuzeDerCommunicationCenter::ticketForAuthenticateWithUsername(const QString& username, const QString& password,
                                                                     const QString& sitename, Error* error)
{
    const Binding binding = getRuzeDerBindingForSite(sitename);
    if (username.isNull() || password.isNull() || !binding)
        return QString();
    VLOG(lcCommunication).noquote() << QStringLiteral("Attempting to log on(2) with username: %1 pw length: %2")
                                           .arg(username).arg(password.size());
    const Response response = binding->AuthenticateUsingParameters(createAuthenticationObjectWithUsername(username, password));
    // This variant hands the error to the caller instead of alerting.
    setError(error, response->error());
    return tryGetTicketFromResponse(response);
}

QString RuzeDerCommunicationCenter::tryGetTicketFromResponse(const Response& response)
{
    const QVariantList headers = headersOf(response);
    // A ticket needs header 0 equal to OK and at least one body part; any other reply gives an
    // empty string.
    if (headers.isEmpty() || headers.first().toInt() != tns1_RodoRod2ResponseCode_OK || !hasBodyParts(response))
        return QString();
    const auto* message = std::get_if<std::shared_ptr<RuzeDerMessage>>(&response->bodyParts()->first());
    // The first body part must hold a message that is an AuthenticateResponse; otherwise, or
    // without a Ticket value, the result is empty.
    const auto reply = message ? std::dynamic_pointer_cast<tns1_AuthenticateResponse>(*message) : nullptr;
    return reply ? reply->Ticket().value_or(QString()) : QString();
}

bool RuzeDerCommunicationCenter::isValidResponseNum(const Response& response)
{
    const QVariantList headers = headersOf(response);
    if (headers.isEmpty())
        return false;
    const int code = headers.first().toInt();
    // Non-OK codes are logged with header 0 and header 1 before being sorted below.
    if (code != tns1_RodoRod2ResponseCode_OK) {
        VLOG(lcCommunication).noquote() << QStringLiteral("Response code: %1 response message: %2")
                                               .arg(headers.value(0).toString(), headers.value(1).toString());
    } else {
        VLOG(lcCommunication) << "Response tns1_RodoRod2ResponseCode_OK";
        return true;
    }
    // With three or more headers, header 2 is the download URL of a new version.
    // NewVersionAvailable still counts as valid, so work goes on with the current version, while
    // NewVersionRequired gives false. Any other code gives false.
    if (headers.size() >= 3
        && (code == tns1_RodoRod2ResponseCode_NewVersionRequired || code == tns1_RodoRod2ResponseCode_NewVersionAvailable)) {
        const QVariant url = headers.at(2);
        qCInfo(lcCommunication).noquote() << QStringLiteral("!!! DOWNLOAD URL OF NEW VERSION: < %1 >").arg(Log::redactUrl(url.toString()));
        if (!url.isNull() && !url.toString().isEmpty()) {
            // Posted only when the URL is non-empty; the sender is this center as an integer, and
            // the user info carries the code, the message and the URL.
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kNewVersionNotification),
                                                     QVariant::fromValue(quintptr(this)),
                                                     { { QStringLiteral("Type"), code },
                                                       { QStringLiteral("Message"), headers.at(1) },
                                                       { QStringLiteral("Url"), url } });
        }
        return code == tns1_RodoRod2ResponseCode_NewVersionAvailable;
    }
    return false;
}

bool RuzeDerCommunicationCenter::checkErrorConditionForResponse(const Response& response, Error* error)
{
    // False means usable: body parts present and no fault. Otherwise error is set to SOAP-layer
    // code 404 and true is returned.
    if (hasBodyParts(response) && !response->fault())
        return false;
    setError(error, Error(QString::fromLatin1(kSOAPLayerErrorDomain), 404,
                          QStringLiteral("The server's reply held no result")));
    return true;
}

bool RuzeDerCommunicationCenter::isTransportFailure(const Error& error)
{
    // No error means no transport failure.
    if (!error)
        return false;
    // 401, or a challenge nobody could answer: the server answered, with a refusal.
    const bool refused = (error.domain == QLatin1String("BasicHttpBinding_RuzeDer5BindingResponseHTTP") && error.code == 401)
        || isUnansweredChallenge(error);
    return !refused;
}

bool RuzeDerCommunicationCenter::isUnansweredChallenge(const Error& error)
{
    // The URL-loading "user cancelled authentication" code is what a credential challenge that
    // nobody answered ends in.
    return error.domain == QLatin1String(UrlLoadingErrorTable::kDomain)
        && error.code == UrlLoadingErrorTable::UserCancelledAuthentication;
}

void RuzeDerCommunicationCenter::tellAuthenticateFailure(const Error& error)
{
    // Ordinary failures alert at once, on the calling thread.
    if (!isUnansweredChallenge(error)) {
        AlertPresenter::instance().showAlert(error.message);
        return;
    }
    // Posted after the call's request for the single-sign-on window: it runs once that request has.
    MainQueue::post([error] {
        // No alert while the single-sign-on window is showing, since it asks for the same
        // credentials.
        const auto presenter = LoginPromptPresenter::instance();
        if (presenter && presenter->isDisplayingSSOLogin()) {
            qCInfo(lcCommunication).noquote() << "No alert, the single-sign-on window asks for the credentials:"
                                              << error.message;
            return;
        }
        AlertPresenter::instance().showAlert(error.message);
    });
}

// ---- Hello ----

bool RuzeDerCommunicationCenter::checkHello(const QString& ticket, const QString& sitename, Error* error)
{
    // Without a deferral record, a site move reported by the server is applied at once.
    return helloHandshake(ticket, sitename, error, nullptr);
}

bool RuzeDerCommunicationCenter::helloHandshake(const QString& ticket, const QString& sitename, Error* error,
                                                HelloAnswer* deferredAdoption)
{
    // True means the ticket passed or the transport failed, which gives no verdict. Every other
    // early exit gives false. Each gate evaluation may add penalty events and changes the
    // consecutive-error count, so each call through here counts.
    if (!evaluateCheckHelloErrorCounterForSite(sitename, kGateWindowSeconds, kGateThreshold))
        return false;
    if (sitename.isEmpty())
        return false;
    const QVariantMap site = configuration().siteWithName(sitename);
    QString name = sitename;
    // Asked before the ticket: a tenant that is to be left alone is neither greeted nor signed in to.
    if (shouldDelayForOnlineStatus(site, name)) {
        if (!configuration().siteWithName(name).isEmpty())
            setError(error, Error(QString::fromLatin1(kTenantDelayErrorDomain), 1,
                                  QStringLiteral("The tenant of %1 asks to wait").arg(name)));
        return false;
    }
    if (ticket.isEmpty())
        return false;
    VLOG(lcCommunication).noquote() << QStringLiteral("checkHello for site: %1 with ticket: %2")
                                           .arg(sitename, Log::redact(ticket));
    const QString serviceURL = site.value(kServiceURL).toString();
    if (serviceURL.isEmpty())
        return false;
    const Binding binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(serviceURL);
    if (!binding)
        return false;
    // Hello sends a fresh request, both version strings and the ticket.
    const Response response = binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), assemblyVersion(),
                                                            fileVersion(), ticket);
    if (const Error& failure = response->error()) {
        // A server that refuses us at the HTTP level has answered: the ticket does not get through.
        if (!isTransportFailure(failure))
            return false;
        // Transport trouble is no verdict on the ticket.
        setError(error, failure);
        // Marked so a deferring caller knows the answer came from a transport failure, not from
        // the server.
        if (deferredAdoption)
            deferredAdoption->transportFailure = true;
        return true;
    }
    if (!isValidResponseNum(response))
        return false;
    // Compared case-insensitively; adoptHelloSite uses it to decide whether a move to another host
    // can be believed.
    const bool overHttps = binding->address().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // The deferring caller must pass this record to adoptHello later, or the reported move and
    // user are never stored.
    if (deferredAdoption) {
        deferredAdoption->answered = true;
        deferredAdoption->site = site;
        deferredAdoption->headers = headersOf(response);
        deferredAdoption->overHttps = overHttps;
        return true;
    }
    adoptHelloSite(site, headersOf(response), overHttps);
    return true;
}

void RuzeDerCommunicationCenter::adoptHello(const HelloAnswer& answer)
{
    // A record filled only by a transport failure is not answered and changes nothing.
    if (answer.answered)
        adoptHelloSite(answer.site, answer.headers, answer.overHttps);
}

QVariantMap RuzeDerCommunicationCenter::currentSite(const QString& sitename) const
{
    RuzeDerConfigurationManager& store = configuration();
    // The name is first resolved through currentSitename, so a stale name can still reach the
    // current record.
    return store.siteWithName(store.currentSitename(sitename));
}

void RuzeDerCommunicationCenter::adoptHelloSite(const QVariantMap& site, const QVariantList& headers, bool overHttps)
{
    // Fewer than six headers carry no site address or user, so nothing is stored.
    if (headers.size() < 6)
        return;
    const QString oldName = site.value(kSitename).toString();
    QVariantMap keys;

    const QString reported = headers.at(4).toString();
    if (!reported.isEmpty()) {
        const QUrl url(reported);
        const QUrl current(site.value(kServiceURL).toString());
        const QString scheme = url.scheme().toLower();
        const QString newName = RuzeDerConfigurationManager::siteNameForURL(url);
        // Rejected addresses: invalid, not http or https, without a host, or giving no site name.
        // These only log a warning.
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()
            || newName.isEmpty()) {
            qCWarning(lcCommunication).noquote() << "Ignoring the unusable site address reported by" << oldName;
        } else if (newName != oldName) {
            const bool sameHost = url.host().compare(current.host(), Qt::CaseInsensitive) == 0;
            const bool downgrade = current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                && scheme == QLatin1String("http");
            if (downgrade || (!sameHost && !overHttps)) {
                qCWarning(lcCommunication).noquote()
                    << "Not moving" << oldName << "to" << newName
                    << (downgrade ? "(it would leave https)" : "(the move was not reported over https)");
            } else {
                keys.insert(kSitename, newName);
                // The new service URL is the reported address plus the Hello service path.
                keys.insert(kServiceURL, joinPath(reported, kHelloServicePath));
            }
        }
    }
    // An empty reported name is no reason to forget the stored one.
    const QString reportedUser = headers.at(5).toString();
    if (!reportedUser.isEmpty() && reportedUser != site.value(kUsername).toString())
        keys.insert(kUsername, reportedUser);
    if (!keys.isEmpty())
        storeSiteKeys(oldName, keys);
}

void RuzeDerCommunicationCenter::storeSiteKeys(const QString& sitename, const QVariantMap& keys)
{
    RuzeDerConfigurationManager& store = configuration();
    QVariantMap site = store.siteWithName(sitename);
    // The site may have been removed while the call was running; its keys are dropped.
    if (site.isEmpty()) {
        VLOG(lcCommunication).noquote() << "Not storing" << keys.keys() << "for" << sitename << "which is gone";
        return;
    }
    const QString newName = keys.value(kSitename, sitename).toString();
    if (newName == sitename) {
        // Without a rename, only the given keys are updated in place.
        store.updateSiteKeys(sitename, keys);
        return;
    }
    for (auto it = keys.begin(); it != keys.end(); ++it)
        site.insert(it.key(), it.value());
    // A rename is given the full merged record under the old name, so the store can move it as a
    // whole.
    if (store.updateSitename(site, sitename))
        return;
    // The rename was refused: the record keeps its name and address, and takes the other keys.
    QVariantMap rest = keys;
    rest.remove(kSitename);
    rest.remove(kServiceURL);
    if (!rest.isEmpty())
        store.updateSiteKeys(sitename, rest);
}

// ---- The ticket check ----

bool RuzeDerCommunicationCenter::checkHello(const QString& ticket, const QString& sitename, bool showLoginPanelOnFailure)
{
    // Applies any reported site move at once.
    return checkHello(ticket, sitename, showLoginPanelOnFailure, nullptr);
}

bool RuzeDerCommunicationCenter::checkHello(const QString& ticket, const QString& sitename, bool showLoginPanelOnFailure,
                                            HelloAnswer* deferredAdoption)
{
    // Only the site whose sign-in waits for the user waits with it; the other sites' tickets are
    // checked as ever.
    if (!networkIsReachable() || isLoginInProgressForSite(sitename)
        || !evaluateCheckHelloErrorCounterForSite(sitename, kGateWindowSeconds, kGateThreshold))
        return false;

    // Gets its own error so the tenant-delay domain can be told apart from other failures.
    Error helloError;
    const bool passed = helloHandshake(ticket, sitename, &helloError, deferredAdoption);
    if (!passed && helloError.domain == QLatin1String(kTenantDelayErrorDomain)) {
        // Nothing failed: while the delay lasts there is no refresh grant and no prompt.
        qCInfo(lcCommunication).noquote() << "Ticket check of" << sitename << "held back while its tenant asks to wait";
        return false;
    }

    // Checked even after a passing Hello: an open challenge for the site's host always yields
    // false. The notification is posted on the main queue, unless the single-sign-on window is
    // already showing.
    if (unresolvedSSOChallegeForSite(sitename)) {
        const QUrl url(sitename);
        const quintptr self = quintptr(this);
        MainQueue::post([this, url, self] {
            if (isDisplayingSSOLogin())
                return;
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kSSOChallengeNotification),
                                                     QVariant::fromValue(self), { { QStringLiteral("url"), url } });
        });
        return false;
    }
    if (passed)
        return true;

    const QVariantMap site = configuration().siteWithName(sitename);
    const QString name = site.value(kSitename).toString();
    // An empty name means the site is gone; this goes straight to the error counter.
    if (!name.isEmpty()) {
        QVariantMap requirements = getAuthenticationRequirements(name);
        // The site name is added only to a non-empty record, so "no requirements" stays empty.
        if (!requirements.isEmpty())
            requirements.insert(QStringLiteral("sitename"), name);
        if (requirements.value(QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey)).toBool()) {
            // The federated path returns false even when it starts a refresh; the refreshed ticket
            // is only stored later, by its callback.
            handleFederatedSite(name, requirements, showLoginPanelOnFailure);
        } else if (loginWithStoredCredentials(site, name, showLoginPanelOnFailure, ticket)) {
            // A ticket from stored credentials ends the check as a pass, without counting an
            // error.
            return true;
        }
    }
    // Each failing path that reaches here feeds the gate that the next check evaluates.
    incrementCheckHelloErrorCounterForSite(sitename);
    return false;
}

bool RuzeDerCommunicationCenter::beginPrompt(const QString& sitename)
{
    // The clock is read before locking. The back-off end itself still refuses, because the test is
    // inclusive.
    const QDateTime now = Clock::instance().now();
    QMutexLocker lock(&m_mutex);
    // Refused when any sign-in is open; on success the slot is claimed for this site, so later
    // prompts queue behind it or are dropped.
    if (m_isLoginInProgress || now <= m_delayUntil)
        return false;
    m_isLoginInProgress = true;
    m_loginInProgressSite = sitename;
    return true;
}

void RuzeDerCommunicationCenter::handleFederatedSite(const QString& name, const QVariantMap& requirements, bool prompt)
{
    // The site is marked federated in the store before any refresh or prompt.
    storeSiteKeys(name, { { QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey), true } });

    bool refresh = false;
    // A refresh claims the login slot only when nothing is open. With a stored authorization but
    // an occupied slot, the code falls through to the browser prompt.
    if (AuthenticationService::HasStoredAuthStateWithSiteName(name)) {
        QMutexLocker lock(&m_mutex);
        if (!m_isLoginInProgress) {
            m_isLoginInProgress = true;
            m_loginInProgressSite = name;
            refresh = true;
        }
    }
    if (refresh) {
        AuthenticationService::UpdateAuthStateWithSiteName(name, [this, name, requirements, prompt](const QString& ticket,
                                                                                                  const Error& error) {
            // Releasing the slot may also show a login panel that queued while the refresh ran.
            setIsLoginInProgress(false);
            if (error) {
                qCWarning(lcCommunication).noquote() << QStringLiteral("Error fetching fresh tokens: %1").arg(error.message);
                // The server refused the ticket and the stored authorization cannot renew it: only a
                // sign-in in the browser helps.
                if (prompt)
                    promptForBrowserSignIn(name, requirements);
                return;
            }
            // A fresh ticket is stored under the site's name; nothing is shown.
            storeSiteKeys(name, { { kTicket, ticket } });
        });
        return;
    }
    if (prompt)
        promptForBrowserSignIn(name, requirements);
}

void RuzeDerCommunicationCenter::promptForBrowserSignIn(const QString& name, const QVariantMap& requirements)
{
    // Asks at most once per site per kBeingAuthenticatedSeconds; the time is stamped before
    // posting, so repeated checks in between are dropped.
    if (siteIsBeingAuthenticated(name)) {
        qCInfo(lcCommunication).noquote()
            << "Not asking again for the browser sign-in of" << name << "yet: it was asked for less than"
            << kBeingAuthenticatedSeconds << "s ago (Log In in the menu asks at once)";
        return;
    }
    setSiteIsBeingAuthenticated(name);
    MainQueue::post([this, name, requirements] {
        const QVariantMap site = configuration().siteWithName(name);
        // The site may be gone by the time this runs, or another sign-in may hold the slot. The
        // browser prompt is not queued, so a deferred login check takes over instead.
        if (site.isEmpty() || !beginPrompt(name)) {
            CheckAlarmsAndShowLoginIfNeeded();
            return;
        }
        if (const auto presenter = LoginPromptPresenter::instance())
            presenter->showAskForAuthenticationInBrowserForSite(site, requirements);
        else
            qCWarning(lcCommunication).noquote() << "No window to ask for the browser sign-in of" << name;
    });
}

void RuzeDerCommunicationCenter::signInOnUserRequest(const QString& ticket, const QString& sitename)
{
    // The user asks now: what holds background prompts back does not apply.
    resetSitesBeingAuthenticated();
    setIsLoginInProgress(false);
    if (!networkIsReachable()) {
        showAlert(qtTrId("NO_INTERNET_ACCESS_ERROR"));
        return;
    }
    QString name = sitename;
    // name may be rewritten to the site the tenant status belongs to; if that is gone, nothing is
    // shown.
    if (shouldDelayForOnlineStatus(configuration().siteWithName(sitename), name)) {
        if (configuration().siteWithName(name).isEmpty())
            return;
        const std::shared_ptr<TenantStatusService> status = getAndUpdateSiteAction(name);
        // The "until" time is shown in local short format, and is empty when no tenant status is
        // known.
        const QString until = status ? QLocale().toString(status->ValidUntil().toLocalTime(), QLocale::ShortFormat) : QString();
        qCInfo(lcCommunication).noquote() << "No sign-in to" << name << "while its tenant asks to wait";
        showAlert(qtTrId("TENANT_DELAY_MESSAGE").arg(name, until));
        return;
    }
    // Runs the full ticket check with prompting, so a failed check opens a login panel or browser
    // sign-in.
    checkHello(ticket, name, true);
}

bool RuzeDerCommunicationCenter::loginWithStoredCredentials(const QVariantMap& site, const QString& name, bool prompt,
                                                            const QString& ticket)
{
    // The site's own credentials come first; the keychain entry is keyed by user and site name.
    bool autoLogin = site.value(kAutoLogin).toBool();
    QString user = site.value(kUsername).toString();
    QString password = SFHFKeychainUtils::getPasswordForUsername(user, name);
    // Without auto-login on the site, a domain record for the site's domain replaces both the
    // auto-login flag and the user.
    if (!autoLogin) {
        RuzeDerConfigurationManager& store = configuration();
        const QString host = store.domainForSiteName(name);
        const QVariantMap domain = host.isEmpty() ? QVariantMap() : store.domainDictWithName(host);
        if (!domain.isEmpty()) {
            autoLogin = domain.value(kAutoLogin).toBool();
            user = domain.value(kUsername).toString();
            if (!user.isEmpty()) {
                // Domain passwords are keyed by the domain host, not the site name.
                password = SFHFKeychainUtils::getPasswordForUsername(user, host);
                VLOG(lcCommunication).noquote()
                    << QStringLiteral("Found no user for site trying domain: %1").arg(Log::redact(ticket));
            } else {
                // A domain record without a user leaves no password for the panel to prefill.
                password.clear();
            }
        }
    }

    bool success = false;
    // Authenticates only when auto-login is on and a user is known; otherwise only the panel below
    // can help.
    if (autoLogin && !user.isEmpty()) {
        const QString newTicket = ticketForAuthenticateWithUsername(user, password, name);
        VLOG(lcCommunication).noquote() << QStringLiteral("Attempted login with username: %1 passwordlength: %2")
                                               .arg(user).arg(password.size());
        VLOG(lcCommunication).noquote() << QStringLiteral("Got new Ticket: %1").arg(Log::redact(newTicket));
        if (!newTicket.isEmpty()) {
            // Stored through storeSiteKeys, so a site removed meanwhile is not recreated.
            storeSiteKeys(name, { { kTicket, newTicket } });
            success = true;
        }
    }

    // The result is returned at once. The panel follows later on the main queue and is prefilled
    // with the password found above, even after a failed attempt.
    MainQueue::post([this, name, password, success, prompt] {
        const QVariantMap current = configuration().siteWithName(name);
        if (success || !prompt || current.isEmpty()) {
            CheckAlarmsAndShowLoginIfNeeded();
            return;
        }
        if (!beginPrompt(name)) {
            // Another site's login window is open: this one follows when it closes.
            if (!waitBehindOpenSignIn(name, password))
                CheckAlarmsAndShowLoginIfNeeded();
            return;
        }
        if (const auto presenter = LoginPromptPresenter::instance())
            presenter->showLoginPanelForSite(current, password);
        else
            qCWarning(lcCommunication).noquote() << "No window to ask for the login of" << name;
    });
    return success;
}

QVariantMap RuzeDerCommunicationCenter::getAuthenticationRequirements(const QString& siteURL)
{
    // An empty address has no requirements; checkHello then tries stored credentials.
    if (siteURL.isEmpty())
        return QVariantMap();
    // Online sites sign in at the hosted service's issuer; their address tells which one.
    if (UrlBuilder::GetIsOnlineUrlFromUrl(siteURL)) {
        return QVariantMap {
            { QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey), true },
            { QString::fromLatin1(TAOrvaneLoginURLKey), UrlBuilder::GetOnlineLoginUrlForSiteUrl(siteURL) },
            { QString::fromLatin1(TAOrvaneCutomerContextKey), UrlBuilder::GetContextIdentifierFromUrl(siteURL) },
        };
    }
    // Other sites are asked at their address plus the login service path.
    return Orvane::sharedInstance().getAuthenticationRequirements(joinPath(siteURL, kLoginServicePath));
}

// ---- Single sign-on ----

QString RuzeDerCommunicationCenter::loginWithSSOUsername(const QString& username, const QString& password,
                                                         const QString& sitename, Error* error)
{
    VLOG(lcCommunication).noquote() << QStringLiteral("SSO login for user: %1 to site: %2").arg(username, sitename);
    const Binding binding = getRuzeDerBindingForSite(sitename);
    // Without a service address there is nothing to call; this is reported as SOAP-layer 404.
    if (!binding) {
        setError(error, Error(QString::fromLatin1(kSOAPLayerErrorDomain), 404,
                              QStringLiteral("The site %1 has no service address").arg(sitename)));
        return QString();
    }
    auto request = std::make_shared<tns1_Authenticate>();
    // Credentials are set only when both are non-empty; otherwise the request goes out bare.
    if (!username.isEmpty() && !password.isEmpty()) {
        request->setUserName(username);
        request->setPassword(password);
        binding->setSslManager(BasicSSLCredentialsManager::managerWithUsername(username, password));
        // The center remembers the binding's SSL manager for that host, so sslManagerForHost can
        // hand it to later bindings of the same host.
        setSslManager(binding->sslManager(), binding->address().host());
    }
    const Response response = binding->AuthenticateUsingParameters(request);
    // Any headers mean the server answered and the challenge is cleared, even when the reply holds
    // no ticket and the result is empty.
    if (!headersOf(response).isEmpty()) {
        removeUnresolvedSSOChallengeForSite(sitename);
        return tryGetTicketFromResponse(response);
    }
    // Without headers, the binding's error is copied only when the caller passed somewhere to put
    // it.
    if (error) {
        *error = response->error();
        qCWarning(lcCommunication).noquote()
            << QStringLiteral("Authenticate call for SSO challenge failed. Error: %1").arg(response->error().toString());
    }
    return QString();
}

bool RuzeDerCommunicationCenter::unresolvedSSOChallegeForSite(const QString& siteURL) const
{
    VLOG(lcCommunication).noquote() << QStringLiteral("Checking unresolved SSOChallenge for site: %1").arg(siteURL);
    const QString host = challengeHost(siteURL);
    bool unresolved = false;
    if (!host.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        unresolved = m_unresolvedSSOChallenges.contains(host);
    }
    VLOG(lcCommunication).noquote()
        << QStringLiteral("%1 is unresolved? %2").arg(siteURL, unresolved ? QStringLiteral("YES") : QStringLiteral("NO"));
    return unresolved;
}

void RuzeDerCommunicationCenter::setUnresolvedSSOChallengeForSite(const QString& siteURL)
{
    const QString host = challengeHost(siteURL);
    if (host.isEmpty())
        return;
    VLOG(lcCommunication).noquote() << QStringLiteral("Set unresolved SSO chalenge for site: %1").arg(siteURL);
    QMutexLocker lock(&m_mutex);
    // Only the presence of the key counts; the value is a marker.
    m_unresolvedSSOChallenges.insert(host, 1);
}

void RuzeDerCommunicationCenter::removeUnresolvedSSOChallengeForSite(const QString& siteURL)
{
    const QString host = challengeHost(siteURL);
    if (host.isEmpty())
        return;
    VLOG(lcCommunication).noquote() << QStringLiteral("Removing unresolved SSO chalenge for site: %1").arg(siteURL);
    QMutexLocker lock(&m_mutex);
    m_unresolvedSSOChallenges.remove(host);
}

bool RuzeDerCommunicationCenter::isDisplayingSSOLogin() const
{
    const auto presenter = LoginPromptPresenter::instance();
    // Without a registered presenter, no single-sign-on window counts as showing.
    return presenter && presenter->isDisplayingSSOLogin();
}

bool RuzeDerCommunicationCenter::siteIsBeingAuthenticated(const QString& sitename)
{
    const QDateTime now = Clock::instance().now();
    QMutexLocker lock(&m_mutex);
    const auto it = m_sitesProcessingAuthentication.constFind(sitename);
    if (it == m_sitesProcessingAuthentication.constEnd())
        return false;
    // Inclusive window: asked at t, the site is still being authenticated at t +
    // kBeingAuthenticatedSeconds. One millisecond later the entry is dropped and false is
    // returned.
    if (it->msecsTo(now) <= qint64(kBeingAuthenticatedSeconds * 1000))
        return true;
    m_sitesProcessingAuthentication.remove(sitename);
    return false;
}

void RuzeDerCommunicationCenter::setSiteIsBeingAuthenticated(const QString& sitename)
{
    const QDateTime now = Clock::instance().now();
    QMutexLocker lock(&m_mutex);
    // Overwrites any earlier time, restarting the window.
    m_sitesProcessingAuthentication.insert(sitename, now);
}

void RuzeDerCommunicationCenter::resetSitesBeingAuthenticated()
{
    QMutexLocker lock(&m_mutex);
    m_sitesProcessingAuthentication.clear();
}

void RuzeDerCommunicationCenter::showAlert(const QString& text)
{
    AlertPresenter::instance().showAlert(text);
}

// ---- Session context of the binding ----

std::optional<QVariantMap> RuzeDerCommunicationCenter::siteForServiceURL(const QString& serviceURL) const
{
    // Service URL to site name to stored record; either step coming up empty gives nullopt.
    const QString name = RuzeDerConfigurationManager::siteNameForURL(QUrl(serviceURL));
    if (name.isEmpty())
        return std::nullopt;
    const QVariantMap site = configuration().siteWithName(name);
    if (site.isEmpty())
        return std::nullopt;
    return site;
}

std::optional<QVariantMap> RuzeDerCommunicationCenter::domainDictWithName(const QString& host) const
{
    const QVariantMap domain = configuration().domainDictWithName(host);
    if (domain.isEmpty())
        return std::nullopt;
    return domain;
}

std::optional<QString> RuzeDerCommunicationCenter::domainPassword(const QString& user, const QString& host) const
{
    const QString password = SFHFKeychainUtils::getPasswordForUsername(user, host);
    // A null string becomes nullopt, while an empty, non-null password is passed on.
    if (password.isNull())
        return std::nullopt;
    return password;
}

quint64 RuzeDerCommunicationCenter::credentialsGeneration() const
{
    // Both counters only grow, so their sum changes whenever either does.
    return SFHFKeychainUtils::changeCount() + configuration().domainChangeCount();
}

std::shared_ptr<BasicSSLCredentialsManager> RuzeDerCommunicationCenter::sslManagerForHost(const QString& host) const
{
    QMutexLocker lock(&m_mutex);
    // The manager is handed out only for the host it was set for, compared case-insensitively. An
    // empty host or no manager gives null.
    if (!m_sslManager || host.isEmpty() || host.compare(m_sslManagerHost, Qt::CaseInsensitive) != 0)
        return nullptr;
    return m_sslManager;
}

void RuzeDerCommunicationCenter::setSslManager(std::shared_ptr<BasicSSLCredentialsManager> manager, const QString& host)
{
    QMutexLocker lock(&m_mutex);
    m_sslManager = std::move(manager);
    // Clearing the manager also clears its host.
    m_sslManagerHost = m_sslManager ? host : QString();
}

// ---- Login gate, error counters, back-off ----

std::shared_ptr<TAMovingAverageCounter> RuzeDerCommunicationCenter::checkHelloErrorCounterForSite(const QString& sitename)
{
    QMutexLocker lock(&m_mutex);
    // operator[] inserts an empty slot for a new site, which is filled at once, so every site gets
    // its own counter.
    std::shared_ptr<TAMovingAverageCounter>& counter = m_checkHelloErrorCounters[sitename];
    if (!counter)
        counter = std::make_shared<TAMovingAverageCounter>();
    return counter;
}

bool RuzeDerCommunicationCenter::evaluateCheckHelloErrorCounterForSite(const QString& sitename, qint64 lastSecs,
                                                                       qint64 threshold)
{
    const std::shared_ptr<TAMovingAverageCounter> counter = checkHelloErrorCounterForSite(sitename);
    // The consecutive count is how many evaluations in a row refused this site.
    const qint64 consecutive = counter->consecutiveErrors();
    if (consecutive >= 1) {
        // A random penalty of 0 up to (3c - 1) * c events, in 64 bits.
        const qint64 bound = qMin<qint64>(3 * consecutive, std::numeric_limits<quint32>::max());
        RandomSource random;
        {
            QMutexLocker lock(&m_mutex);
            // Copied under the lock and called outside it, so an injected source cannot deadlock
            // on m_mutex.
            random = m_randomSource;
        }
        const quint32 draw = random ? random(quint32(bound)) : QRandomGenerator::global()->bounded(quint32(bound));
        // The draw is clamped to bound - 1 so an injected source that returns too much still stays
        // in range.
        counter->incrementCount(qint64(qMin<quint32>(draw, quint32(bound - 1))) * consecutive);
    }
    // Allowed while the events counted in the last lastSecs seconds stay at or under threshold.
    // Allowing resets the streak to 0, refusing adds one, saturating at the qint32 maximum.
    const bool allowed = counter->countLastSecs(lastSecs) <= threshold;
    const qint32 errors = counter->consecutiveErrors();
    counter->setConsecutiveErrors(allowed ? 0 : (errors == std::numeric_limits<qint32>::max() ? errors : errors + 1));
    return allowed;
}

void RuzeDerCommunicationCenter::incrementCheckHelloErrorCounterForSite(const QString& sitename)
{
    // Records a failed ticket check, which the next gate evaluation counts.
    checkHelloErrorCounterForSite(sitename)->incrementCount();
}

void RuzeDerCommunicationCenter::zeroErrorCountersForSite(const QString& sitename)
{
    if (sitename.isEmpty())
        return;
    // Clears the site's event history; empty names are ignored.
    checkHelloErrorCounterForSite(sitename)->clearBuffers();
}

void RuzeDerCommunicationCenter::zeroAllErrorCounters()
{
    // Walks every configured site by its stored name.
    for (const QVariantMap& site : configuration().siteList())
        zeroErrorCountersForSite(site.value(kSitename).toString());
}

void RuzeDerCommunicationCenter::SetDelayLoginDialog()
{
    const QDateTime now = Clock::instance().now();
    QDateTime until;
    {
        QMutexLocker lock(&m_mutex);
        // The delay is 300^n + 60 seconds, with n the cancels so far: 61 s for n = 0, 360 s for n
        // = 1, 90 060 s for n = 2. From n = 5 the power exceeds the cap.
        const double delay = std::min(std::pow(300.0, m_canceledLoginCounter) + 60.0, kMaxLoginDelaySeconds);
        m_canceledLoginCounter += 1;
        // Counted from the clock's current time, so each cancel restarts the back-off.
        m_delayUntil = now.addSecs(qint64(delay));
        until = m_delayUntil;
    }
    qCInfo(lcCommunication).noquote() << QStringLiteral("Delay Exec until %1s").arg(until.toString(Qt::ISODate));
}

void RuzeDerCommunicationCenter::ResetDelayLoginDialog()
{
    const QDateTime now = Clock::instance().now();
    {
        QMutexLocker lock(&m_mutex);
        // Next delay starts from n = 0 again and the back-off ends now.
        m_canceledLoginCounter = 0;
        m_delayUntil = now;
    }
    // Also frees the login slot, which may show a queued panel.
    setIsLoginInProgress(false);
}

void RuzeDerCommunicationCenter::CheckAlarmsAndShowLoginIfNeeded()
{
    if (!MainQueue::isCurrent()) {
        // Re-posted so the timer is only created and restarted on the main thread.
        MainQueue::post([this] { CheckAlarmsAndShowLoginIfNeeded(); });
        return;
    }
    if (!m_deferredLoginCheck) {
        // Created once. The lambda's context is the timer itself, and the presenter is looked up
        // again each time it fires.
        m_deferredLoginCheck = new QTimer;
        m_deferredLoginCheck->setSingleShot(true);
        m_deferredLoginCheck->setInterval(kDeferredLoginCheckSeconds * 1000);
        QObject::connect(m_deferredLoginCheck, &QTimer::timeout, m_deferredLoginCheck, [] {
            if (const auto presenter = LoginPromptPresenter::instance())
                presenter->checkAlarmsAndShowLoginIfNeeded();
        });
    }
    // Restarting a single-shot timer means a burst of calls ends in one presenter check,
    // kDeferredLoginCheckSeconds after the last call.
    m_deferredLoginCheck->start();
}

bool RuzeDerCommunicationCenter::isDeferredLoginCheckArmed() const
{
    return m_deferredLoginCheck && m_deferredLoginCheck->isActive();
}

int RuzeDerCommunicationCenter::deferredLoginCheckIntervalMs() const
{
    // Zero until the timer has been created by a first check request.
    return m_deferredLoginCheck ? m_deferredLoginCheck->interval() : 0;
}

// ---- Seams ----

void RuzeDerCommunicationCenter::setTaskAttributesLookup(TaskAttributesLookup lookup)
{
    QMutexLocker lock(&m_mutex);
    // An empty function makes languageCodeForTask fall back to TaskHooks.
    m_taskAttributesLookup = std::move(lookup);
}

void RuzeDerCommunicationCenter::setRandomSource(RandomSource source)
{
    QMutexLocker lock(&m_mutex);
    // An empty source makes the gate draw from the global generator.
    m_randomSource = std::move(source);
}

QString RuzeDerCommunicationCenter::languageCodeForTask(const QString& taskId) const
{
    TaskAttributesLookup lookup;
    {
        QMutexLocker lock(&m_mutex);
        // Copied under the lock and called outside it, like the random source.
        lookup = m_taskAttributesLookup;
    }
    // A task without an id has no language code.
    if (taskId.isEmpty())
        return QString();
    QVariantMap attributes;
    if (lookup) {
        attributes = lookup(taskId);
    } else {
        attributes = TaskHooks::current()->taskAttributes(taskId);
    }
    // Missing or non-string "LanguageCode" attributes give an empty string.
    return attributes.value(QStringLiteral("LanguageCode")).toString();
}

void RuzeDerCommunicationCenter::postProgress(qint64 percent, const QString& taskId)
{
    QVariantMap userInfo { { QStringLiteral("ProgressPercent"), percent } };
    // TaskId is sent only for a non-empty id; the percent is passed on unchanged, with no range
    // check.
    if (!taskId.isEmpty())
        userInfo.insert(QStringLiteral("TaskId"), taskId);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kProgressNotification),
                                             QVariant::fromValue(quintptr(this)), userInfo);
}
