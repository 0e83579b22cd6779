/*
 * Holds one site's OAuth authorization state and keeps its access token current. The
 * authStateByPresentingAuthorizationRequest overloads run the browser flow through
 * OICAuthorizationService, exchange the code when the response type calls for it, and hand a state
 * built by create to the callback. The updateWith* methods replace the last responses, refresh
 * token, scope and error, and each change ends in didChangeState so the change delegate can
 * persist it. performActionWithFreshTokens either runs an action at once or queues it behind a
 * single refresh, whose completion in finishRefresh applies the outcome and releases the whole
 * queue. toCbor and fromCbor round-trip the state through OICArchive.
 */
#include "OICAuthState.h"

#include "MainQueue.h"
#include "OICArchive.h"
#include "OICAuthorizationService.h"
#include "OICClock.h"
#include "OICDefines.h"
#include "OICErrorUtilities.h"
#include "OICExternalUserAgentMac.h"
#include "OICTokenUtilities.h"

#include <QMutexLocker>

namespace {

// Class tag written by toCbor and checked by fromCbor; both sides must use this same string or
// archives stop loading.
const QString className = QStringLiteral("OICAuthState");
// Seconds before expiry at which isTokenFresh already treats the token as stale; a token expiring
// in 45 s is refreshed, one expiring in 90 s is not.
constexpr qint64 kExpiryTolerance = 60;

} // namespace

OICAuthState::OICAuthState(Token)
{
}

OICAuthState::Ptr OICAuthState::create(OICAuthorizationResponse::Ptr authorizationResponse,
                                       OICTokenResponse::Ptr tokenResponse,
                                       OICRegistrationResponse::Ptr registrationResponse)
{
    auto state = std::make_shared<OICAuthState>(Token());
    // Registration is applied first because updateWithRegistrationResponse clears the refresh
    // token, scope and both last responses. Authorization comes before token because it resets the
    // token response and refresh token. Any other order would wipe what was just set. The empty
    // OICError keeps the error-domain branches from firing.
    if (registrationResponse)
        state->updateWithRegistrationResponse(std::move(registrationResponse));
    if (authorizationResponse)
        state->updateWithAuthorizationResponse(std::move(authorizationResponse), OICError());
    if (tokenResponse)
        state->updateWithTokenResponse(std::move(tokenResponse), OICError());
    return state;
}

OICAuthState::Ptr OICAuthState::create(OICRegistrationResponse::Ptr registrationResponse)
{
    return create(nullptr, nullptr, std::move(registrationResponse));
}

std::shared_ptr<OICExternalUserAgentSession> OICAuthState::authStateByPresentingAuthorizationRequest(
    OICAuthorizationRequest::Ptr request, std::shared_ptr<OICExternalUserAgent> externalUserAgent, Callback callback)
{
    // The request is captured so the completion can check its response type before deciding
    // whether a code exchange is needed.
    return OICAuthorizationService::presentAuthorizationRequest(
        request, std::move(externalUserAgent),
        [request, callback = std::move(callback)](OICAuthorizationResponse::Ptr response, const OICError& error) {
            if (!response) {
                callback(nullptr, error);
                return;
            }
            // Any response type other than OICResponseTypeCode yields a state built from the
            // authorization response alone, with no token request.
            if (request->responseType() != OICResponseTypeCode) {
                callback(create(response), OICError());
                return;
            }
            // The exchange request comes from the authorization response, which is passed along
            // too so the token request can be checked against it.
            OICTokenRequest::Ptr exchange = response->tokenExchangeRequest();
            OICAuthorizationService::performTokenRequest(
                exchange, response, [response, callback](OICTokenResponse::Ptr tokenResponse, const OICError& error) {
                    if (!tokenResponse) {
                        callback(nullptr, error);
                        return;
                    }
                    // create applies the authorization response and then the token response, so
                    // the refresh token and scope from the token response win.
                    callback(create(response, tokenResponse), OICError());
                });
        });
}

std::shared_ptr<OICExternalUserAgentSession> OICAuthState::authStateByPresentingAuthorizationRequest(
    OICAuthorizationRequest::Ptr request, Callback callback)
{
    // Without an agent, an OICExternalUserAgentMac with no presenting window is used.
    return authStateByPresentingAuthorizationRequest(std::move(request), std::make_shared<OICExternalUserAgentMac>(),
                                                     std::move(callback));
}

std::shared_ptr<OICExternalUserAgentSession> OICAuthState::authStateByPresentingAuthorizationRequest(
    OICAuthorizationRequest::Ptr request, QObject* presentingWindow, Callback callback)
{
    return authStateByPresentingAuthorizationRequest(
        std::move(request), std::make_shared<OICExternalUserAgentMac>(presentingWindow), std::move(callback));
}

std::shared_ptr<OICExternalUserAgentSession> OICAuthState::authStateByPresentingAuthorizationRequest(
    OICAuthorizationRequest::Ptr request, QObject* presentingWindow, bool prefersEphemeralSession, Callback callback)
{
    return authStateByPresentingAuthorizationRequest(
        std::move(request), std::make_shared<OICExternalUserAgentMac>(presentingWindow, prefersEphemeralSession),
        std::move(callback));
}

// A token value: from the last token response, else from the last authorization response; nothing
// while an authorization error is set.
template <typename T>
T OICAuthState::fromLastResponse(T (OICTokenResponse::*ofToken)() const,
                                 T (OICAuthorizationResponse::*ofAuthorization)() const) const
{
    // While an authorization error is set every getter built on this returns an empty value, so
    // isAuthorized is false even if old tokens are still held.
    if (m_authorizationError)
        return T();
    // The token response wins over the authorization response, so after a refresh the newer tokens
    // are reported.
    if (m_lastTokenResponse)
        return (*m_lastTokenResponse.*ofToken)();
    if (m_lastAuthorizationResponse)
        return (*m_lastAuthorizationResponse.*ofAuthorization)();
    return T();
}

QString OICAuthState::accessToken() const
{
    return fromLastResponse(&OICTokenResponse::accessToken, &OICAuthorizationResponse::accessToken);
}

QString OICAuthState::tokenType() const
{
    return fromLastResponse(&OICTokenResponse::tokenType, &OICAuthorizationResponse::tokenType);
}

QDateTime OICAuthState::accessTokenExpirationDate() const
{
    return fromLastResponse(&OICTokenResponse::accessTokenExpirationDate,
                            &OICAuthorizationResponse::accessTokenExpirationDate);
}

QString OICAuthState::idToken() const
{
    return fromLastResponse(&OICTokenResponse::idToken, &OICAuthorizationResponse::idToken);
}

bool OICAuthState::isAuthorized() const
{
    // Any one of access token, ID token or refresh token is enough. A state holding only a refresh
    // token counts as authorized even though isTokenFresh may be false for it.
    return !m_authorizationError
        && (!accessToken().isEmpty() || !idToken().isEmpty() || !m_refreshToken.isEmpty());
}

void OICAuthState::updateWithRegistrationResponse(OICRegistrationResponse::Ptr registrationResponse)
{
    // A new registration starts over: tokens, scope, responses and any error from the previous
    // client are dropped.
    m_lastRegistrationResponse = std::move(registrationResponse);
    m_refreshToken.clear();
    m_scope.clear();
    m_lastAuthorizationResponse.reset();
    m_lastTokenResponse.reset();
    m_authorizationError = OICError();
    didChangeState();
}

void OICAuthState::updateWithAuthorizationResponse(OICAuthorizationResponse::Ptr authorizationResponse,
                                                   const OICError& error)
{
    // An authorization-domain error is recorded and the response ignored. Errors from other
    // domains fall through: with a null response nothing changes; with a response it is applied
    // and the error dropped.
    if (error.domain == OICOAuthAuthorizationErrorDomain) {
        updateWithAuthorizationError(error);
        return;
    }
    if (!authorizationResponse)
        return;
    m_lastAuthorizationResponse = std::move(authorizationResponse);
    m_lastTokenResponse.reset();
    // The refresh token belonged to the previous grant, so it is cleared until a token response
    // brings a new one.
    m_refreshToken = QString();
    m_authorizationError = OICError();
    // A scope returned by the server, even an empty non-null one, is used; only a null scope falls
    // back to the scope that was requested.
    m_scope = !m_lastAuthorizationResponse->scope().isNull() ? m_lastAuthorizationResponse->scope()
                                                             : m_lastAuthorizationResponse->request()->scope();
    didChangeState();
}

void OICAuthState::updateWithTokenResponse(OICTokenResponse::Ptr tokenResponse, const OICError& error)
{
    // Clears the error so the new token response takes effect. This clearing stands even if the
    // method then returns early without notifying the delegate.
    if (m_authorizationError) {
        qCWarning(lcOAuth).noquote()
            << QStringLiteral("OICAuthState:updateWithTokenResponse should not be called in an error state [%1] "
                              "callupdateWithAuthorizationResponse with the result of the fresh authorization "
                              "responsefirst")
                   .arg(m_authorizationError.toString());
        m_authorizationError = OICError();
    }
    if (error.domain == OICOAuthTokenErrorDomain) {
        updateWithAuthorizationError(error);
        return;
    }
    if (!tokenResponse)
        return;
    m_lastTokenResponse = std::move(tokenResponse);
    // Null scope or refresh token in the response keeps the current value; a refresh response that
    // omits the refresh token thus leaves the stored one in use.
    if (!m_lastTokenResponse->scope().isNull())
        m_scope = m_lastTokenResponse->scope();
    if (!m_lastTokenResponse->refreshToken().isNull())
        m_refreshToken = m_lastTokenResponse->refreshToken();
    didChangeState();
}

void OICAuthState::updateWithAuthorizationError(const OICError& authorizationError)
{
    m_authorizationError = authorizationError;
    // The change delegate hears first, so a state persisted there already carries the error before
    // the error delegate is told.
    didChangeState();
    if (m_errorDelegate)
        m_errorDelegate->authStateDidEncounterAuthorizationError(*this, authorizationError);
}

OICTokenRequest::Ptr OICAuthState::tokenRefreshRequest(const OICTokenRequest::Parameters& additionalParameters,
                                                       const OICTokenRequest::Parameters& additionalHeaders) const
{
    if (m_refreshToken.isEmpty()) {
        qCCritical(lcOAuth) << "Attempted to create a token refresh request from a token response with no refresh "
                               "token.";
        return nullptr;
    }
    if (!m_lastAuthorizationResponse) {
        qCCritical(lcOAuth) << "Attempted to create a token refresh request without an authorization response.";
        return nullptr;
    }
    // The refresh request reuses the original request's configuration, client ID and secret with
    // the refresh-token grant and the stored m_refreshToken.
    const OICAuthorizationRequest& request = *m_lastAuthorizationResponse->request();
    return OICTokenRequest::create(request.configuration(), OICGrantTypeRefreshToken, QString(), QUrl(),
                                   request.clientID(), request.clientSecret(), QString(), m_refreshToken, QString(),
                                   additionalParameters, additionalHeaders);
}

void OICAuthState::setNeedsTokenRefresh()
{
    // Makes isTokenFresh false until finishRefresh clears the flag after a successful refresh or a
    // token-domain error.
    m_needsTokenRefresh = true;
}

bool OICAuthState::isTokenFresh() const
{
    if (m_needsTokenRefresh)
        return false;
    const QDateTime expiry = accessTokenExpirationDate();
    if (expiry.isValid())
        return OICClock::now().msecsTo(expiry) > kExpiryTolerance * 1000;
    return !accessToken().isEmpty();
}

void OICAuthState::performActionWithFreshTokens(Action action,
                                                const OICTokenRequest::Parameters& additionalRefreshParameters,
                                                Dispatcher dispatcher)
{
    if (!dispatcher)
        dispatcher = [](std::function<void()> work) { MainQueue::post(std::move(work)); };

    if (isTokenFresh()) {
        // Tokens are copied now, so the action sees the values it was judged fresh with even if
        // the state changes before the dispatcher runs it.
        dispatcher([action, accessToken = accessToken(), idToken = idToken()] {
            action(accessToken, idToken, OICError());
        });
        return;
    }
    if (m_refreshToken.isEmpty()) {
        const OICError error = OICErrorUtilities::errorWithCode(
            OICErrorCodeTokenRefreshError, {}, QStringLiteral("Unable to refresh expired token without a refresh token."));
        // The error also goes through the dispatcher, so an action is never run directly on the
        // caller's stack.
        dispatcher([action, error] { action(QString(), QString(), error); });
        return;
    }

    {
        QMutexLocker lock(&m_pendingActionsMutex);
        // An engaged m_pendingActions means a refresh is already in flight; later callers join its
        // queue and get its result instead of starting a second refresh. The first caller creates
        // the queue and goes on to start the refresh.
        if (m_pendingActions) {
            m_pendingActions->append({std::move(action), std::move(dispatcher)});
            return;
        }
        m_pendingActions = QList<PendingAction>{{std::move(action), std::move(dispatcher)}};
    }

    OICTokenRequest::Ptr request = tokenRefreshRequest(additionalRefreshParameters);
    // self keeps the state alive until the token request completes even if every other owner lets
    // go; shared_from_this needs a shared_ptr owner, which create provides and the private Token
    // enforces.
    auto self = shared_from_this();
    OICAuthorizationService::performTokenRequest(
        request, m_lastAuthorizationResponse,
        [self](OICTokenResponse::Ptr response, const OICError& error) { self->finishRefresh(response, error); });
}

void OICAuthState::finishRefresh(OICTokenResponse::Ptr response, const OICError& error)
{
    if (response) {
        // Success clears the refresh flag and applies the response, which may bring a new refresh
        // token and scope.
        m_needsTokenRefresh = false;
        updateWithTokenResponse(response, OICError());
    } else if (error.domain == OICOAuthTokenErrorDomain) {
        // A token-domain error is recorded as an authorization error, so the getters return empty
        // and waiting actions receive no tokens along with the error.
        m_needsTokenRefresh = false;
        updateWithAuthorizationError(error);
    } else {
        // The server may have rotated the refresh token even though the ID token was refused: keep it,
        // or the next refresh would send a token the server has retired.
        const auto refused = error.userInfo.value(OICTokenResponseErrorKey).value<OICTokenResponse::Ptr>();
        // Only notifies the change delegate when the refused response actually carried a refresh
        // token or scope. m_needsTokenRefresh is left set on this path, so the next call tries
        // again.
        if (refused && (!refused->refreshToken().isNull() || !refused->scope().isNull())) {
            if (!refused->refreshToken().isNull())
                m_refreshToken = refused->refreshToken();
            if (!refused->scope().isNull())
                m_scope = refused->scope();
            didChangeState();
        }
        if (m_errorDelegate)
            m_errorDelegate->authStateDidEncounterTransientError(*this, error);
    }

    QList<PendingAction> pending;
    {
        QMutexLocker lock(&m_pendingActionsMutex);
        // The queue is taken and reset under the lock but run outside it, so an action that calls
        // performActionWithFreshTokens again starts a fresh refresh instead of joining a finished
        // one or blocking on the mutex.
        pending = m_pendingActions.value_or(QList<PendingAction>());
        m_pendingActions.reset();
    }
    for (const PendingAction& waiting : pending) {
        // Every waiter gets the same outcome: current tokens plus the refresh error, which is
        // empty on success; on a transient failure the old tokens go along with the error.
        waiting.dispatcher([action = waiting.action, accessToken = accessToken(), idToken = idToken(), error] {
            action(accessToken, idToken, error);
        });
    }
}

void OICAuthState::didChangeState()
{
    // The delegate is not owned; with none set, changes go unreported.
    if (m_stateChangeDelegate)
        m_stateChangeDelegate->didChangeState(*this);
}

QString OICAuthState::description() const
{
    // Refresh, access and ID tokens are passed through OICTokenUtilities::redact before being
    // shown; the expiry uses ISO format.
    return QStringLiteral("<OICAuthState: 0x%1, isAuthorized: %2, refreshToken: \"%3\", scope: \"%4\", accessToken: "
                          "\"%5\", accessTokenExpirationDate: %6, idToken: \"%7\", lastAuthorizationResponse: %8, "
                          "lastTokenResponse: %9, lastRegistrationResponse: %10, authorizationError: %11>")
        .arg(quintptr(this), 0, 16)
        .arg(isAuthorized() ? QStringLiteral("YES") : QStringLiteral("NO"), OICTokenUtilities::redact(m_refreshToken),
             m_scope, OICTokenUtilities::redact(accessToken()), accessTokenExpirationDate().toString(Qt::ISODate),
             OICTokenUtilities::redact(idToken()),
             m_lastAuthorizationResponse ? m_lastAuthorizationResponse->description() : QStringLiteral("(null)"),
             m_lastTokenResponse ? m_lastTokenResponse->description() : QStringLiteral("(null)"),
             m_lastRegistrationResponse ? m_lastRegistrationResponse->description() : QStringLiteral("(null)"),
             m_authorizationError ? m_authorizationError.toString() : QStringLiteral("(null)"));
}

QCborValue OICAuthState::toCbor() const
{
    // The registration response is not archived, so a state read back by fromCbor has none. Absent
    // responses are simply left out of the map.
    QCborMap map = OICArchive::begin(className);
    if (m_lastAuthorizationResponse)
        map.insert(QStringLiteral("lastAuthorizationResponse"), m_lastAuthorizationResponse->toCbor());
    if (m_lastTokenResponse)
        map.insert(QStringLiteral("lastTokenResponse"), m_lastTokenResponse->toCbor());
    OICArchive::writeError(map, QStringLiteral("authorizationError"), m_authorizationError);
    OICArchive::writeString(map, QStringLiteral("scope"), m_scope);
    OICArchive::writeString(map, QStringLiteral("refreshToken"), m_refreshToken);
    map.insert(QStringLiteral("needsTokenRefresh"), m_needsTokenRefresh);
    return map;
}

OICAuthState::Ptr OICAuthState::fromCbor(const QCborValue& archive)
{
    // All-or-nothing: a wrong class tag or any failed field read returns null instead of a partial
    // state.
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    const QCborMap map = archive.toMap();
    OICAuthorizationResponse::Ptr authorizationResponse;
    OICTokenResponse::Ptr tokenResponse;
    OICError error;
    QString scope, refreshToken;
    bool needsRefresh = false;
    if (!OICArchive::readObject<OICAuthorizationResponse>(map, QStringLiteral("lastAuthorizationResponse"),
                                                          authorizationResponse)
        || !OICArchive::readObject<OICTokenResponse>(map, QStringLiteral("lastTokenResponse"), tokenResponse)
        || !OICArchive::readError(map, QStringLiteral("authorizationError"), error)
        || !OICArchive::readString(map, QStringLiteral("scope"), scope)
        || !OICArchive::readString(map, QStringLiteral("refreshToken"), refreshToken)
        || !OICArchive::readBool(map, QStringLiteral("needsTokenRefresh"), needsRefresh))
        return nullptr;
    // create resets scope and refresh token while applying the responses, so the archived values
    // are assigned afterwards and win. The error is set directly, so no delegate is called.
    Ptr state = create(authorizationResponse, tokenResponse);
    state->m_authorizationError = error;
    state->m_scope = scope;
    state->m_refreshToken = refreshToken;
    state->m_needsTokenRefresh = needsRefresh;
    return state;
}
