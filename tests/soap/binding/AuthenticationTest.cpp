// HTTP authentication challenges: Basic (https only) and NTLM answered from the binding's credentials,
// the shared single-sign-on credentials or the host's Domain record and keychain password; three failed
// tries cancel; missing credentials ask for the single-sign-on panel once, on the main thread.
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BasicSSLCredentialsManager.h"
#include "BindingTestSupport.h"
#include "CrmServer.h"
#include "Keychain.h"
#include "NtlmServerHandshake.h"
#include "NotificationCenter.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "SerialQueue.h"
#include "SoapTransportError.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using Binding = std::shared_ptr<BasicHttpBinding_RuzeDer5Binding>;
using Scheme = Fixtures::HttpCredentials::Scheme;

const QString kHost = QStringLiteral("127.0.0.1");
// The keyring is shared by the test programs that run side by side: this program's account is its
// own, so that no other program's entry for the same host changes the password under its calls.
const QString kUser = QStringLiteral("binding-anna");
constexpr char kNotification[] = "TAWindowsSSOChallengeNeedsCredentials";

// Records the single-sign-on notifications and the thread they arrive on.
class SSONotificationRecorder {
public:
    SSONotificationRecorder()
    {
        m_id = NotificationCenter::defaultCenter().addObserver(QLatin1String(kNotification),
                                                               [this](const Notification& notification) {
                                                                   urls.append(notification.userInfo.value(QStringLiteral("url")).toUrl());
                                                                   onMainThread.append(QThread::currentThread() == qApp->thread());
                                                               });
    }
    ~SSONotificationRecorder() { NotificationCenter::defaultCenter().removeObserver(m_id); }

    // Lets posted work run, so that notifications sent to the main queue arrive.
    void settle() const
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    QList<QUrl> urls;
    QList<bool> onMainThread;

private:
    NotificationCenter::ObserverId m_id = 0;
};

class AuthenticationTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_trustChanged)
            QSslConfiguration::setDefaultConfiguration(m_originalTls);
        std::ignore = Keychain::remove(kHost, kUser);
    }

    // A server that demands credentials, over https (trusted test certificate) or http.
    void startServer(Scheme scheme, bool tls)
    {
        server.http().requireAuthentication(Fixtures::HttpCredentials { scheme, kUser, QStringLiteral("secret") });
        if (tls) {
            m_originalTls = QSslConfiguration::defaultConfiguration();
            QSslConfiguration trusting = m_originalTls;
            trusting.addCaCertificate(Fixtures::LoopbackHttpServer::testCaCertificate());
            QSslConfiguration::setDefaultConfiguration(trusting);
            m_trustChanged = true;
            ASSERT_TRUE(server.startTls());
        } else {
            ASSERT_TRUE(server.start());
        }
        ticket = server.issueTicket();
    }

    Binding binding() const { return RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(server.serviceUrl()); }

    BasicHttpBinding_RuzeDer5Binding::Response hello(const Binding& binding) const
    {
        return binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), QStringLiteral("1"), QStringLiteral("1"), ticket);
    }

    // Requests that carried a user's credentials: Basic, or the NTLM message that proves the password
    // (the NTLM opening message names nobody).
    int requestsWithCredentials() const
    {
        int count = 0;
        for (const Fixtures::HttpRequest& request : server.http().requests()) {
            const QByteArray authorization = request.header("Authorization");
            const bool ntlmProof = authorization.startsWith("NTLM ")
                && Fixtures::NtlmServerHandshake::messageType(QByteArray::fromBase64(authorization.mid(5))) == 3;
            count += authorization.startsWith("Basic ") || ntlmProof ? 1 : 0;
        }
        return count;
    }

    static void expectCancelledAuthentication(const BasicHttpBinding_RuzeDer5Binding::Response& response)
    {
        EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
        EXPECT_EQ(response->error().code, SoapTransportError::UserCancelledAuthentication);
        EXPECT_FALSE(response->headers().has_value());
    }

    TestSessionContext context;
    Fixtures::CrmServer server;
    QString ticket;

private:
    QSslConfiguration m_originalTls;
    bool m_trustChanged = false;
};

TEST_F(AuthenticationTest, BasicOverHttpsIsAnsweredFromTheDomainRecordAndKeychain)
{
    startServer(Scheme::Basic, true);
    context.addDomain(kHost, { { QStringLiteral("Domain"), kHost }, { QStringLiteral("Username"), kUser } });
    ASSERT_TRUE(Keychain::set(kHost, kUser, "secret"));
    SSONotificationRecorder notifications;

    const Binding call = binding();
    const auto response = hello(call);
    EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
    EXPECT_EQ(server.calls().size(), 1);
    EXPECT_EQ(server.http().challengesSent(), 1);
    // The restored credentials are kept by the binding and shared for this host.
    ASSERT_TRUE(call->sslManager());
    EXPECT_EQ(call->sslManager()->username(), kUser);
    EXPECT_EQ(context.sslManagerForHost(kHost), call->sslManager());
    notifications.settle();
    EXPECT_TRUE(notifications.urls.isEmpty());
}

TEST_F(AuthenticationTest, WrongStoredBasicCredentialsAreTriedThreeTimesThenCancelled)
{
    startServer(Scheme::Basic, true);
    const Binding call = binding();
    call->setSslManager(BasicSSLCredentialsManager::managerWithUsername(kUser, QStringLiteral("wrong")));

    expectCancelledAuthentication(hello(call));
    EXPECT_EQ(requestsWithCredentials(), 3);
    EXPECT_TRUE(server.calls().isEmpty());
}

TEST_F(AuthenticationTest, BasicIsNeverAnsweredOverPlainHttp)
{
    startServer(Scheme::Basic, false);
    const Binding call = binding();
    call->setSslManager(BasicSSLCredentialsManager::managerWithUsername(kUser, QStringLiteral("secret")));
    SSONotificationRecorder notifications;

    expectCancelledAuthentication(hello(call));
    EXPECT_EQ(requestsWithCredentials(), 0);
    notifications.settle();
    EXPECT_TRUE(notifications.urls.isEmpty());
}

TEST_F(AuthenticationTest, NtlmIsAnsweredFromTheBindingsCredentials)
{
    startServer(Scheme::Ntlm, false);
    const Binding call = binding();
    call->setSslManager(BasicSSLCredentialsManager::managerWithUsername(kUser, QStringLiteral("secret")));
    const auto response = hello(call);
    EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
    EXPECT_EQ(response->headers()->value(0).toInt(), 1);
    EXPECT_EQ(server.calls().size(), 1);
}

TEST_F(AuthenticationTest, SharedSingleSignOnCredentialsAnswerOnlyTheirOwnHost)
{
    startServer(Scheme::Ntlm, false);
    const auto shared = BasicSSLCredentialsManager::managerWithUsername(kUser, QStringLiteral("secret"));
    context.ssoAuthenticated = true;

    context.setSslManager(shared, QStringLiteral("crm.example.com"));
    expectCancelledAuthentication(hello(binding()));
    EXPECT_EQ(requestsWithCredentials(), 0);

    context.setSslManager(shared, kHost);
    const Binding call = binding();
    EXPECT_FALSE(hello(call)->error().isSet());
    EXPECT_EQ(call->sslManager(), shared);
}

TEST_F(AuthenticationTest, MissingCredentialsAskForTheLoginPanelOnceOnTheMainThread)
{
    startServer(Scheme::Ntlm, false);
    SSONotificationRecorder notifications;
    SerialQueue queue(QStringLiteral("com.velmora.test_sso"));
    BasicHttpBinding_RuzeDer5Binding::Response response;
    QUrl address;
    queue.sync([&] {
        const Binding call = binding();
        address = call->address();
        response = hello(call);
    });

    expectCancelledAuthentication(response);
    EXPECT_EQ(requestsWithCredentials(), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !notifications.urls.isEmpty(); }));
    notifications.settle();
    EXPECT_EQ(notifications.urls, QList<QUrl> { address });
    EXPECT_EQ(notifications.onMainThread, QList<bool> { true });
}

TEST_F(AuthenticationTest, RefusedNtlmCredentialsMarkTheHostUnresolved)
{
    startServer(Scheme::Ntlm, false);
    SSONotificationRecorder notifications;
    const auto wrong = BasicSSLCredentialsManager::managerWithUsername(kUser, QStringLiteral("wrong"));

    const Binding call = binding();
    call->setSslManager(wrong);
    expectCancelledAuthentication(hello(call));
    EXPECT_TRUE(context.unresolvedHosts().contains(kHost));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !notifications.urls.isEmpty(); }));
    notifications.settle();
    EXPECT_EQ(notifications.urls.size(), 1);

    // While the login panel shows, no second request for it.
    context.displayingSSOLogin = true;
    const Binding again = binding();
    again->setSslManager(wrong);
    expectCancelledAuthentication(hello(again));
    notifications.settle();
    EXPECT_EQ(notifications.urls.size(), 1);
}

TEST_F(AuthenticationTest, NegotiateOfferedBesideNtlmIsAnsweredWithNtlmFromTheDomainRecord)
{
    server.http().requireAuthentication(Fixtures::HttpCredentials { Scheme::Ntlm, kUser,
                                                                    QStringLiteral("secret"), true });
    ASSERT_TRUE(server.start());
    ticket = server.issueTicket();
    context.addDomain(kHost, { { QStringLiteral("Domain"), kHost }, { QStringLiteral("Username"), kUser } });
    ASSERT_TRUE(Keychain::set(kHost, kUser, "secret"));

    const auto response = hello(binding());
    EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
    EXPECT_EQ(requestsWithCredentials(), 1);
    EXPECT_EQ(server.calls().size(), 1);
}

// A 401 that carries no challenge this client can answer is the server's reply: an HTTP-status error
// with code 401, or the SOAP fault of a text/xml body. Credentials for the host exist, and none is sent.
TEST_F(AuthenticationTest, UnanswerableChallengeEndsAsTheServersReply)
{
    startServer(Scheme::Basic, true);
    server.http().requireAuthentication(std::nullopt);
    context.addDomain(kHost, { { QStringLiteral("Domain"), kHost }, { QStringLiteral("Username"), kUser } });
    ASSERT_TRUE(Keychain::set(kHost, kUser, "secret"));
    const QByteArray fault = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                             "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>Ticket refused</faultstring>"
                             "</s:Fault></s:Body></s:Envelope>";
    struct Case {
        const char* name;
        QByteArray challenge; // empty: no WWW-Authenticate field
        QByteArray contentType;
        bool fault;           // the body is read as a SOAP fault; else the 401 error
    };
    const Case cases[] = {
        { "no challenge, html", {}, "text/html", false },
        { "no challenge, SOAP fault", {}, "text/xml; charset=utf-8", true },
        { "Digest only", "Digest realm=\"Velmora\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=\"auth\", algorithm=MD5",
          "text/html", false },
        { "Bearer only", "Bearer realm=\"Velmora\"", "text/html", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.http().clearRequests();
        server.http().route(QUrl(server.serviceUrl()).path(), [&c, &fault](const Fixtures::HttpRequest&) {
            auto reply = Fixtures::HttpResponse::withBody(401, c.contentType,
                                                          c.fault ? fault : QByteArray("<html>401</html>"));
            if (!c.challenge.isEmpty())
                reply.setHeader("WWW-Authenticate", c.challenge);
            return reply;
        });
        const auto response = hello(binding());
        if (c.fault) {
            EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
            ASSERT_TRUE(response->bodyParts().has_value());
            EXPECT_EQ(response->bodyParts()->size(), 1);
        } else {
            EXPECT_EQ(response->error().domain, QLatin1String("BasicHttpBinding_RuzeDer5BindingResponseHTTP"));
            EXPECT_EQ(response->error().code, 401);
        }
        EXPECT_EQ(server.http().requestCount(), 1);
        EXPECT_EQ(requestsWithCredentials(), 0);
    }
}

TEST_F(AuthenticationTest, AfterTheStoredPasswordChangesTheNextChallengeGetsTheNewOne)
{
    startServer(Scheme::Basic, true);
    context.addDomain(kHost, { { QStringLiteral("Domain"), kHost }, { QStringLiteral("Username"), kUser } });
    ASSERT_TRUE(Keychain::set(kHost, kUser, "secret"));
    const Binding call = binding();
    ASSERT_FALSE(hello(call)->error().isSet());

    // The password changes at the server and in the keychain; the application reports the change.
    server.http().requireAuthentication(Fixtures::HttpCredentials { Scheme::Basic, kUser, QStringLiteral("n3w") });
    ASSERT_TRUE(Keychain::set(kHost, kUser, "n3w"));
    ++context.generation;
    server.http().clearRequests();

    const auto response = hello(call);
    EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
    // One refused request, then the answer with the new password at once.
    EXPECT_EQ(server.http().challengesSent(), 1);
    EXPECT_EQ(requestsWithCredentials(), 1);
    EXPECT_EQ(call->sslManager()->password(), QLatin1String("n3w"));
}

} // namespace
