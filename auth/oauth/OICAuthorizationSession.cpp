/*
 * Supplies the authorization-specific parts of an external user agent session. It gives the
 * redirect URL to watch for, turns a redirect into either a response or an OAuth error, provides
 * the cancellation error, and checks the request before anything is shown. Each member reads the
 * immutable request the session holds.
 */
#include "OICAuthorizationSession.h"

#include "OICURLQueryComponent.h"

#include <QJsonObject>

QUrl OICAuthorizationSession::redirectURL() const
{
    return request()->redirectURL();
}

std::pair<OICAuthorizationSession::ResponsePtr, OICError> OICAuthorizationSession::resultForRedirect(const QUrl& url) const
{
    const QVariantMap query = OICURLQueryComponent(url).dictionaryValue();
    // An "error" parameter takes precedence: a redirect that carries both a code and an error
    // yields the error and no response.
    if (query.contains(OICOAuthErrorFieldError))
        return {nullptr, OICErrorUtilities::OAuthErrorWithDomain(OICOAuthAuthorizationErrorDomain,
                                                                 QJsonObject::fromVariantMap(query))};

    return {OICAuthorizationResponse::create(request(), query), OICError()};
}

OICError OICAuthorizationSession::cancelledError() const
{
    return OICErrorUtilities::errorWithCode(OICErrorCodeUserCanceledAuthorizationFlow, {},
                                            QStringLiteral("Authorization flow was cancelled."));
}

OICError OICAuthorizationSession::refusalBeforePresenting() const
{
    const OICAuthorizationRequest& authorization = *request();
    // The scope is split on single spaces. With "email openid" an empty nonce is refused; with
    // "email" alone it is allowed.
    const bool openID = authorization.scope().split(QLatin1Char(' ')).contains(OICScopeOpenID);
    // Any empty state or challenge, however it arose (including create called with empty strings),
    // is reported as a random-source failure before the user agent opens.
    if (authorization.state().isEmpty() || authorization.codeChallenge().isEmpty()
        || (openID && authorization.nonce().isEmpty()))
        return OICErrorUtilities::errorWithCode(OICErrorCodeRandomSourceFailed, {},
                                                QStringLiteral("The system random source failed."));
    return {};
}
