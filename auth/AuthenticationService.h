#pragma once

#include "Error.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>

class LandingPageService;
class OICAuthState;
class OICRedirectHTTPHandler;

// Ties each online site, by its site name, to the OAuth / OpenID Connect authorization state that the
// browser sign-in produced for it: runs the sign-in (discovery, the authorization request with PKCE in
// the default browser, the redirect caught on a loopback listener, the code exchange), keeps the
// state in memory and in the keychain (KeyChainUtility), writes the access token into the site's
// "Ticket", and refreshes a stored state on request.
//
// Static members only. The per-site caches share one lock, never held across a keychain call, a
// flow, a completion or a call into another singleton. Sign-ins and refreshes run on the main thread;
// the stored-state test and the refresh request may come from any thread.
class AuthenticationService {
public:
    static constexpr const char* kErrorDomain = "Velmora VezEdova";
    static constexpr int kNoStateError = 500;
    static constexpr const char* kRedirectPath = "desktop-callback";
    // Consecutive refresh failures after which a site's state is given up.
    static constexpr int kMaximumRefreshFailures = 7;
    static constexpr std::chrono::seconds kDefaultSignInTimeout { 300 };

    // Called once on the main thread when a sign-in ends; an unset error means success.
    using SignInCompletion = std::function<void(const Error& error)>;
    // Called with the current access token, or with an error.
    using Completion = std::function<void(const QString& ticket, const Error& error)>;

    // Replaces the stored-state test and the refresh in tests of the callers.
    class Backend {
    public:
        virtual ~Backend() = default;
        virtual bool hasStoredAuthState(const QString& sitename) = 0;
        virtual void updateAuthState(const QString& sitename, Completion completion) = 0;
    };

    // The application's OAuth client (a public client by nature: RFC 8252 section 8.5; PKCE protects
    // the code).
    static QString clientID();
    static QString clientSecret();

    // Signs the site of `siteDict` (its "Sitename") in at `issuer` in the default browser. Main
    // thread. Every path ends in `completion`, exactly once, on the main thread: success, a failure,
    // the time-out, a newer attempt for the same site, or the site's removal. At the end only the
    // current site record's "Ticket" is set (removed without an access token); a removed site gets
    // nothing.
    static void AppAuthorizeWithIssuer(const QString& issuer, const QVariantMap& siteDict, SignInCompletion completion);

    // Whether a state for the site is held in memory or can be restored from the keychain.
    static bool HasStoredAuthStateWithSiteName(const QString& sitename);

    // Refreshes the site's state when its access token is no longer fresh, or is the site's current
    // (refused) "Ticket", and calls `completion` on the main thread with the access token or the error.
    // Without a stored state the completion gets error "Velmora VezEdova" / 500 before this returns.
    // The 7th failure in a row drops the state from memory and the keychain.
    static void UpdateAuthStateWithSiteName(const QString& sitename, Completion completion);

    // Forgets the site: its cached state, its failure count, a running sign-in (ended), its redirect
    // handler and landing page (listeners stopped). Any thread. The keychain item is the caller's.
    static void forgetSite(const QString& sitename);

    // Moves the site's state held in memory and its failure count to the site's new name, as a
    // rename of the site does. A sign-in or refresh under way for the old name stores nothing. Any
    // thread. The keychain item is the caller's.
    static void renameSite(const QString& oldSitename, const QString& newSitename);

    // Forgets every site in memory, as a restart does.
    static void resetForTesting();
    // How long a sign-in may wait for the browser; kDefaultSignInTimeout unless set.
    static void setSignInTimeout(std::chrono::milliseconds timeout);

    // Installs a stand-in (shared ownership); nullptr restores the service itself.
    static void setBackend(std::shared_ptr<Backend> backend);

    // The redirect handler and landing page kept for a site (null when none); main thread.
    static std::shared_ptr<OICRedirectHTTPHandler> redirectHandlerForSite(const QString& sitename);
    static std::shared_ptr<LandingPageService> landingPageForSite(const QString& sitename);

    AuthenticationService() = delete;

private:
    struct Attempt;
    struct Caches;
    static Caches& caches();

    // The site's redirect handler (kept for later attempts), its landing page listening anew and the
    // handler's success URL pointing there; null when the landing page cannot listen.
    static std::shared_ptr<OICRedirectHTTPHandler> getHandlerForSite(const QString& sitename,
                                                                     const std::shared_ptr<Attempt>& attempt);
    // The redirect URI "http://127.0.0.1:P/desktop-callback" of the handler's listener; empty on failure.
    static QUrl startRedirectListener(const QString& sitename, const std::shared_ptr<Attempt>& attempt);
    static Error storeSignIn(const std::shared_ptr<Attempt>& attempt, const std::shared_ptr<OICAuthState>& state);
    static bool isCurrentGeneration(const QString& sitename, quint64 generation);
    static bool PersistAuthStateForSiteName(const std::shared_ptr<OICAuthState>& authState, const QString& sitename);
    static void finishAttempt(const std::shared_ptr<Attempt>& attempt, const std::shared_ptr<OICAuthState>& state,
                              const Error& error);
    static void endAttempt(const std::shared_ptr<Attempt>& attempt, int code, const QString& description);
    static void refreshOnMainThread(const QString& sitename, Completion completion);
};
