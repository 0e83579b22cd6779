#pragma once

#include "OICAuthorizationRequest.h"
#include "OICAuthorizationResponse.h"
#include "OICError.h"
#include "OICExternalUserAgent.h"
#include "OICRegistrationResponse.h"
#include "OICTokenRequest.h"
#include "OICTokenResponse.h"

#include <QCborValue>
#include <QDateTime>
#include <QList>
#include <QMutex>

#include <functional>
#include <memory>
#include <optional>

class OICAuthState;
class QObject;

// Told of every change of an authorization state (to persist it). Not owned by the state.
class OICAuthStateChangeDelegate {
public:
    virtual ~OICAuthStateChangeDelegate() = default;
    virtual void didChangeState(OICAuthState& state) = 0;
};

// Told of refresh failures. Not owned by the state.
class OICAuthStateErrorDelegate {
public:
    virtual ~OICAuthStateErrorDelegate() = default;
    virtual void authStateDidEncounterAuthorizationError(OICAuthState& state, const OICError& error) = 0;
    virtual void authStateDidEncounterTransientError(OICAuthState&, const OICError&) {}
};

// The whole authorization state of one site: last responses, refresh token and scope, the last
// authorization error; keeps the access token fresh with one refresh at a time.
//
// Used from the main thread, except performActionWithFreshTokens, whose queue of waiting actions is
// guarded by a mutex. Delegates are not owned; clear them before they go away.
class OICAuthState : public std::enable_shared_from_this<OICAuthState> {
    struct Token {};

public:
    using Ptr = std::shared_ptr<OICAuthState>;
    // (access token, ID token, error).
    using Action = std::function<void(const QString&, const QString&, const OICError&)>;
    // Runs work where an action is to run; MainQueue::post unless given.
    using Dispatcher = std::function<void(std::function<void()>)>;
    using Callback = std::function<void(Ptr, const OICError&)>;

    explicit OICAuthState(Token);

    static Ptr create(OICAuthorizationResponse::Ptr authorizationResponse,
                      OICTokenResponse::Ptr tokenResponse = nullptr,
                      OICRegistrationResponse::Ptr registrationResponse = nullptr);
    static Ptr create(OICRegistrationResponse::Ptr registrationResponse);

    // Presents the request (default browser without an agent), exchanges the code and delivers a new
    // state or the error; returns the running flow.
    static std::shared_ptr<OICExternalUserAgentSession> authStateByPresentingAuthorizationRequest(
        OICAuthorizationRequest::Ptr request, std::shared_ptr<OICExternalUserAgent> externalUserAgent,
        Callback callback);
    static std::shared_ptr<OICExternalUserAgentSession> authStateByPresentingAuthorizationRequest(
        OICAuthorizationRequest::Ptr request, Callback callback);
    static std::shared_ptr<OICExternalUserAgentSession> authStateByPresentingAuthorizationRequest(
        OICAuthorizationRequest::Ptr request, QObject* presentingWindow, Callback callback);
    static std::shared_ptr<OICExternalUserAgentSession> authStateByPresentingAuthorizationRequest(
        OICAuthorizationRequest::Ptr request, QObject* presentingWindow, bool prefersEphemeralSession,
        Callback callback);

    QString accessToken() const;
    QString tokenType() const;
    QDateTime accessTokenExpirationDate() const;
    QString idToken() const;
    bool isAuthorized() const;
    const QString& refreshToken() const { return m_refreshToken; }
    const QString& scope() const { return m_scope; }
    const OICAuthorizationResponse::Ptr& lastAuthorizationResponse() const { return m_lastAuthorizationResponse; }
    const OICTokenResponse::Ptr& lastTokenResponse() const { return m_lastTokenResponse; }
    const OICRegistrationResponse::Ptr& lastRegistrationResponse() const { return m_lastRegistrationResponse; }
    const OICError& authorizationError() const { return m_authorizationError; }
    bool needsTokenRefresh() const { return m_needsTokenRefresh; }

    void updateWithRegistrationResponse(OICRegistrationResponse::Ptr registrationResponse);
    void updateWithAuthorizationResponse(OICAuthorizationResponse::Ptr authorizationResponse, const OICError& error);
    void updateWithTokenResponse(OICTokenResponse::Ptr tokenResponse, const OICError& error);
    void updateWithAuthorizationError(const OICError& authorizationError);

    // Null (and a critical log line) without a refresh token or an authorization response.
    OICTokenRequest::Ptr tokenRefreshRequest(const OICTokenRequest::Parameters& additionalParameters = {},
                                             const OICTokenRequest::Parameters& additionalHeaders = {}) const;

    void setNeedsTokenRefresh();
    // Fresh while the access token expires more than 60 s from now (always, without an expiry date).
    bool isTokenFresh() const;

    // Runs `action` with fresh tokens on `dispatcher` (the main queue by default): at once when the
    // token is fresh, else after one refresh shared by every caller waiting meanwhile.
    void performActionWithFreshTokens(Action action, const OICTokenRequest::Parameters& additionalRefreshParameters = {},
                                      Dispatcher dispatcher = {});

    OICAuthStateChangeDelegate* stateChangeDelegate() const { return m_stateChangeDelegate; }
    void setStateChangeDelegate(OICAuthStateChangeDelegate* delegate) { m_stateChangeDelegate = delegate; }
    OICAuthStateErrorDelegate* errorDelegate() const { return m_errorDelegate; }
    void setErrorDelegate(OICAuthStateErrorDelegate* delegate) { m_errorDelegate = delegate; }

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    struct PendingAction {
        Action action;
        Dispatcher dispatcher;
    };

    template <typename T>
    T fromLastResponse(T (OICTokenResponse::*ofToken)() const,
                       T (OICAuthorizationResponse::*ofAuthorization)() const) const;
    void didChangeState();
    void finishRefresh(OICTokenResponse::Ptr response, const OICError& error);

    QMutex m_pendingActionsMutex;
    std::optional<QList<PendingAction>> m_pendingActions;
    bool m_needsTokenRefresh = false;
    QString m_refreshToken;
    QString m_scope;
    OICAuthorizationResponse::Ptr m_lastAuthorizationResponse;
    OICTokenResponse::Ptr m_lastTokenResponse;
    OICRegistrationResponse::Ptr m_lastRegistrationResponse;
    OICError m_authorizationError;
    OICAuthStateChangeDelegate* m_stateChangeDelegate = nullptr;
    OICAuthStateErrorDelegate* m_errorDelegate = nullptr;
};
