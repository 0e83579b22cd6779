/*
 * Signs users in to a site through OpenID discovery and a browser flow that redirects to a
 * per-site loopback listener, and keeps each site's authorization state cached and in the
 * keychain. All per-site data lives in one process-wide Caches object guarded by a single mutex.
 * Sign-in attempts and refreshes run on the main thread; entry points called from other threads
 * are reposted there. Each site has a generation counter that forgetSite and renameSite increase,
 * and work that started under an older generation stores nothing. When a Backend is set, the
 * stored-state check and the refresh are delegated to it.
 */
#include "AuthenticationService.h"

#include "AuthSiteStore.h"
#include "KeyChainUtility.h"
#include "LandingPageService.h"
#include "Log.h"
#include "MainQueue.h"
#include "OICArchive.h"
#include "OICAuthState.h"
#include "OICAuthorizationService.h"
#include "OICDefines.h"
#include "OICErrorUtilities.h"
#include "OICRedirectHTTPHandler.h"
#include "OICURLChecks.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

// Category for every warning this service logs.
Q_LOGGING_CATEGORY(lcAuth, "velmora.auth")

namespace {

// Keys of the site record, as read from and written to AuthSiteStore.
const QString kSitename = QStringLiteral("Sitename");
const QString kTicket = QStringLiteral("Ticket");

// After a successful sign-in the browser is on its way to the landing page; the page's listener
// stops itself once it served the page, and at the latest after this.
constexpr std::chrono::seconds kLandingPageGrace { 60 };

QString describe(const OICError& error)
{
    // Uses the error's description when the error is set, and a fixed text otherwise.
    return error ? error.description : QStringLiteral("Unknown error");
}

Error serviceError(int code, const QString& message)
{
    // Wraps a code and message in the service's own error domain.
    return Error(QString::fromLatin1(AuthenticationService::kErrorDomain), code, message);
}

void keepLandingPageBriefly(std::shared_ptr<LandingPageService> landing)
{
    // Parentless timer that deletes itself after firing. The captured pointer keeps the landing
    // page alive until then.
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setInterval(kLandingPageGrace);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, landing] {
        landing->stopHTTPListener();
        timer->deleteLater();
    });
    timer->start();
}

} // namespace

// One sign-in of one site. Touched on the main thread only.
struct AuthenticationService::Attempt {
    // The site this attempt signs in; it is also the key in Caches::attempts.
    QString sitename;
    // The site's generation when the attempt began; storeSignIn compares it with the current one.
    quint64 generation = 0;
    // Moved out and called by finishAttempt, so it runs at most once.
    SignInCompletion completion;
    std::shared_ptr<OICRedirectHTTPHandler> handler;
    std::shared_ptr<LandingPageService> landing;
    std::shared_ptr<OICExternalUserAgentSession> flow;
    // Owned by the attempt and deleted in finishAttempt.
    QTimer* timer = nullptr;
    // Set first in finishAttempt; every callback and endAttempt returns early once it is true.
    bool finished = false;
};

struct AuthenticationService::Caches {
    // Guards every map and field below. Each locked section only reads or writes them, and
    // completions and listeners are called after the lock is released.
    QMutex mutex;
    QHash<QString, std::shared_ptr<OICRedirectHTTPHandler>> redirectHandlers;
    QHash<QString, std::shared_ptr<LandingPageService>> landingPages;
    QHash<QString, std::shared_ptr<OICAuthState>> authStates;
    // Consecutive refresh failures per site.
    QHash<QString, int> errorCounters;
    // The running sign-in of each site.
    QHash<QString, std::shared_ptr<Attempt>> attempts;
    // Grows each time a site is forgotten; a sign-in or refresh that started before stores nothing.
    QHash<QString, quint64> generations;
    // When set, stored-state checks and refreshes go to it instead of the keychain and the cache.
    std::shared_ptr<Backend> backend;
    // Read when an attempt starts, so a change only affects later attempts.
    std::chrono::milliseconds signInTimeout = kDefaultSignInTimeout;
};

AuthenticationService::Caches& AuthenticationService::caches()
{
    // Function-local static: built once on first use, in a thread-safe way, and kept for the life
    // of the program.
    static Caches instance;
    return instance;
}

QString AuthenticationService::clientID()
{
    // Taken from a build-time definition.
    return QStringLiteral(VELMORA_OAUTH_CLIENT_ID);
}

QString AuthenticationService::clientSecret()
{
    return QStringLiteral(VELMORA_OAUTH_CLIENT_SECRET);
}

// ---- Sign-in ----

void AuthenticationService::AppAuthorizeWithIssuer(const QString& issuer, const QVariantMap& siteDict,
                                                   SignInCompletion completion)
{
    // Off the main thread, the call is reposted to the main queue with the same arguments. All
    // attempt state is then touched on the main thread only.
    if (!MainQueue::isCurrent()) {
        MainQueue::post([issuer, siteDict, completion = std::move(completion)] {
            AppAuthorizeWithIssuer(issuer, siteDict, completion);
        });
        return;
    }

    const QUrl issuerURL = OICURLChecks::urlFromString(issuer);
    const QVariant nameValue = siteDict.value(kSitename);
    // Only a string-typed Sitename is accepted. A missing or non-string value gives an empty name,
    // and the caller gets a 400 error.
    const QString sitename = nameValue.typeId() == QMetaType::QString ? nameValue.toString() : QString();
    if (sitename.isEmpty()) {
        if (completion)
            completion(serviceError(400, QStringLiteral("Unable to retrieve Sitename from config")));
        qCWarning(lcAuth) << "Unable to retrieve Sitename from config";
        return;
    }
    // A bad or disallowed issuer is refused before any listener is started or any attempt is
    // registered.
    if (issuerURL.isEmpty() || !OICURLChecks::isAllowedEndpoint(issuerURL)) {
        const OICError refused = issuerURL.isEmpty()
            ? OICErrorUtilities::errorWithCode(OICErrorCodeInvalidDiscoveryDocument, {},
                                               QStringLiteral("The issuer is not a valid URL."))
            : OICURLChecks::insecureEndpointError(issuerURL);
        qCWarning(lcAuth).noquote() << QStringLiteral("Error retrieving discovery document: %1").arg(describe(refused));
        if (completion)
            completion(refused.toError());
        return;
    }

    Caches& c = caches();
    auto attempt = std::make_shared<Attempt>();
    attempt->sitename = sitename;
    attempt->completion = std::move(completion);
    std::shared_ptr<Attempt> older;
    std::chrono::milliseconds timeout;
    {
        // Takes a snapshot of the running attempt, the site's generation and the timeout in one
        // locked section.
        QMutexLocker lock(&c.mutex);
        older = c.attempts.value(sitename);
        attempt->generation = c.generations.value(sitename);
        timeout = c.signInTimeout;
    }
    // The older attempt is ended outside the lock, because finishAttempt locks the same
    // non-recursive mutex and also calls the older attempt's completion.
    if (older)
        endAttempt(older, OICErrorCodeProgramCanceledAuthorizationFlow,
                   QStringLiteral("A newer sign-in of the site started."));
    {
        QMutexLocker lock(&c.mutex);
        // Registered after the older attempt was ended, which had already removed its own entry.
        c.attempts.insert(sitename, attempt);
    }

    // If the attempt has not finished when this fires, it ends as a user cancellation.
    attempt->timer = new QTimer;
    attempt->timer->setSingleShot(true);
    attempt->timer->setInterval(timeout);
    QObject::connect(attempt->timer, &QTimer::timeout, attempt->timer, [attempt] {
        endAttempt(attempt, OICErrorCodeUserCanceledAuthorizationFlow, QStringLiteral("Sign-in timed out."));
    });
    attempt->timer->start();

    // An empty URI means the landing page or the redirect listener could not start; the attempt
    // then finishes with a 503 error.
    const QUrl redirectURI = startRedirectListener(sitename, attempt);
    if (redirectURI.isEmpty()) {
        finishAttempt(attempt, nullptr,
                      serviceError(503, QStringLiteral("Unable to start the loopback listener for the sign-in.")));
        return;
    }

    OICAuthorizationService::discoverServiceConfigurationForIssuer(
        issuerURL, [attempt, redirectURI](OICServiceConfiguration::Ptr configuration, const OICError& error) {
            // While discovery ran, the attempt may have timed out, been replaced, or been
            // forgotten.
            if (attempt->finished)
                return;
            if (!configuration) {
                qCWarning(lcAuth).noquote()
                    << QStringLiteral("Error retrieving discovery document: %1").arg(describe(error));
                // Uses the discovery error when there is one, and a 502 error otherwise.
                finishAttempt(attempt, nullptr, error ? error.toError() : serviceError(502, describe(error)));
                return;
            }
            qCInfo(lcAuth) << "Got configuration from discovery document.";

            OICError requestError;
            // Requests the openid scope with an authorization code, redirecting to this attempt's
            // loopback URI.
            const auto request =
                OICAuthorizationRequest::generate(configuration, clientID(), clientSecret(), { OICScopeOpenID },
                                                  redirectURI, OICResponseTypeCode, {}, &requestError);
            if (!request) {
                qCWarning(lcAuth).noquote()
                    << QStringLiteral("Error retrieving new authState: %1").arg(describe(requestError));
                finishAttempt(attempt, nullptr, requestError ? requestError.toError() : serviceError(500, describe(requestError)));
                return;
            }

            std::shared_ptr<OICRedirectHTTPHandler> handler;
            {
                Caches& c = caches();
                QMutexLocker lock(&c.mutex);
                // The handler is looked up again, because forgetSite may have removed the site's
                // handler while discovery ran.
                handler = c.redirectHandlers.value(attempt->sitename);
            }
            if (!handler || handler != attempt->handler) {
                qCWarning(lcAuth) << "The redirect handler of the site is gone; the sign-in ends.";
                finishAttempt(attempt, nullptr,
                              serviceError(409, QStringLiteral("The redirect handler of the site is gone.")));
                return;
            }

            // Presents the request in the browser. Its callback finishes the attempt with the new
            // state, or with the flow's error or a 500 error.
            attempt->flow = OICAuthState::authStateByPresentingAuthorizationRequest(
                request, [attempt](std::shared_ptr<OICAuthState> state, const OICError& error) {
                    if (attempt->finished)
                        return;
                    if (!state)
                        qCWarning(lcAuth).noquote()
                            << QStringLiteral("Error retrieving new authState: %1").arg(describe(error));
                    finishAttempt(attempt, state,
                                  state ? Error() : (error ? error.toError() : serviceError(500, describe(error))));
                });
            // The handler hands the incoming redirect to this flow.
            handler->setCurrentAuthorizationFlow(attempt->flow);
        });
}

// Reuses the site's cached handler and landing page. The landing page is created inside the locked
// section, but the handler is created only after the landing page has started, because the handler
// needs its success URL. Returns null if the landing page cannot start; the landing page stays
// cached for the next attempt.
std::shared_ptr<OICRedirectHTTPHandler> AuthenticationService::getHandlerForSite(const QString& sitename,
                                                                                 const std::shared_ptr<Attempt>& attempt)
{
    Caches& c = caches();
    std::shared_ptr<OICRedirectHTTPHandler> handler;
    std::shared_ptr<LandingPageService> landing;
    {
        QMutexLocker lock(&c.mutex);
        handler = c.redirectHandlers.value(sitename);
        landing = c.landingPages.value(sitename);
        if (!landing) {
            landing = std::make_shared<LandingPageService>(sitename);
            c.landingPages.insert(sitename, landing);
        }
    }
    attempt->landing = landing;

    // Every attempt gets the landing page listening again (it stops after serving once, or at the end
    // of the previous attempt) and the handler's success URL pointing at it.
    Error error;
    const QUrl successURL = landing->startHTTPListener(&error);
    if (successURL.isEmpty()) {
        qCWarning(lcAuth).noquote() << QStringLiteral("Unable to start the landing page: %1").arg(error.message);
        return nullptr;
    }
    if (!handler) {
        handler = std::make_shared<OICRedirectHTTPHandler>(successURL);
        // The new handler is cached under the lock so that later attempts and
        // redirectHandlerForSite find it.
        QMutexLocker lock(&c.mutex);
        c.redirectHandlers.insert(sitename, handler);
    } else {
        handler->setSuccessURL(successURL);
    }
    attempt->handler = handler;
    return handler;
}

// Returns the redirect URI for the attempt, or an empty URL when either listener cannot start.
QUrl AuthenticationService::startRedirectListener(const QString& sitename, const std::shared_ptr<Attempt>& attempt)
{
    const auto handler = getHandlerForSite(sitename, attempt);
    if (!handler)
        return QUrl();
    Error error;
    const QUrl base = handler->startHTTPListener(&error);
    if (base.isEmpty()) {
        qCWarning(lcAuth).noquote() << QStringLiteral("Unable to start the redirect listener: %1").arg(error.message);
        return QUrl();
    }
    QUrl redirectURI = base;
    // kRedirectPath is appended to the base path as text; no separator is added.
    redirectURI.setPath(base.path() + QString::fromLatin1(kRedirectPath));
    return redirectURI;
}

// Fails the running browser flow and then finishes the attempt with the given code. Whichever of
// the two reaches finishAttempt first decides the result, because later calls return early.
void AuthenticationService::endAttempt(const std::shared_ptr<Attempt>& attempt, int code, const QString& description)
{
    if (attempt->finished)
        return;
    const OICError error = OICErrorUtilities::errorWithCode(code, {}, description);
    // The flow's own callback then finds the attempt finished.
    if (attempt->flow && !attempt->flow->isFinished())
        attempt->flow->failExternalUserAgentFlowWithError(error);
    qCWarning(lcAuth).noquote() << QStringLiteral("Error retrieving new authState: %1").arg(describe(error));
    finishAttempt(attempt, nullptr, error.toError());
}

void AuthenticationService::finishAttempt(const std::shared_ptr<Attempt>& attempt,
                                          const std::shared_ptr<OICAuthState>& state, const Error& error)
{
    // Runs once per attempt. It stops the timer, removes the attempt from the caches, stores any
    // state, stops the listeners, and only then calls the completion. That order means a sign-in
    // started from inside the completion is not taken for the old one.
    if (attempt->finished)
        return;
    attempt->finished = true;
    if (attempt->timer) {
        attempt->timer->stop();
        attempt->timer->deleteLater();
        attempt->timer = nullptr;
    }
    {
        Caches& c = caches();
        QMutexLocker lock(&c.mutex);
        // Only removes the entry if it is still this attempt, not a newer one.
        if (c.attempts.value(attempt->sitename) == attempt)
            c.attempts.remove(attempt->sitename);
    }

    Error result = error;
    if (state)
        result = storeSignIn(attempt, state);

    // No listening port outlives its attempt; after a success the browser may still be on its way to
    // the landing page, which stops by itself once it served the page.
    if (attempt->handler) {
        attempt->handler->setCurrentAuthorizationFlow(nullptr);
        attempt->handler->stopHTTPListener();
    }
    if (attempt->landing) {
        // The landing page keeps listening for up to the grace period only after a stored success,
        // and only while it is still listening; in every other case it stops now.
        if (state && !result && attempt->landing->isListening())
            keepLandingPageBriefly(attempt->landing);
        else
            attempt->landing->stopHTTPListener();
    }
    attempt->flow.reset();

    // Moving the completion out releases it, and guarantees it cannot be called a second time.
    if (SignInCompletion completion = std::move(attempt->completion))
        completion(result);
}

// Re-reads the site from the store; it refuses with a 404 if the site is gone or its generation
// has changed. Otherwise it persists the state, writes the access token as the site's Ticket (or
// removes the Ticket when the token is empty), and drops this attempt's handler and landing page
// from the caches, so the next attempt makes new ones.
Error AuthenticationService::storeSignIn(const std::shared_ptr<Attempt>& attempt,
                                         const std::shared_ptr<OICAuthState>& state)
{
    const QString& sitename = attempt->sitename;
    const auto store = AuthSiteStore::instance();
    // The site as it is now: the prompt's copy may be stale, and the site may be gone.
    QVariantMap site = store ? store->siteWithName(sitename) : QVariantMap();
    if (site.isEmpty() || !isCurrentGeneration(sitename, attempt->generation)) {
        qCWarning(lcAuth).noquote() << QStringLiteral("The site %1 was removed during its sign-in; nothing is stored.")
                                           .arg(sitename);
        return serviceError(404, QStringLiteral("The site was removed during the sign-in."));
    }

    // Its result is not checked; a failure is logged inside.
    PersistAuthStateForSiteName(state, sitename);
    const QString accessToken = state->lastTokenResponse() ? state->lastTokenResponse()->accessToken() : QString();
    if (accessToken.isEmpty())
        site.remove(kTicket);
    else
        site.insert(kTicket, accessToken);
    store->updateSite(site);

    Caches& c = caches();
    bool forgotten = false;
    {
        QMutexLocker lock(&c.mutex);
        // The generation is checked a second time, because a forgetSite between the first check
        // and the keychain write would otherwise leave a token behind.
        forgotten = c.generations.value(sitename) != attempt->generation;
        // The cached state is removed only if it is still the one this attempt stored.
        if (forgotten && c.authStates.value(sitename) == state)
            c.authStates.remove(sitename);
        if (c.redirectHandlers.value(sitename) == attempt->handler)
            c.redirectHandlers.remove(sitename);
        if (c.landingPages.value(sitename) == attempt->landing)
            c.landingPages.remove(sitename);
    }
    // Removed while the state was being written: take the write back.
    if (forgotten)
        std::ignore = KeyChainUtility::deleteToken(sitename);
    return Error();
}

bool AuthenticationService::isCurrentGeneration(const QString& sitename, quint64 generation)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    return c.generations.value(sitename) == generation;
}

// Caches the state even if archiving or the keychain write then fails, and reports such a failure
// by returning false. The keychain entry is inserted or replaced.
bool AuthenticationService::PersistAuthStateForSiteName(const std::shared_ptr<OICAuthState>& authState,
                                                        const QString& sitename)
{
    {
        Caches& c = caches();
        QMutexLocker lock(&c.mutex);
        c.authStates.insert(sitename, authState);
    }
    const QByteArray archive = OICArchive::encode(authState->toCbor());
    Error error;
    if (archive.isEmpty())
        error = serviceError(500, QStringLiteral("The authorization state could not be archived."));
    else
        KeyChainUtility::upsertTokenData(archive, sitename, &error);
    if (error) {
        qCWarning(lcAuth).noquote() << QStringLiteral("Unable to persist authstate: %1").arg(error.message);
        return false;
    }
    return true;
}

// ---- Stored states and refresh ----

bool AuthenticationService::HasStoredAuthStateWithSiteName(const QString& sitename)
{
    Caches& c = caches();
    std::shared_ptr<Backend> backend;
    quint64 generation = 0;
    {
        QMutexLocker lock(&c.mutex);
        backend = c.backend;
        // Without a backend, a cached state answers at once without reading the keychain.
        if (!backend && c.authStates.contains(sitename))
            return true;
        generation = c.generations.value(sitename);
    }
    if (backend)
        return backend->hasStoredAuthState(sitename);

    // The keychain is read and decoded outside the lock; a missing or unreadable entry gives
    // false.
    const std::optional<QByteArray> archive = KeyChainUtility::getTokenData(sitename);
    if (!archive)
        return false;
    const auto state = OICAuthState::fromCbor(OICArchive::decode(*archive));
    if (!state) {
        qCWarning(lcAuth).noquote() << QStringLiteral("The stored authorization state of %1 cannot be read.").arg(sitename);
        return false;
    }
    QMutexLocker lock(&c.mutex);
    // If the site was forgotten while the keychain was read, nothing is cached and the answer is
    // false.
    if (c.generations.value(sitename) != generation)
        return false;
    // A state that is already cached is kept in preference to the one just decoded.
    if (!c.authStates.contains(sitename))
        c.authStates.insert(sitename, state);
    return true;
}

void AuthenticationService::UpdateAuthStateWithSiteName(const QString& sitename, Completion completion)
{
    // With a backend, it alone handles the refresh. Otherwise, a site with no stored state gets
    // kNoStateError; in every other case the refresh runs on the main thread.
    std::shared_ptr<Backend> backend;
    {
        Caches& c = caches();
        QMutexLocker lock(&c.mutex);
        backend = c.backend;
    }
    if (backend) {
        backend->updateAuthState(sitename, std::move(completion));
        return;
    }
    if (!HasStoredAuthStateWithSiteName(sitename)) {
        if (completion)
            completion(QString(), serviceError(kNoStateError, QStringLiteral("No authState found when trying to refresh tokens.")));
        return;
    }
    // The state is used on the main thread only.
    if (MainQueue::isCurrent())
        refreshOnMainThread(sitename, std::move(completion));
    else
        MainQueue::post([sitename, completion = std::move(completion)] { refreshOnMainThread(sitename, completion); });
}

void AuthenticationService::refreshOnMainThread(const QString& sitename, Completion completion)
{
    Caches& c = caches();
    std::shared_ptr<OICAuthState> state;
    quint64 generation = 0;
    {
        QMutexLocker lock(&c.mutex);
        // The state and generation are captured now; the callback uses them to tell whether the
        // site changed during the refresh.
        state = c.authStates.value(sitename);
        generation = c.generations.value(sitename);
    }
    if (!state) {
        if (completion)
            completion(QString(), serviceError(kNoStateError, QStringLiteral("No authState found when trying to refresh tokens.")));
        return;
    }

    // The check that asks for this found the site's ticket refused: an access token equal to it is
    // not handed back, however fresh it looks.
    const auto store = AuthSiteStore::instance();
    const QString ticket = store ? store->siteWithName(sitename).value(kTicket).toString() : QString();
    // Forces a token refresh when the current access token equals the site's Ticket.
    if (!ticket.isEmpty() && state->accessToken() == ticket)
        state->setNeedsTokenRefresh();

    // Kept so the callback can tell whether the server issued a new refresh token.
    const QString refreshTokenBefore = state->refreshToken();
    state->performActionWithFreshTokens([sitename, state, generation, refreshTokenBefore, completion](
                                            const QString& accessToken, const QString&, const OICError& error) {
        Caches& c = caches();
        bool current = false;
        bool drop = false;
        {
            QMutexLocker lock(&c.mutex);
            // Current only when the site kept both its generation and this exact state. The
            // failure counter is updated either way.
            current = c.generations.value(sitename) == generation && c.authStates.value(sitename) == state;
            if (!error) {
                c.errorCounters.insert(sitename, 0);
            } else {
                // Each failure adds one to the count. The failure that brings it to
                // kMaximumRefreshFailures resets it to zero and, if the state is current, drops
                // that state.
                const int failures = c.errorCounters.value(sitename) + 1;
                if (failures >= kMaximumRefreshFailures) {
                    c.errorCounters.insert(sitename, 0);
                    if (current) {
                        c.authStates.remove(sitename);
                        drop = true;
                    }
                } else {
                    c.errorCounters.insert(sitename, failures);
                }
            }
        }
        if (error)
            qCWarning(lcAuth).noquote() << QStringLiteral("Error retrieving new authState: %1").arg(describe(error));
        if (drop) {
            // A dropped state is also deleted from the keychain.
            std::ignore = KeyChainUtility::deleteToken(sitename);
        } else if (current && (!error || state->refreshToken() != refreshTokenBefore)) {
            // Also after a refresh whose ID token was refused: the server may have rotated the
            // refresh token, and the old one is retired.
            PersistAuthStateForSiteName(state, sitename);
        }
        // Always called, with the access token and the error if there was one.
        if (completion)
            completion(accessToken, error ? error.toError() : Error());
    });
}

// ---- Forgetting ----

void AuthenticationService::forgetSite(const QString& sitename)
{
    Caches& c = caches();
    std::shared_ptr<Attempt> attempt;
    std::shared_ptr<OICRedirectHTTPHandler> handler;
    std::shared_ptr<LandingPageService> landing;
    {
        QMutexLocker lock(&c.mutex);
        c.authStates.remove(sitename);
        c.errorCounters.remove(sitename);
        attempt = c.attempts.take(sitename);
        handler = c.redirectHandlers.take(sitename);
        landing = c.landingPages.take(sitename);
        c.generations.insert(sitename, c.generations.value(sitename) + 1);
    }
    if (!attempt && !handler && !landing)
        return;
    // Listeners and flows live on the main thread.
    auto end = [attempt, handler, landing] {
        if (attempt)
            endAttempt(attempt, OICErrorCodeProgramCanceledAuthorizationFlow, QStringLiteral("The site was removed."));
        if (handler)
            handler->cancelHTTPListener();
        if (landing)
            landing->stopHTTPListener();
    };
    if (MainQueue::isCurrent())
        end();
    else
        MainQueue::post(end);
}

// Moves the cached state and failure count to the new name, and raises the old name's generation
// so that work still running under the old name stores nothing. Attempts, handlers, landing pages
// and the keychain are not touched here.
void AuthenticationService::renameSite(const QString& oldSitename, const QString& newSitename)
{
    if (oldSitename == newSitename)
        return;
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    if (const std::shared_ptr<OICAuthState> state = c.authStates.take(oldSitename))
        c.authStates.insert(newSitename, state);
    if (c.errorCounters.contains(oldSitename))
        c.errorCounters.insert(newSitename, c.errorCounters.take(oldSitename));
    c.generations.insert(oldSitename, c.generations.value(oldSitename) + 1);
}

// Forgets every site that has any cached entry, each once. The generations map itself is kept, and
// each forgetSite raises its site's generation.
void AuthenticationService::resetForTesting()
{
    Caches& c = caches();
    QStringList sites;
    {
        QMutexLocker lock(&c.mutex);
        sites << c.authStates.keys() << c.errorCounters.keys() << c.attempts.keys() << c.redirectHandlers.keys()
              << c.landingPages.keys();
    }
    sites.removeDuplicates();
    for (const QString& site : sites)
        forgetSite(site);
}

// Affects only attempts started after the call.
void AuthenticationService::setSignInTimeout(std::chrono::milliseconds timeout)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    c.signInTimeout = timeout;
}

// A null backend brings back the keychain and the cache.
void AuthenticationService::setBackend(std::shared_ptr<Backend> backend)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    c.backend = std::move(backend);
}

// Returns a shared copy of the cached handler, or null.
std::shared_ptr<OICRedirectHTTPHandler> AuthenticationService::redirectHandlerForSite(const QString& sitename)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    return c.redirectHandlers.value(sitename);
}

// Returns a shared copy of the cached landing page, or null.
std::shared_ptr<LandingPageService> AuthenticationService::landingPageForSite(const QString& sitename)
{
    Caches& c = caches();
    QMutexLocker lock(&c.mutex);
    return c.landingPages.value(sitename);
}
