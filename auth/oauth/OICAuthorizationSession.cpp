#include "OICAuthorizationSession.h"

#include "OICTokenUtilities.h"
#include "OICURLQueryComponent.h"

#include <QJsonObject>

QUrl OICAuthorizationSession::redirectURL() const
{
    return request()->redirectURL();
}

std::pair<OICAuthorizationSession::ResponsePtr, OICError> OICAuthorizationSession::resultForRedirect(const QUrl& url) const
{
    const QVariantMap query = OICURLQueryComponent(url).dictionaryValue();
    if (query.contains(OICOAuthErrorFieldError))
        return {nullptr, OICErrorUtilities::OAuthErrorWithDomain(OICOAuthAuthorizationErrorDomain,
                                                                 QJsonObject::fromVariantMap(query))};

    ResponsePtr response = OICAuthorizationResponse::create(request(), query);
    if (response->state() == request()->state())
        return {response, OICError()};

    OICError error;
    error.domain = OICOAuthAuthorizationErrorDomain;
    error.code = OICErrorCodeOAuthAuthorizationClientError;
    error.description = QStringLiteral("State mismatch, expecting %1 but got %2 in authorization response %3")
                            .arg(OICTokenUtilities::redact(request()->state()),
                                 OICTokenUtilities::redact(response->state()), response->description());
    // The query holds the code and the state: keep what is not secret.
    error.userInfo = query;
    error.userInfo.remove(QStringLiteral("code"));
    error.userInfo.remove(QStringLiteral("state"));
    return {nullptr, error};
}

OICError OICAuthorizationSession::cancelledError() const
{
    return OICErrorUtilities::errorWithCode(OICErrorCodeUserCanceledAuthorizationFlow, {},
                                            QStringLiteral("Authorization flow was cancelled."));
}

OICError OICAuthorizationSession::refusalBeforePresenting() const
{
    const OICAuthorizationRequest& authorization = *request();
    const bool openID = authorization.scope().split(QLatin1Char(' ')).contains(OICScopeOpenID);
    if (authorization.state().isEmpty() || authorization.codeChallenge().isEmpty()
        || (openID && authorization.nonce().isEmpty()))
        return OICErrorUtilities::errorWithCode(OICErrorCodeRandomSourceFailed, {},
                                                QStringLiteral("The system random source failed."));
    return {};
}
