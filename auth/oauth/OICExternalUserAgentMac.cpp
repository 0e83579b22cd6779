/*
 * Runs one external-user-agent flow at a time by opening the request URL in the system browser
 * through Workspace::openUrl. presentExternalUserAgentRequest marks the flow busy and keeps a weak
 * reference to the session. cleanUp clears both the flag and the reference, either when opening
 * fails or when dismissExternalUserAgentAnimated is called, after which a new flow may start.
 */
#include "OICExternalUserAgentMac.h"

#include "OICDefines.h"
#include "OICErrorUtilities.h"
#include "Workspace.h"

#include <QObject>

OICExternalUserAgentMac::OICExternalUserAgentMac() = default;

OICExternalUserAgentMac::OICExternalUserAgentMac(QObject* presentingWindow, bool prefersEphemeralSession)
    : m_prefersEphemeralSession(prefersEphemeralSession)
    , m_presentingWindow(presentingWindow)
{
}

bool OICExternalUserAgentMac::presentExternalUserAgentRequest(const OICExternalUserAgentRequest& request,
                                                              std::weak_ptr<OICExternalUserAgentSession> session)
{
    // A second request while one runs is refused, and the session kept for the running flow is
    // left as it is.
    if (m_externalUserAgentFlowInProgress)
        return false;
    m_externalUserAgentFlowInProgress = true;
    m_session = session;
    if (!Workspace::openUrl(request.externalUserAgentRequestURL())) {
        // The busy flag is cleared before the session is told of the failure, so the session's
        // error handler can start a new flow on this agent.
        cleanUp();
        if (auto running = session.lock())
            running->failExternalUserAgentFlowWithError(OICErrorUtilities::errorWithCode(
                OICErrorCodeBrowserOpenError, {}, QStringLiteral("Unable to open the browser.")));
        return false;
    }
    return true;
}

// The animation flag is ignored, and the completion runs synchronously even when no flow was in
// progress.
void OICExternalUserAgentMac::dismissExternalUserAgentAnimated(bool, std::function<void()> completion)
{
    if (m_externalUserAgentFlowInProgress)
        cleanUp();
    if (completion)
        completion();
}

void OICExternalUserAgentMac::cleanUp()
{
    m_session.reset();
    m_externalUserAgentFlowInProgress = false;
}
