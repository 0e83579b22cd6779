// The login-service binding against a hostile or broken server: redirects to other origins, endless
// and trickled bodies, a reply that does not parse under tracing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include "BasicHttpBinding_OrvaneLoginService01Binding.h"
#include "HostileReplies.h"
#include "HttpTransportRules.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "OrvaneLoginServiceMessages.h"
#include "UrlLoadingError.h"

using namespace orvane;
using Fixtures::HttpResponse;
using Response = BasicHttpBinding_OrvaneLoginService01BindingResponse;

namespace {

const QByteArray kEmptyReply = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                               "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>";

Response call(const QUrl& address, double timeout = 30.0, bool trace = false)
{
    BasicHttpBinding_OrvaneLoginService01Binding binding(address.toString());
    binding.setDefaultTimeout(timeout);
    binding.setLogXMLInOut(trace);
    return binding.GetAuthenticationRequirementsUsingParameters(tns1_GetAuthenticationRequirementsRequest());
}

class LoginServiceRedirectTest : public testing::TestWithParam<Fixtures::RedirectCase> {
protected:
    Fixtures::TrustTestCertificateAuthority trust;
};

TEST_P(LoginServiceRedirectTest, FollowsOnlyRedirectsWithinTheOrigin)
{
    const Fixtures::RedirectCase& redirect = GetParam();
    Fixtures::RedirectServers servers;
    ASSERT_TRUE(servers.start(redirect, "text/xml; charset=utf-8", kEmptyReply));

    const Response response = call(servers.startUrl());
    if (redirect.followed) {
        EXPECT_FALSE(response.error) << response.error.toString().toStdString();
        EXPECT_EQ(servers.landedAtOrigin(), 1);
    } else {
        EXPECT_EQ(response.error.domain, QLatin1String(UrlLoadingError::domain));
        EXPECT_EQ(response.error.code, UrlLoadingError::HTTPTooManyRedirects);
        EXPECT_EQ(servers.reachedOtherServer(), 0);
        EXPECT_EQ(servers.landedAtOrigin(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Redirects, LoginServiceRedirectTest, testing::ValuesIn(Fixtures::redirectCases()),
                         [](const testing::TestParamInfo<Fixtures::RedirectCase>& info) { return info.param.name; });

// Runs `hook` with each reply of this transport right after its request was handed to Qt, while the
// object lives.
struct RequestStartHook : Fixtures::ScopedRequestStartHook {
    explicit RequestStartHook(Hook hook) : ScopedRequestStartHook(HttpTransportRules::setRequestStartHook, std::move(hook)) { }
};

TEST(LoginServiceBusyThreadTest, ARedirectFollowedWhileTheCallingThreadIsHeldEnds)
{
    // Qt starts a request without a body inside get(). A busy machine may hold the calling thread
    // right there until the network thread has the whole reply; its events must still reach the call.
    Fixtures::TrustTestCertificateAuthority trust;
    const RequestStartHook hold([](QNetworkReply& reply) {
        if (reply.operation() == QNetworkAccessManager::GetOperation)
            QThread::msleep(150);
    });
    for (const Fixtures::RedirectCase& redirect : Fixtures::redirectCases()) {
        if (!redirect.followed)
            continue;
        SCOPED_TRACE(redirect.name);
        Fixtures::RedirectServers servers;
        ASSERT_TRUE(servers.start(redirect, "text/xml; charset=utf-8", kEmptyReply));
        const Response response = call(servers.startUrl());
        EXPECT_FALSE(response.error) << response.error.toString().toStdString();
        EXPECT_EQ(servers.landedAtOrigin(), 1);
    }
}

TEST(LoginServiceBusyThreadTest, ACallWhoseReplyEndedUnseenEndsAtItsIdleTimeout)
{
    // Whatever made the call miss its reply's end (the reply's events delivered before the call was
    // connected to them), the call ends when its idle timer fires, with what the reply brought.
    Fixtures::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    const QByteArray reply = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                             "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                             "<GetAuthenticationRequirementsResponse xmlns=\"http://orvane.example/\"/>"
                             "</s:Body></s:Envelope>";
    server.route(QStringLiteral("/login"), [reply](const Fixtures::HttpRequest&) { return HttpResponse::xml(reply); });
    const RequestStartHook drain([](QNetworkReply& started) {
        QDeadlineTimer limit(30000);
        while (!started.isFinished() && !limit.hasExpired()) {
            QCoreApplication::sendPostedEvents(&started, QEvent::MetaCall);
            QThread::msleep(1);
        }
    });
    const Response response = call(server.url(QStringLiteral("/login")), 0.5);
    EXPECT_FALSE(response.error) << response.error.toString().toStdString();
    EXPECT_EQ(response.bodyParts.size(), 1);
}

class LoginServiceHostileReplyTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    QUrl answer(const HttpResponse& reply)
    {
        server.route(QStringLiteral("/login"), [reply](const Fixtures::HttpRequest&) { return reply; });
        return server.url(QStringLiteral("/login"));
    }

    Fixtures::LoopbackHttpServer server;
};

TEST_F(LoginServiceHostileReplyTest, RepliesBeyondOneMebibyteEndTheCall)
{
    HttpResponse announced = HttpResponse::xml(kEmptyReply);
    announced.setHeader("Content-Length", QByteArray::number(2 * 1024 * 1024));
    for (const HttpResponse& reply : { HttpResponse::endless("text/xml", QByteArray(16 * 1024, ' ')), announced }) {
        const Response response = call(answer(reply));
        EXPECT_EQ(response.error.domain, QLatin1String(UrlLoadingError::domain));
        EXPECT_EQ(response.error.code, UrlLoadingError::DataLengthExceedsMaximum);
        EXPECT_TRUE(response.bodyParts.isEmpty());
    }
}

TEST_F(LoginServiceHostileReplyTest, AnEndlessReplyIsReadAheadOnlyWithinTheCapWhileTheCallerIsHeld)
{
    // A busy machine keeps the calling thread from running once the request is out and again at the
    // reply's first data: Qt's network thread reads no more of an endless reply ahead than the cap.
    Fixtures::HeldCaller held;
    const RequestStartHook watch([&held](QNetworkReply& reply) { held.watch(reply); });
    const Response response = call(answer(HttpResponse::endless("text/xml", QByteArray(256 * 1024, ' '))));
    EXPECT_EQ(response.error.code, UrlLoadingError::DataLengthExceedsMaximum);
    EXPECT_GT(held.largestWaiting(), 0);
    EXPECT_LE(held.largestWaiting(), BasicHttpBinding_OrvaneLoginService01Binding::maximumReplySize)
        << held.largestWaiting() / 1048576 << " MiB waited at once";
}

TEST_F(LoginServiceHostileReplyTest, TrickledReplyEndsAtTheDeadlineWithTheTimeOutError)
{
    const Response response
        = call(answer(HttpResponse::trickle("text/xml", kEmptyReply + QByteArray(400, ' '), 100)), 0.3);
    EXPECT_EQ(response.error.domain, QLatin1String(UrlLoadingError::domain));
    EXPECT_EQ(response.error.code, UrlLoadingError::TimedOut);
}

TEST_F(LoginServiceHostileReplyTest, UnparsableReplyIsNeverTracedRaw)
{
    const QByteArray claim = "claim-value-4f3e2d1c0b";
    LogCapture log;
    const Response response = call(answer(HttpResponse::xml("<Envelope><Claim><Value>" + claim + "</Value>")), 30.0, true);
    EXPECT_EQ(response.error.code, 1);
    const QString text = log.allLines().join(u'\n');
    EXPECT_TRUE(text.contains(QStringLiteral("ResponseBody")));
    EXPECT_FALSE(text.contains(QString::fromLatin1(claim))) << text.toStdString();
}

TEST_F(LoginServiceHostileReplyTest, OnlyTheTextXmlMediaTypeIsTakenForAReply)
{
    const Response response = call(answer(HttpResponse::withBody(200, "application/not-text/xml", kEmptyReply)));
    EXPECT_EQ(response.error.domain, QLatin1String("BasicHttpBinding_OrvaneLoginService01BindingResponseHTTP"));
    EXPECT_EQ(response.error.code, 1);
}

} // namespace
