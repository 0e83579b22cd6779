// One connection per binding and thread: consecutive calls share the kept-alive connection, while
// another binding (another site) never rides on it or on its credentials.
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BasicSSLCredentialsManager.h"
#include "BindingTestSupport.h"
#include "CrmServer.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "SerialQueue.h"
#include "SoapTransportError.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using Binding = std::shared_ptr<BasicHttpBinding_RuzeDer5Binding>;
using Scheme = Fixtures::HttpCredentials::Scheme;

class ConnectionReuseTest : public testing::Test {
protected:
    Binding binding() const { return RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(server.serviceUrl()); }

    BasicHttpBinding_RuzeDer5Binding::Response hello(const Binding& binding) const
    {
        return binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), QStringLiteral("1"), QStringLiteral("1"), ticket);
    }

    QSet<quint16> peerPorts() const
    {
        QSet<quint16> ports;
        for (const Fixtures::HttpRequest& request : server.http().requests())
            ports.insert(request.peerPort);
        return ports;
    }

    TestSessionContext context;
    Fixtures::CrmServer server;
    QString ticket;
};

TEST_F(ConnectionReuseTest, CallsInARowOnOneThreadShareOneConnection)
{
    ASSERT_TRUE(server.start());
    ticket = server.issueTicket();
    const Binding call = binding();
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(hello(call)->error().isSet());
    EXPECT_EQ(server.http().requestCount(), 4);
    EXPECT_EQ(peerPorts().size(), 1);

    // Another thread of the same binding has a connection of its own, and the first one stays.
    SerialQueue queue(QStringLiteral("com.velmora.test_reuse"));
    queue.sync([&] { EXPECT_FALSE(hello(call)->error().isSet()); });
    ASSERT_FALSE(hello(call)->error().isSet());
    EXPECT_EQ(peerPorts().size(), 2);
}

TEST_F(ConnectionReuseTest, AnotherSitesBindingNeverRidesOnTheFirstOnesConnectionOrCredentials)
{
    server.http().requireAuthentication(Fixtures::HttpCredentials { Scheme::Ntlm, QStringLiteral("anna"), QStringLiteral("secret") });
    ASSERT_TRUE(server.start());
    ticket = server.issueTicket();

    const Binding first = binding();
    first->setSslManager(BasicSSLCredentialsManager::managerWithUsername(QStringLiteral("anna"), QStringLiteral("secret")));
    ASSERT_FALSE(hello(first)->error().isSet());
    ASSERT_FALSE(hello(first)->error().isSet());
    const QSet<quint16> firstPorts = peerPorts();
    EXPECT_EQ(firstPorts.size(), 1);

    // The second binding has no credentials: the server's NTLM challenge must reach it and fail it.
    server.http().clearRequests();
    const auto response = hello(binding());
    EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
    EXPECT_EQ(response->error().code, SoapTransportError::UserCancelledAuthentication);
    EXPECT_GE(server.http().challengesSent(), 1);
    EXPECT_FALSE(peerPorts().intersects(firstPorts));
}

} // namespace
