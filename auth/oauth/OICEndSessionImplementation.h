#pragma once

#include "OICEndSessionRequest.h"
#include "OICEndSessionResponse.h"
#include "OICExternalUserAgentFlow.h"

// One running end-session flow: matches redirects against the post-logout redirect URL and checks
// the state; an "error" in the redirect is not examined.
class OICEndSessionImplementation : public OICExternalUserAgentFlow<OICEndSessionRequest, OICEndSessionResponse> {
public:
    using OICExternalUserAgentFlow::OICExternalUserAgentFlow;

protected:
    QUrl redirectURL() const override;
    std::pair<ResponsePtr, OICError> resultForRedirect(const QUrl& url) const override;
    OICError cancelledError() const override;
};
