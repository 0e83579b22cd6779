#pragma once

#include "OICError.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The three parties of a browser flow talk only through these roles.

// A request shown in the external user agent (authorization request, end-session request).
class OICExternalUserAgentRequest {
public:
    virtual ~OICExternalUserAgentRequest() = default;
    virtual QUrl externalUserAgentRequestURL() const = 0;
    virtual QString redirectScheme() const = 0;
};

// One running flow, waiting for its redirect.
class OICExternalUserAgentSession {
public:
    virtual ~OICExternalUserAgentSession() = default;
    virtual void cancel() = 0;
    virtual void cancelWithCompletion(std::function<void()> completion) = 0;
    // Whether the URL was this flow's redirect and was taken. A finished flow takes nothing, and no
    // flow takes a redirect without its request's state (another process may send one); the flow
    // waits on for the real one then.
    virtual bool resumeExternalUserAgentFlowWithURL(const QUrl& url) = 0;
    virtual void failExternalUserAgentFlowWithError(const OICError& error) = 0;
    // Whether the flow has delivered its result.
    virtual bool isFinished() const = 0;
};

// What shows a request to the user (the default browser here).
class OICExternalUserAgent {
public:
    virtual ~OICExternalUserAgent() = default;
    // Whether the request could be presented. The agent serves one flow at a time and keeps only a
    // weak reference to it.
    virtual bool presentExternalUserAgentRequest(const OICExternalUserAgentRequest& request,
                                                 std::weak_ptr<OICExternalUserAgentSession> session) = 0;
    virtual void dismissExternalUserAgentAnimated(bool animated, std::function<void()> completion) = 0;
};
