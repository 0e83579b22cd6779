/*
 * Supplies the end-session flow with its redirect address, turns a matched redirect's query into
 * an end-session response, and reports cancellation as user-cancelled (-3).
 */
#include "OICEndSessionImplementation.h"

#include "OICURLQueryComponent.h"

QUrl OICEndSessionImplementation::redirectURL() const
{
    return request()->postLogoutRedirectURL();
}

std::pair<OICEndSessionImplementation::ResponsePtr, OICError> OICEndSessionImplementation::resultForRedirect(
    const QUrl& url) const
{
    // All query parameters go to the response, and the error part is left unset.
    return {OICEndSessionResponse::create(request(), OICURLQueryComponent(url).dictionaryValue()), OICError()};
}

OICError OICEndSessionImplementation::cancelledError() const
{
    return OICErrorUtilities::errorWithCode(OICErrorCodeUserCanceledAuthorizationFlow);
}
