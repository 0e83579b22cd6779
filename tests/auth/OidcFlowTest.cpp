// The whole browser sign-in against the loopback OpenID provider: discovery, the authorization
// request walked by a stand-in browser, the loopback redirect, the code exchange and the landing
// page; refusals, end session and registration; and what reaches the log.
#include "OAuthTestSupport.h"

#include "HTTPServer.h"
#include "HttpWalkingOpener.h"
#include "LandingPageService.h"
#include "LoopbackHttpServer.h"
#include "OICAuthState.h"
#include "OICAuthorizationService.h"
#include "OICAuthorizationSession.h"
#include "OICDefines.h"
#include "OICExternalUserAgentMac.h"
#include "OICRedirectHTTPHandler.h"
#include "OICURLQueryComponent.h"
#include "OidcProvider.h"
#include "Workspace.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using Fixtures::HttpWalkingOpener;
using Fixtures::LoopbackHttpServer;
using Fixtures::OidcProvider;
using OAuthTest::waitFor;

// The client the provider registers in SetUp. The secret is also one of the values the log test
// requires never to appear.
const QString kClientId = QStringLiteral("2b2d4a11-e9c9-42b1-5a14-1e3c1a7c4c29");
const QString kClientSecret = QStringLiteral("5B0E7A21-93C4-4F6D-A8B2-1C7E9D3F6A40");

// One provider setup per instantiation. name becomes the test suffix, tls turns on TLS for the
// loopback server, and issuerPath puts the issuer at the root or under a path.
struct FlowParam {
    const char* name;
    bool tls;
    QString issuerPath;
};

class OidcFlowTest : public testing::TestWithParam<FlowParam> {
protected:
    void SetUp() override
    {
        // TLS has to be enabled before start, because start opens the listener with the
        // configuration in effect.
        if (GetParam().tls)
            server.enableTls(LoopbackHttpServer::testServerTlsConfiguration());
        ASSERT_TRUE(server.start());
        provider = std::make_unique<OidcProvider>(server, GetParam().issuerPath);
        provider->setClient(kClientId, kClientSecret);
        // From here on, opening a URL makes walker follow it over HTTP. The previous opener is
        // kept so TearDown can put it back, even after tests that replace the opener again.
        previousOpener = Workspace::setOpener(walker.opener());
    }

    void TearDown() override { Workspace::setOpener(previousOpener); }

    // Runs discovery to completion on the event loop. A discovery error becomes a test failure,
    // and the null configuration is returned.
    OICServiceConfiguration::Ptr discover()
    {
        OICServiceConfiguration::Ptr found;
        bool done = false;
        OICAuthorizationService::discoverServiceConfigurationForIssuer(
            provider->issuer(), [&](OICServiceConfiguration::Ptr configuration, const OICError& error) {
                EXPECT_FALSE(error) << error.toString().toStdString();
                found = configuration;
                done = true;
            });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return found;
    }

    // Shared with the completion through shared_ptr, so the callback stays valid whenever it runs.
    struct SignIn {
        bool done = false;
        OICAuthState::Ptr state;
        OICError error;
    };

    // Starts the sign-in as the application does; the browser is sent to the provider.
    std::shared_ptr<SignIn> startSignIn()
    {
        auto outcome = std::make_shared<SignIn>();
        // The site name holds angle brackets so the landing page shows whether it is HTML-escaped.
        landing = std::make_unique<LandingPageService>(QStringLiteral("Site <One>"));
        const QUrl landingURL = landing->startHTTPListener();
        // The handler is given the landing URL; after a successful redirect the browser is sent on
        // there.
        handler = std::make_unique<OICRedirectHTTPHandler>(landingURL);
        // The redirect URI is the desktop-callback path resolved against the handler's own
        // listener, so the provider's redirect comes back to this process.
        const QUrl redirectURI = handler->startHTTPListener().resolved(QUrl("desktop-callback"));
        auto configuration = discover();
        // If discovery fails, the outcome is finished at once with neither state nor error.
        if (!configuration) {
            outcome->done = true;
            return outcome;
        }
        request = OICAuthorizationRequest::generate(configuration, kClientId, kClientSecret, {OICScopeOpenID},
                                                    redirectURI, OICResponseTypeCode);
        // Presenting the request opens the authorization URL through the Workspace opener.
        auto flow = OICAuthState::authStateByPresentingAuthorizationRequest(
            request, [outcome](OICAuthState::Ptr state, const OICError& error) {
                outcome->state = state;
                outcome->error = error;
                outcome->done = true;
            });
        // The handler must know the flow, or it has nothing to hand the loopback redirect to.
        handler->setCurrentAuthorizationFlow(flow);
        return outcome;
    }

    // Runs the sign-in and returns the state or the error.
    std::pair<OICAuthState::Ptr, OICError> signIn()
    {
        // The wait needs both the callback and one finished walk, so the hops include the landing
        // page.
        const auto outcome = startSignIn();
        EXPECT_TRUE(waitFor([&] { return outcome->done && walker.finishedWalks() == 1; }));
        return {outcome->state, outcome->error};
    }

    // Starts the sign-in with a browser that waits; returns the URL it was sent to.
    std::pair<std::shared_ptr<SignIn>, QUrl> startSignInWithWaitingBrowser()
    {
        // This opener records the URL and reports success without visiting it, so the sign-in
        // stays waiting for a redirect the test delivers itself.
        auto held = std::make_shared<QList<QUrl>>();
        Workspace::setOpener([held](const QUrl& url) {
            held->append(url);
            return true;
        });
        auto outcome = startSignIn();
        EXPECT_TRUE(waitFor([held] { return !held->isEmpty(); }));
        // value(0) gives an empty, invalid QUrl if nothing was opened, which callers check with
        // isValid.
        return {outcome, held->value(0)};
    }

    // Members are built in declaration order, so trust is in place before server and walker are
    // constructed.
    OAuthTest::TrustTestCa trust;
    LoopbackHttpServer server;
    std::unique_ptr<OidcProvider> provider;
    HttpWalkingOpener walker;
    Workspace::Opener previousOpener;
    std::unique_ptr<LandingPageService> landing;
    std::unique_ptr<OICRedirectHTTPHandler> handler;
    OICAuthorizationRequest::Ptr request;
};

// Each test runs once over plain HTTP with the issuer at the root, and once over TLS with the
// issuer under /login/.
INSTANTIATE_TEST_SUITE_P(Providers, OidcFlowTest,
                         testing::Values(FlowParam{"PlainAtRoot", false, "/"},
                                         FlowParam{"TlsUnderLogin", true, "/login/"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(OidcFlowTest, SignsInAndLandsOnTheSitePage)
{
    OAuthTest::LogCapture log;
    const auto [state, error] = signIn();
    ASSERT_TRUE(state) << error.toString().toStdString();
    const auto issued = provider->issuedTokens();
    ASSERT_EQ(issued.size(), 1);
    EXPECT_EQ(state->accessToken(), issued.first().accessToken);
    EXPECT_TRUE(state->accessToken().startsWith("eyJhb"));
    EXPECT_EQ(state->idToken(), issued.first().idToken);
    EXPECT_EQ(state->refreshToken(), issued.first().refreshToken);
    EXPECT_TRUE(state->isAuthorized());
    EXPECT_TRUE(state->isTokenFresh());

    // The browser went: provider -> loopback redirect -> landing page.
    const auto hops = walker.hops();
    // Three hops: the provider's 302 to the loopback redirect, the handler's 302 to the landing
    // page, and the landing page's 200.
    ASSERT_EQ(hops.size(), 3);
    EXPECT_EQ(hops.at(0).status, 302);
    EXPECT_TRUE(hops.at(0).url.toString().startsWith(provider->issuer().toString() + "authorize?"));
    EXPECT_EQ(hops.at(1).status, 302);
    EXPECT_EQ(hops.at(1).url.path(), QStringLiteral("/desktop-callback"));
    EXPECT_EQ(hops.at(2).status, 200);
    // The brackets arrive escaped, so the site name is HTML-escaped on the page.
    EXPECT_TRUE(hops.at(2).body.contains("Site &lt;One&gt;"));
    // After success both listeners have stopped.
    EXPECT_FALSE(handler->isListening());
    EXPECT_FALSE(landing->isListening());

    // The token request authenticated the application's client with HTTP Basic.
    const auto tokenRequest = std::find_if(server.requests().cbegin(), server.requests().cend(),
                                           [](const auto& r) { return r.path.endsWith("/token"); });
    ASSERT_NE(tokenRequest, server.requests().cend());
    // The client authenticated with an HTTP Basic header; the body carries no client_id.
    EXPECT_TRUE(tokenRequest->header("Authorization").startsWith("Basic "));
    EXPECT_FALSE(tokenRequest->body.contains("client_id"));

    // A refresh with the stored state rotates the refresh token.
    state->setNeedsTokenRefresh();
    bool refreshed = false;
    state->performActionWithFreshTokens([&](const QString& accessToken, const QString&, const OICError& error) {
        EXPECT_FALSE(error) << error.toString().toStdString();
        EXPECT_EQ(accessToken, provider->issuedTokens().last().accessToken);
        refreshed = true;
    });
    ASSERT_TRUE(waitFor([&] { return refreshed; }));
    // The refresh returns the provider's newest access token, and the state stores the refresh
    // token the provider rotated to.
    EXPECT_EQ(state->refreshToken(), provider->currentRefreshToken());

    // No secret reached the log, not even a verbose line.
    const QString code = OICURLQueryComponent(hops.at(1).url).valuesForParameter("code").value(0);
    ASSERT_FALSE(code.isEmpty());
    // Every secret of the flow: code, client secret, PKCE verifier, state, nonce, and each token
    // issued, including those from the refresh.
    QStringList secrets = {code, kClientSecret, request->codeVerifier(), request->state(), request->nonce()};
    for (const auto& tokens : provider->issuedTokens())
        secrets << tokens.accessToken << tokens.idToken << tokens.refreshToken;
    const QStringList lines = log.lines();
    // A non-empty log keeps the secret check from passing with nothing to check.
    EXPECT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

// The whole answer of the listener to a GET of the URL's path and query.
QByteArray askListener(const QUrl& url)
{
    // Speaks raw HTTP to a loopback listener. The GET, carrying only path and query, is written
    // once connected. It reads until the body ends with </html> or the peer disconnects. waitFor's
    // result is ignored, so after a timeout it returns whatever arrived.
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        socket.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                     + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    waitFor([&] { return received.endsWith("</html>") || socket.state() == QAbstractSocket::UnconnectedState; });
    return received;
}

TEST_P(OidcFlowTest, RedirectsWithoutTheRequestsStateLeaveTheSignInWaitingForTheRealOne)
{
    OAuthTest::LogCapture log;
    const auto [signingIn, authorizeURL] = startSignInWithWaitingBrowser();
    ASSERT_TRUE(authorizeURL.isValid());
    const QString state = request->state();
    // Each forgery either lacks the request's state or pairs it with a second, different state; a
    // repeated state counts as not matching.
    const QString forgeries[] = {
        "code=forged&state=forged",
        "error=access_denied",
        "error=access_denied&state=forged",
        "code=forged",
        "code=forged&state=" + state + "&state=forged",
    };
    for (const QString& query : forgeries) {
        QUrl forged = request->redirectURL();
        forged.setQuery(query);
        const QByteArray answer = askListener(forged);
        // Each forgery gets a 404 error page with no Location header. The sign-in keeps waiting
        // and the listener keeps listening for the real redirect.
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 404 ")) << query.toStdString() << ": " << answer.toStdString();
        EXPECT_TRUE(answer.endsWith("<html><body>Sign-in Error: Not a valid redirect.</body></html>"))
            << query.toStdString();
        EXPECT_FALSE(answer.contains("Location")) << query.toStdString();
        EXPECT_FALSE(signingIn->done) << query.toStdString();
        EXPECT_TRUE(handler->isListening()) << query.toStdString();
    }
    // The log notes the ignored redirects but never contains the request's state.
    EXPECT_TRUE(log.lineContaining("Ignored a redirect without the state of the waiting request"));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(state)) << line.toStdString();

    // The browser brings the provider's answer: the sign-in completes.
    walker.opener()(authorizeURL);
    // The real redirect still completes the sign-in after the forgeries.
    ASSERT_TRUE(waitFor([&] { return signingIn->done && walker.finishedWalks() == 1; }));
    ASSERT_TRUE(signingIn->state) << signingIn->error.toString().toStdString();
    EXPECT_EQ(signingIn->state->accessToken(), provider->issuedTokens().value(0).accessToken);
    // Only one code exchange happened, so none of the forgeries reached the token endpoint.
    EXPECT_EQ(provider->tokenRequestCount(), 1);
    EXPECT_TRUE(walker.hops().last().body.contains("Site &lt;One&gt;"));
}

TEST_P(OidcFlowTest, ACrowdedListenerStillTakesTheBrowsersRedirect)
{
    const auto previous = HTTPServer::requestLineTimeout();
    // The timeout is raised so the silent connections are not closed by it during the test; it is
    // restored before any assertion can stop the test.
    HTTPServer::setRequestLineTimeout(std::chrono::minutes(1)); // the crowd stays until pushed out
    const auto [signingIn, authorizeURL] = startSignInWithWaitingBrowser();
    ASSERT_TRUE(authorizeURL.isValid());
    const quint16 port = quint16(request->redirectURL().port());

    // Another local process floods one connection with requests and reads no answer...
    QByteArray flood;
    // 32 MiB of pipelined requests on one connection.
    while (flood.size() < 32 * 1024 * 1024) // more than the kernel buffers hold
        flood += "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QTcpSocket flooder;
    // A one-byte read buffer keeps the flooder from taking in answers, so the answers back up on
    // the listener's side.
    flooder.setReadBufferSize(1);
    flooder.connectToHost(QHostAddress::LocalHost, port);
    flooder.write(flood);
    // Answers have started, so the listener is already serving the flood.
    ASSERT_TRUE(waitFor([&] { return flooder.bytesAvailable() > 0; })); // answers have begun
    // ...and opens every slot without saying a word.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Fills every connection slot with a socket that never sends anything.
    for (int i = 0; i < HTTPServer::kMaximumConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // Waits until each connect has been accepted or refused.
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(idle.cbegin(), idle.cend(),
                           [](const auto& socket) { return socket->state() != QAbstractSocket::ConnectingState; });
    }));

    walker.opener()(authorizeURL);
    const bool done = waitFor([&] { return signingIn->done && walker.finishedWalks() == 1; });
    // Restored before the ASSERTs so a failure does not leave the one-minute timeout to later
    // tests.
    HTTPServer::setRequestLineTimeout(previous);
    ASSERT_TRUE(done);
    ASSERT_TRUE(signingIn->state) << signingIn->error.toString().toStdString();
    EXPECT_EQ(provider->tokenRequestCount(), 1);
    // Bytes still unsent mean the listener stopped reading the flood while answers went unread,
    // instead of pulling all of it in.
    EXPECT_GT(flooder.bytesToWrite(), 0) << "the flood was read ahead of its answers";
}

TEST_P(OidcFlowTest, AccessDeniedShowsTheErrorPageNotTheSuccessPage)
{
    // The provider answers the authorization with access_denied and this description.
    provider->setAuthorizeError(QStringLiteral("access_denied"), QStringLiteral("The user declined."));
    const auto [state, error] = signIn();
    EXPECT_FALSE(state);
    EXPECT_EQ(error.domain, OICOAuthAuthorizationErrorDomain);
    EXPECT_EQ(error.code, -4);
    EXPECT_EQ(error.description, QStringLiteral("access_denied: The user declined."));
    const auto hops = walker.hops();
    // Two hops: the provider's redirect, then the handler's error page with status 200; no landing
    // page is reached.
    ASSERT_EQ(hops.size(), 2);
    EXPECT_EQ(hops.at(1).status, 200);
    EXPECT_EQ(hops.at(1).body, QByteArray("<html><body>Sign-in Error: access_denied</body></html>"));
    EXPECT_FALSE(handler->isListening());
    // The landing listener stays up, because the browser was never sent there.
    EXPECT_TRUE(landing->isListening()); // nobody was sent there
}

TEST_P(OidcFlowTest, EndSessionAndRegistrationAgainstTheProvider)
{
    auto configuration = discover();
    ASSERT_TRUE(configuration);

    // A handler without a landing URL, used only for the logout redirect.
    OICRedirectHTTPHandler logoutHandler;
    const QUrl base = logoutHandler.startHTTPListener();
    auto endSession = OICEndSessionRequest::generate(configuration, QStringLiteral("id-token-hint"),
                                                     base.resolved(QUrl("desktop-callback")));
    ASSERT_TRUE(endSession);
    // The test expects the generated state to be 43 characters long and to appear exactly once in
    // the end-session URL.
    EXPECT_EQ(endSession->state().size(), 43);
    EXPECT_EQ(OICURLQueryComponent(endSession->endSessionRequestURL()).valuesForParameter("state"),
              QStringList{endSession->state()});
    OICEndSessionResponse::Ptr ended;
    bool done = false;
    // Presented through its own agent. Setting the flow on logoutHandler lets the provider's
    // redirect finish it.
    auto flow = OICAuthorizationService::presentEndSessionRequest(
        endSession, std::make_shared<OICExternalUserAgentMac>(),
        [&](OICEndSessionResponse::Ptr response, const OICError& error) {
            EXPECT_FALSE(error) << error.toString().toStdString();
            ended = response;
            done = true;
        });
    logoutHandler.setCurrentAuthorizationFlow(flow);
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(ended);
    // The end-session response echoes the request's state.
    EXPECT_EQ(ended->state(), endSession->state());

    // Registers one redirect URI with the code response type, the authorization_code and
    // refresh_token grants, and client_secret_basic.
    auto registration = OICRegistrationRequest::create(configuration, {base.resolved(QUrl("desktop-callback"))},
                                                       {"code"}, {"authorization_code", "refresh_token"}, {},
                                                       "client_secret_basic");
    OICRegistrationResponse::Ptr registered;
    done = false;
    OICAuthorizationService::performRegistrationRequest(registration,
                                                        [&](OICRegistrationResponse::Ptr response, const OICError& error) {
        EXPECT_FALSE(error) << error.toString().toStdString();
        registered = response;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(registered);
    EXPECT_TRUE(registered->clientID().startsWith("client-"));
    EXPECT_TRUE(registered->registrationClientURI().isValid());
}

TEST_P(OidcFlowTest, AnAbandonedSignInEndsWhenTheListenerStartsAgain)
{
    // RecordOnly records opened URLs without visiting them, so this flow never gets a redirect.
    HttpWalkingOpener abandoning(HttpWalkingOpener::Mode::RecordOnly);
    Workspace::setOpener(abandoning.opener());
    handler = std::make_unique<OICRedirectHTTPHandler>();
    const QUrl redirectURI = handler->startHTTPListener().resolved(QUrl("desktop-callback"));
    auto configuration = discover();
    ASSERT_TRUE(configuration);
    request = OICAuthorizationRequest::generate(configuration, kClientId, kClientSecret, {OICScopeOpenID}, redirectURI,
                                                OICResponseTypeCode);
    auto finished = std::make_shared<std::pair<bool, OICError>>();
    handler->setCurrentAuthorizationFlow(OICAuthState::authStateByPresentingAuthorizationRequest(
        request, [finished](OICAuthState::Ptr, const OICError& error) { *finished = {true, error}; }));
    // The browser was asked once, for the request's exact authorization URL.
    ASSERT_EQ(abandoning.openedUrls().size(), 1);
    EXPECT_EQ(abandoning.openedUrls().first(), request->authorizationRequestURL());

    // The user tries again: the new listener ends the old flow.
    EXPECT_TRUE(handler->startHTTPListener().isValid());
    // Starting the listener again ended the waiting flow with a general-domain error, and no code
    // was ever exchanged.
    ASSERT_TRUE(waitFor([finished] { return finished->first; }));
    EXPECT_EQ(finished->second.domain, OICGeneralErrorDomain);
    EXPECT_EQ(finished->second.code, -4);
    EXPECT_EQ(provider->tokenRequestCount(), 0);
}

// ---- the flow without a provider ----------------------------------------------------------------

OICAuthorizationRequest::Ptr loopbackRequest()
{
    // The redirect goes to fixed port 5000 with nothing listening there; these tests never deliver
    // a redirect over the network.
    return OICAuthorizationRequest::generate(OAuthTest::configurationAt(QUrl("https://login.example.test/")), kClientId,
                                             kClientSecret, {OICScopeOpenID},
                                             QUrl("http://127.0.0.1:5000/desktop-callback"), OICResponseTypeCode);
}

// The outcome of one presented request, shared with its completion.
struct Finished {
    bool done = false;
    OICError error;
    OICAuthorizationResponse::Ptr response;
};

TEST(AuthorizationSessionTest, BrowserFailureBusyAgentAndCancel)
{
    // An opener that returns false makes presenting the request fail with "Unable to open the
    // browser."; the previous opener is restored at the end.
    const auto previous = Workspace::setOpener([](const QUrl&) { return false; });
    auto noBrowser = std::make_shared<Finished>();
    auto session = OICAuthorizationService::presentAuthorizationRequest(
        loopbackRequest(), [noBrowser](OICAuthorizationResponse::Ptr, const OICError& error) {
            noBrowser->done = true;
            noBrowser->error = error;
        });
    ASSERT_TRUE(waitFor([noBrowser] { return noBrowser->done; }));
    EXPECT_EQ(noBrowser->error.code, -10);
    EXPECT_EQ(noBrowser->error.description, QStringLiteral("Unable to open the browser."));

    QList<QUrl> opened;
    Workspace::setOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    // Both requests share one agent. The second is refused with -9 while the first is running, and
    // the browser opens only once.
    auto agent = std::make_shared<OICExternalUserAgentMac>();
    auto first = std::make_shared<Finished>();
    auto second = std::make_shared<Finished>();
    auto running = OICAuthorizationService::presentAuthorizationRequest(
        loopbackRequest(), agent, [first](OICAuthorizationResponse::Ptr, const OICError& error) {
            first->done = true;
            first->error = error;
        });
    auto refused = OICAuthorizationService::presentAuthorizationRequest(
        loopbackRequest(), agent, [second](OICAuthorizationResponse::Ptr, const OICError& error) {
            second->done = true;
            second->error = error;
        });
    ASSERT_TRUE(waitFor([second] { return second->done; }));
    EXPECT_EQ(second->error.code, -9);
    EXPECT_EQ(opened.size(), 1);

    bool completionAfterFinish = false;
    // The cancel completion records whether the first flow's callback had already run, so the test
    // can check that cancel completion comes after the flow's own completion.
    running->cancelWithCompletion([first, &completionAfterFinish] { completionAfterFinish = first->done; });
    ASSERT_TRUE(waitFor([first] { return first->done; }));
    EXPECT_EQ(first->error.code, -3);
    EXPECT_EQ(first->error.description, QStringLiteral("Authorization flow was cancelled."));
    ASSERT_TRUE(waitFor([&] { return completionAfterFinish; }));
    // A finished flow takes no redirect.
    EXPECT_FALSE(running->resumeExternalUserAgentFlowWithURL(QUrl("http://127.0.0.1:5000/desktop-callback?code=x")));
    // After the cancelled flow has finished, resume returns false for a matching redirect.
    Workspace::setOpener(previous);
}

TEST(AuthorizationSessionTest, RedirectMatching)
{
    // The scheme is upper-case here, and the first match still succeeds, so scheme case is
    // ignored.
    const QUrl redirect("HTTP://127.0.0.1:5000/desktop-callback");
    using Session = OICAuthorizationSession;
    EXPECT_TRUE(Session::URLMatchesRedirectionURL(QUrl("http://127.0.0.1:5000/desktop-callback?code=1"), redirect));
    EXPECT_FALSE(Session::URLMatchesRedirectionURL(QUrl("http://127.0.0.1:5001/desktop-callback?code=1"), redirect));
    EXPECT_FALSE(Session::URLMatchesRedirectionURL(QUrl("http://127.0.0.1:5000/other?code=1"), redirect));
    EXPECT_FALSE(Session::URLMatchesRedirectionURL(QUrl("http://[::1]:5000/desktop-callback"), redirect));
}

TEST(AuthorizationSessionTest, InsecureAuthorizationEndpointIsNeverOpened)
{
    QList<QUrl> opened;
    const auto previous = Workspace::setOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    // The authorization endpoint uses plain http.
    auto request = OICAuthorizationRequest::generate(OAuthTest::configurationAt(QUrl("http://login.example.test/")),
                                                     kClientId, {}, {OICScopeOpenID},
                                                     QUrl("http://127.0.0.1:5000/desktop-callback"), OICResponseTypeCode);
    auto finished = std::make_shared<Finished>();
    auto session = OICAuthorizationService::presentAuthorizationRequest(
        request, [finished](OICAuthorizationResponse::Ptr, const OICError& error) {
            finished->done = true;
            finished->error = error;
        });
    ASSERT_TRUE(waitFor([finished] { return finished->done; }));
    Workspace::setOpener(previous);
    // An http authorization endpoint fails with -16 before anything is opened; the opener never
    // sees a URL.
    EXPECT_EQ(finished->error.code, -16);
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
