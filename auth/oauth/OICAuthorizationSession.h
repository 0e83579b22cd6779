#pragma once

#include "OICAuthorizationRequest.h"
#include "OICAuthorizationResponse.h"
#include "OICExternalUserAgentFlow.h"

// One running authorization flow: shows the request, waits for its redirect, and delivers the
// authorization response or the error once (on the main queue).
class OICAuthorizationSession : public OICExternalUserAgentFlow<OICAuthorizationRequest, OICAuthorizationResponse> {
public:
    using OICExternalUserAgentFlow::OICExternalUserAgentFlow;

    // The flow refuses (-17) a request without state, PKCE challenge or, with the "openid" scope, nonce.
    void presentAuthorizationWithExternalUserAgent(std::shared_ptr<OICExternalUserAgent> externalUserAgent,
                                                   Callback callback)
    {
        presentWithExternalUserAgent(std::move(externalUserAgent), std::move(callback));
    }

protected:
    QUrl redirectURL() const override;
    std::pair<ResponsePtr, OICError> resultForRedirect(const QUrl& url) const override;
    OICError cancelledError() const override;
    OICError refusalBeforePresenting() const override;
};
