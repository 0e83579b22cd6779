// Replies of a hostile or broken server: redirects to other origins, endless and trickled bodies,
// secrets hidden from a naive trace, and media types that only look like XML.
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingOperation.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BindingTestSupport.h"
#include "HostileReplies.h"
#include "HttpTransportRules.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "QuietCutShort.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "SoapTransportError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using Binding = std::shared_ptr<BasicHttpBinding_RuzeDer5Binding>;
using Fixtures::HttpResponse;

const QByteArray kHelloReply = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                               "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                               "<s:Header><ResponseCode>OK</ResponseCode></s:Header><s:Body/></s:Envelope>";

BasicHttpBinding_RuzeDer5Binding::Response hello(const Binding& binding)
{
    return binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), QStringLiteral("1"), QStringLiteral("1"),
                                         QStringLiteral("ticket-of-the-caller"));
}

class SoapRedirectTest : public testing::TestWithParam<Fixtures::RedirectCase> {
protected:
    TestSessionContext context;
    Fixtures::TrustTestCertificateAuthority trust;
};

TEST_P(SoapRedirectTest, FollowsOnlyRedirectsWithinTheOrigin)
{
    const Fixtures::RedirectCase& redirect = GetParam();
    Fixtures::RedirectServers servers;
    ASSERT_TRUE(servers.start(redirect, "text/xml; charset=utf-8", kHelloReply));

    const auto response = hello(RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(
        servers.startUrl().toString()));
    if (redirect.followed) {
        EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString() ;
        EXPECT_EQ(response->headers().value_or(QVariantList()).value(0).toInt(), 1);
        ASSERT_EQ(servers.landedAtOrigin(), 1);
        // 307 and 308 send the envelope (with its ticket) again, to the same origin only; 301 and 302
        // turn the request into a GET without a body.
        EXPECT_EQ(servers.origin().requests().constLast().body.contains("ticket-of-the-caller"), redirect.status >= 307);
    } else {
        EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
        EXPECT_EQ(response->error().code, SoapTransportError::HTTPTooManyRedirects);
        EXPECT_FALSE(response->headers().has_value());
        EXPECT_EQ(servers.reachedOtherServer(), 0);
        EXPECT_EQ(servers.landedAtOrigin(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Redirects, SoapRedirectTest, testing::ValuesIn(Fixtures::redirectCases()),
                         [](const testing::TestParamInfo<Fixtures::RedirectCase>& info) { return info.param.name; });

// Runs `hook` with each reply of this transport right after its request was handed to Qt, while the
// object lives.
struct RequestStartHook : Fixtures::ScopedRequestStartHook {
    explicit RequestStartHook(Hook hook) : ScopedRequestStartHook(HttpTransportRules::setRequestStartHook, std::move(hook)) { }
};

TEST(SoapBusyThreadTest, ARedirectFollowedWhileTheCallingThreadIsHeldEnds)
{
    // Qt starts a request without a body inside get(). A busy machine may hold the calling thread
    // right there until the network thread has the whole reply; its events must still reach the call.
    TestSessionContext context;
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
        ASSERT_TRUE(servers.start(redirect, "text/xml; charset=utf-8", kHelloReply));
        const auto response = hello(RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(servers.startUrl().toString()));
        EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
        EXPECT_EQ(response->headers().value_or(QVariantList()).value(0).toInt(), 1);
        EXPECT_EQ(servers.landedAtOrigin(), 1);
    }
}

TEST(SoapBusyThreadTest, ACallWhoseReplyEndedUnseenEndsAtItsIdleTimeout)
{
    // Whatever made the call miss its reply's end (the reply's events delivered before the call was
    // connected to them), the call ends when its idle timer fires, with what the reply brought.
    TestSessionContext context;
    Fixtures::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.route(QStringLiteral("/Services/RodoRod2.svc"), [](const Fixtures::HttpRequest&) { return HttpResponse::xml(kHelloReply); });
    const RequestStartHook drain([](QNetworkReply& reply) {
        QDeadlineTimer limit(30000);
        while (!reply.isFinished() && !limit.hasExpired()) {
            QCoreApplication::sendPostedEvents(&reply, QEvent::MetaCall);
            QThread::msleep(1);
        }
    });
    const Binding binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(
        server.url(QStringLiteral("/Services/RodoRod2.svc")).toString());
    binding->setTimeout(0.5);
    const auto response = hello(binding);
    EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
    EXPECT_EQ(response->headers().value_or(QVariantList()).value(0).toInt(), 1);
}

class SoapHostileReplyTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    Binding binding() const
    {
        return RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(
            server.url(QStringLiteral("/Services/RodoRod2.svc")).toString());
    }
    void answer(const Fixtures::HttpHandler& handler) { server.route(QStringLiteral("/Services/RodoRod2.svc"), handler); }

    // Calls with a cap of 32 MiB, which an endless reply passes: the call ends there, and no more than
    // `readAhead` bytes of the reply waited at once for `held`.
    void expectEndAtTheCapReadingAheadAtMost(const Fixtures::HeldCaller& held, qint64 readAhead)
    {
        const Binding capped = binding();
        capped->setMaximumReplySize(32 * 1024 * 1024);
        const auto response = hello(capped);
        EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
        EXPECT_EQ(response->error().code, SoapTransportError::DataLengthExceedsMaximum);
        EXPECT_GT(held.largestWaiting(), 0);
        EXPECT_LE(held.largestWaiting(), readAhead) << held.largestWaiting() / 1048576 << " MiB waited at once";
    }

    TestSessionContext context;
    Fixtures::LoopbackHttpServer server;
};

TEST_F(SoapHostileReplyTest, OversizedRepliesEndTheCallWithTheDataLengthError)
{
    struct Case {
        const char* name;
        HttpResponse reply;
    };
    HttpResponse announced = HttpResponse::xml(kHelloReply);
    announced.setHeader("Content-Length", QByteArray::number(qint64(300) * 1024 * 1024));
    const Case cases[] = {
        { "endless body", HttpResponse::endless("text/xml; charset=utf-8", QByteArray(64 * 1024, ' ')) },
        { "announced beyond the limit", announced },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer([reply = c.reply](const Fixtures::HttpRequest&) { return reply; });
        const Binding capped = binding();
        capped->setMaximumReplySize(4 * 1024 * 1024);
        const auto response = hello(capped);
        EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
        EXPECT_EQ(response->error().code, SoapTransportError::DataLengthExceedsMaximum);
    }
}

// A reply whose connection closed before its announced length arrived fails the call with the lost
// connection, whatever its status, whether Qt reported the close or (in one order of its events) took
// the close for the body's end; a whole reply taken the same way is read.
TEST_F(SoapHostileReplyTest, RepliesCutShortFailTheCallAndAWholeOneIsRead)
{
    const QByteArray fault = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                             "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
                             "<faultcode>s:Server</faultcode><faultstring>failed</faultstring></s:Fault></s:Body></s:Envelope>";
    HttpResponse faultCutShort = HttpResponse::cutShort("text/xml; charset=utf-8", fault, fault.size() + 100);
    faultCutShort.status = 500;
    struct Case {
        const char* name;
        bool quiet; // Qt's reply stands in for one that finished without an error
        HttpResponse reply;
        bool fails;
    };
    const Case cases[] = {
        { "cut short, closed quietly", true, HttpResponse::cutShort("text/xml; charset=utf-8", kHelloReply, kHelloReply.size() + 100), true },
        { "500 cut short, closed quietly", true, faultCutShort, true },
        { "cut short, close reported", false, HttpResponse::cutShort("text/xml; charset=utf-8", kHelloReply, kHelloReply.size() + 100), true },
        { "whole, closed after", true, HttpResponse::cutShort("text/xml; charset=utf-8", kHelloReply, kHelloReply.size()), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer([reply = c.reply](const Fixtures::HttpRequest&) { return reply; });
        HttpTransportRules::setReplyStandIn(c.quiet ? HttpTransportRules::ReplyStandIn([](QNetworkReply* real) -> QNetworkReply* {
            return new Fixtures::QuietCutShortReply(real);
        }) : HttpTransportRules::ReplyStandIn());
        const auto response = hello(binding());
        HttpTransportRules::setReplyStandIn({});
        if (!c.fails) {
            EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
            continue;
        }
        EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
        EXPECT_EQ(response->error().code, SoapTransportError::NetworkConnectionLost);
        EXPECT_FALSE(response->headers()) << "nothing of the reply is read";
    }
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when missing.
qint64 processStatusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

TEST_F(SoapHostileReplyTest, AnEndlessReplyEndsAtTheCapWithoutMemoryRunningAhead)
{
    // A server that would send gigabytes as fast as the loopback carries them: memory stays within a
    // few times the cap, however far the reply goes.
    for (const qint64 cap : { qint64(32) * 1024 * 1024, qint64(96) * 1024 * 1024 }) {
        SCOPED_TRACE(cap);
        answer([](const Fixtures::HttpRequest&) {
            return HttpResponse::endless("text/xml; charset=utf-8", QByteArray(256 * 1024, ' '));
        });
        const Binding capped = binding();
        capped->setMaximumReplySize(cap);
        {
            // Writing 5 resets the peak resident size to the current one.
            QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
            ASSERT_TRUE(clearRefs.open(QIODevice::WriteOnly));
            ASSERT_EQ(clearRefs.write("5"), 1);
        }
        const qint64 before = processStatusBytes("VmRSS");
        ASSERT_GT(before, 0);
        const auto response = hello(capped);
        const qint64 peak = processStatusBytes("VmHWM");
        EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
        EXPECT_EQ(response->error().code, SoapTransportError::DataLengthExceedsMaximum);
        // The reply's bytes up to the cap, a copy of them while their buffer grows (the allocator may
        // copy rather than move a large block) and the bounded read-ahead: a read-ahead running away
        // from the cap goes far beyond.
        EXPECT_LT(peak - before, 3 * cap) << "peak " << peak / 1048576 << " MiB, before " << before / 1048576 << " MiB";
    }
}

TEST_F(SoapHostileReplyTest, AnEndlessReplyIsReadAheadOnlyWithinTheBoundWhileTheCallerIsHeld)
{
    // A busy machine keeps the calling thread from running once the request is out and again at the
    // reply's first data, while the server sends as fast as the loopback carries: Qt's network thread
    // reads no more of the reply ahead than the call's bound (4 MiB), however far the reply goes. Also
    // when the endless reply comes at the end of a redirect, which is fetched without a body. Such a
    // request is written the moment Qt starts it, before the bound can follow, so there the server
    // starts the body only once the request is out: a reply that comes back sooner is read ahead on
    // top of the bound (ARedirectedReplyThatBeatsItsBoundIsReadAheadOnlyByWhatCameFirst).
    const QByteArray piece(256 * 1024, ' ');
    for (const bool redirected : { false, true }) {
        SCOPED_TRACE(redirected ? "redirected" : "posted");
        const auto gate = redirected ? std::make_shared<Fixtures::StreamGate>(0) : nullptr;
        const Fixtures::HttpHandler endless = [piece, gate](const Fixtures::HttpRequest&) {
            return HttpResponse::endless("text/xml; charset=utf-8", piece, gate);
        };
        server.route(QStringLiteral("/endless"), endless);
        answer(redirected ? [](const Fixtures::HttpRequest&) { return HttpResponse::redirect(302, "/endless"); } : endless);
        Fixtures::HeldCaller held;
        const RequestStartHook watch([&held, gate](QNetworkReply& reply) {
            if (gate && reply.operation() == QNetworkAccessManager::GetOperation)
                QObject::connect(&reply, &QNetworkReply::requestSent, &reply, [gate] { gate->open(); });
            held.watch(reply);
        });
        expectEndAtTheCapReadingAheadAtMost(held, 4 * 1024 * 1024);
    }
}

TEST_F(SoapHostileReplyTest, ARedirectedReplyThatBeatsItsBoundIsReadAheadOnlyByWhatCameFirst)
{
    // Qt writes a request without a body (a redirect followed as a GET) the moment it starts it and
    // takes a read buffer size only for a request under way, so the bound can only follow the start.
    // Here the calling thread is held right between, as a busy machine can hold it, until the server
    // sent 8 MiB: that much is read ahead without the bound. The bound takes hold once it arrives, so
    // what waits at once stays within the bound plus what came before it, however far the reply goes.
    const qint64 bound = 4 * 1024 * 1024;
    const qint64 early = 8 * 1024 * 1024;
    const auto gate = std::make_shared<Fixtures::StreamGate>(early);
    server.route(QStringLiteral("/endless"), [gate](const Fixtures::HttpRequest&) {
        return HttpResponse::endless("text/xml; charset=utf-8", QByteArray(256 * 1024, ' '), gate);
    });
    answer([](const Fixtures::HttpRequest&) { return HttpResponse::redirect(302, "/endless"); });
    Fixtures::HeldCaller held;
    const RequestStartHook holdBeforeTheBound([&held, gate, early](QNetworkReply& reply) {
        held.watch(reply);
        if (reply.operation() != QNetworkAccessManager::GetOperation)
            return;
        // The rest of the body follows once all of the early part reached this thread, and the thread
        // is held once more while it comes.
        QObject::connect(&reply, &QNetworkReply::readyRead, &reply,
                         [gate, early, reply = &reply, received = qint64(0), opened = false]() mutable {
                             received += reply->bytesAvailable();
                             if (opened || received < early)
                                 return;
                             opened = true;
                             gate->open();
                             QThread::msleep(200);
                         });
        if (!gate->waitUntilSent(early, QDeadlineTimer(60000)))
            ADD_FAILURE() << "the server sent only " << gate->sent() << " bytes ahead of the bound";
    });
    expectEndAtTheCapReadingAheadAtMost(held, bound + early);
}

TEST_F(SoapHostileReplyTest, TrickledReplyEndsAtTheCallDeadlineWithTheTimeOutError)
{
    // A byte every 100 ms keeps the connection from ever being idle for the 0.3 s time-out; the call
    // ends at its deadline (ten time-outs) long before the reply would be complete.
    answer([](const Fixtures::HttpRequest&) {
        return HttpResponse::trickle("text/xml; charset=utf-8", kHelloReply + QByteArray(400, ' '), 100);
    });
    const Binding slow = binding();
    slow->setTimeout(0.3);
    const auto response = hello(slow);
    EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
    EXPECT_EQ(response->error().code, SoapTransportError::TimedOut);
    EXPECT_FALSE(response->headers().has_value());
}

TEST_F(SoapHostileReplyTest, OnlyTheTextXmlMediaTypeIsTakenForAReply)
{
    struct Case {
        const char* contentType;
        bool accepted;
    };
    const Case cases[] = {
        { "text/xml; charset=utf-8", true },
        { "Text/XML;charset=UTF-8", true },
        { "text/xml", true },
        { "application/not-text/xml", false },
        { "text/xml-patch+xml", false },
        { "text/html; note=text/xml", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType);
        const QByteArray contentType = c.contentType;
        answer([contentType](const Fixtures::HttpRequest&) { return HttpResponse::withBody(200, contentType, kHelloReply); });
        const auto response = hello(binding());
        if (c.accepted) {
            EXPECT_FALSE(response->error().isSet());
        } else {
            EXPECT_EQ(response->error().domain,
                      QLatin1String(BasicHttpBinding_RuzeDer5BindingOperation::kResponseHTTPDomain));
            EXPECT_EQ(response->error().code, 1);
        }
    }
}

TEST_F(SoapHostileReplyTest, TraceHidesTicketsInCdataAndNeverShowsAnUnparsableBody)
{
    const QString ticket = QStringLiteral("TICKET-9f8e7d6c5b4a39281706f5e4d3c2b1a0");
    const QByteArray replies[] = {
        Fixtures::envelopeWithHiddenTicket(ticket),
        "<s:Envelope><s:Header><Ticket>" + ticket.toUtf8() + "</Ticket>", // not well-formed
    };
    for (const QByteArray& reply : replies) {
        answer([reply](const Fixtures::HttpRequest&) { return HttpResponse::xml(reply); });
        const Binding traced = binding();
        traced->setLogXMLInOut(true);
        LogCapture log;
        std::ignore = hello(traced);
        const QString text = log.allLines().join(QLatin1Char('\n'));
        EXPECT_TRUE(text.contains(QLatin1String("ResponseBody:")));
        EXPECT_FALSE(text.contains(ticket.mid(10))) << text.toStdString();
    }
}

} // namespace
