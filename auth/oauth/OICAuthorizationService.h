#pragma once

#include "OICAuthorizationRequest.h"
#include "OICAuthorizationResponse.h"
#include "OICEndSessionRequest.h"
#include "OICEndSessionResponse.h"
#include "OICError.h"
#include "OICExternalUserAgent.h"
#include "OICRegistrationRequest.h"
#include "OICRegistrationResponse.h"
#include "OICServiceConfiguration.h"
#include "OICTokenRequest.h"
#include "OICTokenResponse.h"

#include <QUrl>

#include <functional>
#include <memory>

class QObject;

// The operations of the OpenID Connect client: discovery, token and registration requests, and
// showing authorization and end-session requests in an external user agent. Every callback runs
// once, on the main thread, with exactly one of result and error set.
class OICAuthorizationService {
public:
    using DiscoveryCallback = std::function<void(OICServiceConfiguration::Ptr, const OICError&)>;
    using TokenCallback = std::function<void(OICTokenResponse::Ptr, const OICError&)>;
    using AuthorizationCallback = std::function<void(OICAuthorizationResponse::Ptr, const OICError&)>;
    using EndSessionCallback = std::function<void(OICEndSessionResponse::Ptr, const OICError&)>;
    using RegistrationCallback = std::function<void(OICRegistrationResponse::Ptr, const OICError&)>;

    // Fetches "<issuer>/.well-known/openid-configuration".
    static void discoverServiceConfigurationForIssuer(const QUrl& issuerURL, DiscoveryCallback completion);
    static void discoverServiceConfigurationForDiscoveryURL(const QUrl& discoveryURL, DiscoveryCallback completion);
    static QUrl discoveryURLForIssuer(const QUrl& issuerURL);

    // Sends a token request; an ID token in the answer is checked (issuer, audience, expiry, issue
    // time and, for the code grant, the nonce of `originalAuthorizationResponse`'s request).
    static void performTokenRequest(OICTokenRequest::Ptr request, TokenCallback callback);
    static void performTokenRequest(OICTokenRequest::Ptr request,
                                    OICAuthorizationResponse::Ptr originalAuthorizationResponse,
                                    TokenCallback callback);

    // Shows the request in `externalUserAgent` and returns the running flow; keep it (the loopback
    // redirect handler does) until it finishes.
    static std::shared_ptr<OICExternalUserAgentSession> presentAuthorizationRequest(
        OICAuthorizationRequest::Ptr request, std::shared_ptr<OICExternalUserAgent> externalUserAgent,
        AuthorizationCallback callback);
    // In the default browser. The window forms exist for the callers' sake; this platform has no
    // in-window web-authentication session, so they open the browser too.
    static std::shared_ptr<OICExternalUserAgentSession> presentAuthorizationRequest(
        OICAuthorizationRequest::Ptr request, AuthorizationCallback callback);
    static std::shared_ptr<OICExternalUserAgentSession> presentAuthorizationRequest(
        OICAuthorizationRequest::Ptr request, QObject* presentingWindow, AuthorizationCallback callback);
    static std::shared_ptr<OICExternalUserAgentSession> presentAuthorizationRequest(
        OICAuthorizationRequest::Ptr request, QObject* presentingWindow, bool prefersEphemeralSession,
        AuthorizationCallback callback);

    static std::shared_ptr<OICExternalUserAgentSession> presentEndSessionRequest(
        OICEndSessionRequest::Ptr request, std::shared_ptr<OICExternalUserAgent> externalUserAgent,
        EndSessionCallback callback);

    static void performRegistrationRequest(OICRegistrationRequest::Ptr request, RegistrationCallback completion);

    OICAuthorizationService() = delete;

private:
    // The ID-token checks of a successful token answer; an unset error when they pass.
    static OICError checkIDToken(const OICTokenResponse& response, const OICAuthorizationResponse* original);
};
