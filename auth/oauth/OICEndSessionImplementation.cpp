#include "OICEndSessionImplementation.h"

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
    return {nullptr, stateMismatchError(request()->state(), response->state(), response->description(), query)};
}

OICError OICEndSessionImplementation::cancelledError() const
{
    return OICErrorUtilities::errorWithCode(OICErrorCodeUserCanceledAuthorizationFlow);
}
