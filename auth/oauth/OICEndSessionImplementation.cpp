#include "OICEndSessionImplementation.h"

#include "OICTokenUtilities.h"
#include "OICURLQueryComponent.h"

QUrl OICEndSessionImplementation::redirectURL() const
{
    return request()->postLogoutRedirectURL();
}

std::pair<OICEndSessionImplementation::ResponsePtr, OICError> OICEndSessionImplementation::resultForRedirect(
    const QUrl& url) const
{
    const QVariantMap query = OICURLQueryComponent(url).dictionaryValue();
    ResponsePtr response = OICEndSessionResponse::create(request(), query);
    if (response->state() == request()->state())
        return {response, OICError()};
    OICError error;
    error.domain = OICOAuthAuthorizationErrorDomain;
    error.code = OICErrorCodeOAuthAuthorizationClientError;
    error.description = QStringLiteral("State mismatch, expecting %1 but got %2 in authorization response %3")
                            .arg(OICTokenUtilities::redact(request()->state()),
                                 OICTokenUtilities::redact(response->state()), response->description());
    error.userInfo = query;
    error.userInfo.remove(QStringLiteral("state"));
    return {nullptr, error};
}

OICError OICEndSessionImplementation::cancelledError() const
{
    return OICErrorUtilities::errorWithCode(OICErrorCodeUserCanceledAuthorizationFlow);
}
