#pragma once

#include "MainQueue.h"
#include "OICDefines.h"
#include "OICErrorUtilities.h"
#include "OICExternalUserAgent.h"
#include "OICURLChecks.h"
#include "OICURLQueryComponent.h"

#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>

// What the authorization session and the end-session flow share: present the request through an
// agent, take the matching redirect once, cancel, and deliver the result once on the main queue.
// `Request` is the request class, `Response` the response class (both used through shared pointers).
template <typename Request, typename Response>
class OICExternalUserAgentFlow : public OICExternalUserAgentSession,
                                 public std::enable_shared_from_this<OICExternalUserAgentFlow<Request, Response>> {
public:
    using RequestPtr = std::shared_ptr<const Request>;
    using ResponsePtr = std::shared_ptr<const Response>;
    using Callback = std::function<void(ResponsePtr, const OICError&)>;

    explicit OICExternalUserAgentFlow(RequestPtr request)
        : m_request(std::move(request))
    {
    }

    const RequestPtr& request() const { return m_request; }

    // Asks the agent to show the request; -9 when it refuses, -16 for an insecure endpoint (nothing is
    // shown then), or the flow's own refusal (refusalBeforePresenting()).
    void presentWithExternalUserAgent(std::shared_ptr<OICExternalUserAgent> externalUserAgent, Callback callback)
    {
        m_externalUserAgent = std::move(externalUserAgent);
        m_callback = std::move(callback);
        if (!m_request) {
            didFinish(nullptr, refusedError());
            return;
        }
        const QUrl url = m_request->externalUserAgentRequestURL();
        if (!OICURLChecks::isAllowedEndpoint(url)) {
            didFinish(nullptr, OICURLChecks::insecureEndpointError(url));
            return;
        }
        if (const OICError refusal = refusalBeforePresenting()) {
            didFinish(nullptr, refusal);
            return;
        }
        if (!m_externalUserAgent || !m_externalUserAgent->presentExternalUserAgentRequest(*m_request, this->weak_from_this())) {
            // When the agent already failed the flow itself, this finds it finished and does nothing.
            didFinish(nullptr, refusedError());
        }
    }

    bool shouldHandleURL(const QUrl& url) const
    {
        return m_request && URLMatchesRedirectionURL(url, redirectURL());
    }

    // Scheme (any case), user, password, host, port and path equal; query and fragment ignored.
    static bool URLMatchesRedirectionURL(const QUrl& url, const QUrl& redirectionURL)
    {
        const QUrl a = url.adjusted(QUrl::NormalizePathSegments);
        const QUrl b = redirectionURL.adjusted(QUrl::NormalizePathSegments);
        return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.userName() == b.userName()
            && a.password() == b.password() && a.host() == b.host() && a.port() == b.port()
            && a.path(QUrl::FullyEncoded) == b.path(QUrl::FullyEncoded);
    }

    void cancel() override { cancelWithCompletion(nullptr); }

    void cancelWithCompletion(std::function<void()> completion) override
    {
        auto self = this->shared_from_this();
        dismissThen([self, completion = std::move(completion)] {
            self->didFinish(nullptr, self->cancelledError());
            if (completion)
                MainQueue::post(completion);
        });
    }

    bool resumeExternalUserAgentFlowWithURL(const QUrl& url) override
    {
        if (!shouldHandleURL(url))
            return false;
        if (isFinished()) {
            qCWarning(lcOAuth).noquote() << OICOAuthExceptionInvalidAuthorizationFlow;
            return false;
        }
        // Any local process can reach the redirect address: only the answer to this request, which
        // alone knows the state, may end the flow, be it with a code or an error.
        const QStringList states = OICURLQueryComponent(url).valuesForParameter(QStringLiteral("state"));
        if (states.size() > 1 || states.value(0) != m_request->state()) {
            qCWarning(lcOAuth) << "Ignored a redirect without the state of the waiting request; still waiting for "
                                  "the browser";
            return false;
        }
        auto [response, error] = resultForRedirect(url);
        auto self = this->shared_from_this();
        dismissThen([self, response = std::move(response), error = std::move(error)] {
            self->didFinish(response, error);
        });
        return true;
    }

    void failExternalUserAgentFlowWithError(const OICError& error) override { didFinish(nullptr, error); }

    bool isFinished() const override { return !m_callback; }

protected:
    virtual QUrl redirectURL() const = 0;
    // The response or the error that a matching redirect URL with the request's state stands for.
    virtual std::pair<ResponsePtr, OICError> resultForRedirect(const QUrl& url) const = 0;
    virtual OICError cancelledError() const = 0;
    virtual OICError refusalBeforePresenting() const { return {}; }

    static OICError refusedError()
    {
        return OICErrorUtilities::errorWithCode(OICErrorCodeSafariOpenError, {}, QStringLiteral("Unable to open Safari."));
    }

private:
    void dismissThen(std::function<void()> next)
    {
        if (m_externalUserAgent)
            m_externalUserAgent->dismissExternalUserAgentAnimated(true, std::move(next));
        else
            next();
    }

    void didFinish(ResponsePtr response, const OICError& error)
    {
        Callback callback = std::move(m_callback);
        m_callback = nullptr;
        m_externalUserAgent.reset();
        if (callback)
            MainQueue::post([callback = std::move(callback), response, error] { callback(response, error); });
    }

    RequestPtr m_request;
    std::shared_ptr<OICExternalUserAgent> m_externalUserAgent;
    Callback m_callback;
};
