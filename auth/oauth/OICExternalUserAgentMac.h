#pragma once

#include "OICExternalUserAgent.h"

#include <QPointer>

#include <memory>

class QObject;

// The external user agent of the desktop: the default browser, opened through the workspace opener.
// A presenting window and the ephemeral flag are kept for callers that pass them; this platform has
// no in-window web-authentication session, so the browser is used whatever they say.
class OICExternalUserAgentMac : public OICExternalUserAgent {
public:
    OICExternalUserAgentMac();
    explicit OICExternalUserAgentMac(QObject* presentingWindow, bool prefersEphemeralSession = false);

    // NO while another flow runs on this agent; -10 on the session when the browser cannot be opened.
    bool presentExternalUserAgentRequest(const OICExternalUserAgentRequest& request,
                                         std::weak_ptr<OICExternalUserAgentSession> session) override;
    void dismissExternalUserAgentAnimated(bool animated, std::function<void()> completion) override;

    bool prefersEphemeralSession() const { return m_prefersEphemeralSession; }
    QObject* presentingWindow() const { return m_presentingWindow; }

private:
    void cleanUp();

    bool m_externalUserAgentFlowInProgress = false;
    std::weak_ptr<OICExternalUserAgentSession> m_session;
    bool m_prefersEphemeralSession = false;
    QPointer<QObject> m_presentingWindow;
};
