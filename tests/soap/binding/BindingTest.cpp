// The binding itself: its address, the NULL-request error, the signer rule and the redacted trace.
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BindingTestSupport.h"
#include "CrmServer.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "SOAPSigner.h"

#include <QMutex>

#include <gtest/gtest.h>

namespace {

TEST(BindingAddressTest, CarriesClientVersionAndTheSitesUserName)
{
    const QString url = QStringLiteral("https://crm.example.com/Services/RodoRod2.svc");
    struct Case {
        const char* name;
        std::optional<QVariantMap> site;
        QString expectedQuery;
    };
    const Case cases[] = {
        { "site with user", QVariantMap { { QStringLiteral("Username"), QStringLiteral("anna") } },
          QStringLiteral("Client=VezEdovaMac&Version=13.4.4.0&Username=anna") },
        { "site without user", QVariantMap {}, QStringLiteral("Client=VezEdovaMac&Version=13.4.4.0&Username=unknown") },
        { "no site", std::nullopt, QStringLiteral("Client=VezEdovaMac&Version=13.4.4.0&Username=N%2FA") },
        { "user with query characters",
          QVariantMap { { QStringLiteral("Username"), QStringLiteral("anna&Version=9 Müller#x") } },
          QStringLiteral("Client=VezEdovaMac&Version=13.4.4.0&Username=anna%26Version%3D9%20M%C3%BCller%23x") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSessionContext context;
        if (c.site)
            context.addSite(url, *c.site);
        const auto binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(url);
        ASSERT_TRUE(binding);
        EXPECT_EQ(binding->address().toString(QUrl::RemoveQuery), url);
        EXPECT_EQ(binding->address().query(QUrl::FullyEncoded), c.expectedQuery);
        EXPECT_EQ(binding->timeout(), 45.0);
    }
    EXPECT_FALSE(RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(QString()));
}

TEST(BindingSignerTest, AFailedSignatureSendsNothingAndCheckinIsNeverSigned)
{
    TestSessionContext context;
    Fixtures::CrmServer server;
    ASSERT_TRUE(server.start());
    const QString ticket = server.issueTicket();
    server.withModel([](Fixtures::CrmModel& model) { model.documents[4711].fileName = QStringLiteral("a.docx"); });
    const auto binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(server.serviceUrl());
    // A signer without its cryptography cannot sign: the envelope is lost.
    binding->setSoapSigner(std::make_shared<SOAPSigner>(nullptr));

    const auto hello = binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), {}, {}, ticket);
    EXPECT_EQ(hello->error().domain, QLatin1String("BasicHttpBinding_RuzeDer5BindingNULLRequestExcpetion"));
    EXPECT_EQ(hello->error().code, 0);
    EXPECT_EQ(server.http().requestCount(), 0);

    auto checkin = std::make_shared<RuzeDerServerSvc_CheckinDocumentRequest>();
    checkin->setDocumentId(4711);
    const auto response = binding->CheckinDocumentUsingParameters(checkin, {}, {}, ticket);
    EXPECT_FALSE(response->error().isSet());
    EXPECT_EQ(server.http().requestCount(), 1);
}

QMutex logMutex;
QStringList* capturedLog = nullptr;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker locker(&logMutex);
    if (capturedLog)
        capturedLog->append(message);
}

TEST(BindingTraceTest, TraceLeavesOutPasswordsAndTickets)
{
    TestSessionContext context;
    Fixtures::CrmServer server;
    ASSERT_TRUE(server.start());
    server.withModel([](Fixtures::CrmModel& model) {
        model.users.insert(QStringLiteral("anna"), QStringLiteral("Pa55-word-that-is-long"));
    });
    const auto binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(server.serviceUrl());
    binding->setLogXMLInOut(true);
    binding->setCustomHeaders({ { "Authorization", "Bearer eyJhbGciOiJIUzI1NiJ9.secret-token" } });
    auto request = std::make_shared<tns1_Authenticate>();
    request->setUserName(QStringLiteral("anna"));
    request->setPassword(QStringLiteral("Pa55-word-that-is-long"));

    QStringList log;
    {
        QMutexLocker locker(&logMutex);
        capturedLog = &log;
    }
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const auto response = binding->AuthenticateUsingParameters(request);
    qInstallMessageHandler(previous);
    {
        QMutexLocker locker(&logMutex);
        capturedLog = nullptr;
    }

    const auto reply = response->bodyPartsOfClass<tns1_AuthenticateResponse>();
    ASSERT_EQ(reply.size(), 1);
    const QString issuedTicket = reply.first()->Ticket().value_or(QString());
    ASSERT_FALSE(issuedTicket.isEmpty());
    const QString text = log.join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QLatin1String("OutputBody:")));
    EXPECT_TRUE(text.contains(QLatin1String("ResponseBody:")));
    EXPECT_TRUE(text.contains(QLatin1String("<tns1:UserName>anna</tns1:UserName>")));
    EXPECT_FALSE(text.contains(QLatin1String("Pa55-word")));
    EXPECT_FALSE(text.contains(QLatin1String("secret-token")));
    EXPECT_FALSE(text.contains(issuedTicket));
}

} // namespace
