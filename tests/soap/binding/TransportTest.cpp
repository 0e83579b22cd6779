// The synchronous call and the HTTP transport: time-outs, transport errors, TLS, the event loop that
// keeps turning while a call waits, calls from a serial queue's thread, and asynchronous entries.
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingOperations.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BindingTestSupport.h"
#include "CrmServer.h"
#include "OrderedCalls.h"
#include "ReplyRecordTaker.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "SerialQueue.h"
#include "SoapTransportError.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Binding = std::shared_ptr<BasicHttpBinding_RuzeDer5Binding>;

class TransportTest : public testing::Test {
protected:
    // Runs before every test; the ASSERT ends a test early if the server fails to start, and each
    // test gets a freshly issued ticket.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ticket = server.issueTicket();
    }

    Binding binding(const QString& url) const
    {
        return RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(url);
    }

    // A synchronous Hello with both versions set to "1" and this test's ticket.
    BasicHttpBinding_RuzeDer5Binding::Response hello(const Binding& binding) const
    {
        return binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), QStringLiteral("1"), QStringLiteral("1"),
                                             ticket);
    }

    // Holds the Hello reply back until `ticks` has reached 3 (at most 10 s).
    void holdHelloUntilThreeTicks(std::atomic<int>& ticks)
    {
        // The handler runs while the binding waits for the reply; it polls ticks every 5 ms, and
        // the 10 s deadline answers anyway if the timer never fires, so a broken event loop fails
        // the tick check instead of hanging the test. ticks is captured by reference, so it must
        // outlive the call.
        server.setOperationHandler(QStringLiteral("Hello"), [&ticks](const Fixtures::CrmCall&, Fixtures::CrmModel& model) {
            const QDeadlineTimer deadline(10000);
            while (ticks.load() < 3 && !deadline.hasExpired())
                QThread::msleep(5);
            return Fixtures::CrmReply::ok(model);
        });
    }

    TestSessionContext context;
    Fixtures::CrmServer server;
    QString ticket;
};

TEST_F(TransportTest, StalledReplyTimesOutAfterTheBindingsTimeout)
{
    // The next call gets no answer at all, so only the binding's 0.3 s timeout can end it.
    server.failNext(Fixtures::CrmFailure::Stall);
    const Binding stalled = binding(server.serviceUrl());
    stalled->setTimeout(0.3);
    const auto response = hello(stalled);
    EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
    EXPECT_EQ(response->error().code, SoapTransportError::TimedOut);
    // A transport error leaves no header values.
    EXPECT_FALSE(response->headers().has_value());

    // The next call on a fresh connection is answered.
    EXPECT_FALSE(hello(binding(server.serviceUrl()))->error().isSet());
}

// Calls side by side on one binding: each gets a connection of its own, and they are taken in the
// order they were started, whatever order they end in.
TEST_F(TransportTest, OrderedCallsAreTakenInTheOrderTheyStarted)
{
    // Only the next Hello stalls; the two later Hello calls are answered normally.
    server.failNext(Fixtures::CrmFailure::Stall, QStringLiteral("Hello"));
    const Binding shared = binding(server.serviceUrl());
    shared->setTimeout(0.3);
    OrderedCalls calls;
    // The version goes out as the AssemblyVersion header, which lets the server's record show
    // which call arrived first.
    const auto start = [&](const QString& version) {
        calls.start([&, version](OrderedCalls::Delegate delegate) {
            shared->HelloAsyncUsingParameters(std::make_shared<tns1_Hello>(), version, QStringLiteral("1"), ticket,
                                              std::move(delegate));
        });
    };
    start(QStringLiteral("first"));
    // The first call has reached the server (and stalls there) before the others start.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server.calls().size() == 1; }));
    start(QStringLiteral("second"));
    start(QStringLiteral("third"));
    EXPECT_EQ(calls.pending(), 3);
    // The first one stalls until it times out; the two after it were answered long before.
    const auto first = calls.takeFirst();
    EXPECT_EQ(first->error().code, SoapTransportError::TimedOut);
    const QList<Fixtures::CrmCall> received = server.calls();
    // Three calls at the server show the later ones went out on their own connections instead of
    // queueing behind the stalled one.
    ASSERT_EQ(received.size(), 3) << "the later calls did not wait for the stalled one";
    EXPECT_EQ(received.first().headerValues.value(QStringLiteral("AssemblyVersion")), QStringLiteral("first"));
    for (int i = 0; i < 2; ++i) {
        const auto next = calls.takeFirst();
        EXPECT_FALSE(next->error().isSet()) << next->error().toString().toStdString();
        EXPECT_TRUE(next->headers().has_value());
    }
    EXPECT_EQ(calls.pending(), 0);
}

// A call built ahead (its envelope written) goes out only when started; one never started sends
// nothing. waitUntilFirstSent() returns once the request is out, while the server still works on it.
TEST_F(TransportTest, APreparedCallGoesOutOnlyWhenStartedAndIsSeenSentBeforeItsReply)
{
    // Held in a shared_ptr because the handler copies it with [=], so the flag lives as long as
    // the handler does.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The stock Hello handler is kept so that, once released, the call gets a normal reply.
    const auto standard = Fixtures::defaultCrmOperationHandlers().value(QStringLiteral("Hello"));
    server.setOperationHandler(QStringLiteral("Hello"), [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
        const QDeadlineTimer limit(5000);
        while (!*released && !limit.hasExpired())
            QThread::msleep(1);
        return standard(call, model);
    });
    const Binding shared = binding(server.serviceUrl());
    OrderedCalls calls;
    // Reserves a delegate slot and builds an operation whose prepare() writes the envelope without
    // sending anything.
    const auto prepared = [&](const QString& version) {
        const OrderedCalls::Delegate delegate = calls.prepare();
        auto operation = std::make_shared<BasicHttpBinding_RuzeDer5Binding_Hello>(
            shared, delegate, std::make_shared<tns1_Hello>(), version, QStringLiteral("1"), ticket);
        operation->prepare();
        return std::make_pair(delegate, operation);
    };
    const auto [delegate, operation] = prepared(QStringLiteral("started"));
    // Built and prepared, then thrown away without being started; the server must never see it.
    std::ignore = prepared(QStringLiteral("dropped"));
    // The predicate is always false, so this just waits 200 ms while events keep running.
    TestSupport::waitUntil([] { return false; }, 200);
    EXPECT_TRUE(server.calls().isEmpty()) << "nothing goes out before start";

    // Started with the delegate from prepare(), so its reply lands in the slot reserved for it.
    calls.start(delegate, [&, operation = operation] { shared->performAsynchronousOperation(operation); });
    // Returns once the request is out, while the server is still holding it in the handler above.
    calls.waitUntilFirstSent();
    EXPECT_FALSE(operation->isFinished()) << "the server still holds the reply";
    *released = true;
    const auto response = calls.takeFirst();
    EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
    const QList<Fixtures::CrmCall> received = server.calls();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().headerValues.value(QStringLiteral("AssemblyVersion")), QStringLiteral("started"));
}

TEST_F(TransportTest, TransportFailuresHaveNegativeCodesNeverServerCodes)
{
    // A port that nothing listens on: bind one, note it, close it.
    QTcpServer probe;
    // Port 0 lets the system pick a free port; once the probe closes it, connecting to that port
    // is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    struct Case {
        const char* name;
        QString url;
        std::function<void()> script;
        int code;
    };
    const Case cases[] = {
        { "refused", QStringLiteral("http://127.0.0.1:%1/Services/RodoRod2.svc").arg(closedPort), {},
          SoapTransportError::CannotConnectToHost },
        // The HTTP stack sends a request again when a connection closes unanswered; keep closing.
        { "dropped", server.serviceUrl(), [this] { server.failNext(Fixtures::CrmFailure::CloseConnection, {}, 10); },
          SoapTransportError::NetworkConnectionLost },
        { "unsupported scheme", QStringLiteral("gopher://127.0.0.1/Services/RodoRod2.svc"), {},
          SoapTransportError::UnsupportedURL },
    };
    for (const Case& c : cases) {
        // Tags any failure in this loop with the case name.
        SCOPED_TRACE(c.name);
        // Only the "dropped" case has a script.
        if (c.script)
            c.script();
        const auto response = hello(binding(c.url));
        EXPECT_EQ(response->error().domain, QLatin1String(SoapTransportError::kDomain));
        EXPECT_EQ(response->error().code, c.code);
        // Transport errors leave no header values, just as with a time-out.
        EXPECT_FALSE(response->headers().has_value());
    }
}

TEST_F(TransportTest, MainThreadTimersKeepFiringWhileACallWaits)
{
    // The reply is held back until the main thread's timer has fired a few times.
    std::atomic<int> ticks { 0 };
    holdHelloUntilThreeTicks(ticks);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    // The 10 ms timer belongs to the main thread, so it can only fire while the synchronous call
    // keeps that thread's event loop turning; three or more ticks show that it did.
    timer.start(10);

    const auto response = hello(binding(server.serviceUrl()));
    EXPECT_FALSE(response->error().isSet());
    EXPECT_GE(ticks.load(), 3);
}

// A record taker in scope serves the call that waits, and no call that a timer starts meanwhile.
TEST_F(TransportTest, ATakerInScopeIsNotLentToCallsStartedWhileOneWaits)
{
    // Takes no records; it is only used to see which taker is current.
    class NoTaker final : public ReplyRecordTaker {
    public:
        void parseStarted() override { }
        bool take(const std::shared_ptr<RuzeDerMessage>&) override { return false; }
        void fieldEnded(const std::shared_ptr<RuzeDerMessage>&) override { }
    } taker;
    std::atomic<int> ticks { 0 };
    holdHelloUntilThreeTicks(ticks);
    QList<ReplyRecordTaker*> seenByTimer;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Records which taker is current inside a timer callback that runs while the call waits.
        seenByTimer.append(ReplyRecordTaker::current());
        ++ticks;
    });
    timer.start(10);

    // Installs taker as current for this scope. The timer must see nullptr every time, and the
    // scope's taker must be current again once the call returns.
    const ReplyRecordTaker::Scope scope(&taker);
    EXPECT_FALSE(hello(binding(server.serviceUrl()))->error().isSet());
    timer.stop();
    ASSERT_GE(seenByTimer.size(), 3);
    EXPECT_EQ(seenByTimer.count(nullptr), seenByTimer.size());
    EXPECT_EQ(ReplyRecordTaker::current(), &taker);
}

TEST_F(TransportTest, CallRunsOnASerialQueueThread)
{
    // sync() runs the block on the queue's thread and waits for it, so the locals it writes can be
    // read right after.
    SerialQueue queue(QStringLiteral("com.velmora.test_binding"));
    BasicHttpBinding_RuzeDer5Binding::Response response;
    QThread* callingThread = nullptr;
    const QString url = server.serviceUrl();
    queue.sync([&] {
        callingThread = QThread::currentThread();
        response = hello(binding(url));
    });
    EXPECT_EQ(callingThread, queue.thread());
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->error().isSet());
    ASSERT_TRUE(response->headers().has_value());
    // The first header entry, the response code, is expected to be 1.
    EXPECT_EQ(response->headers()->value(0).toInt(), 1);
}

// Records the completion of an asynchronous call.
class RecordingDelegate : public BasicHttpBinding_RuzeDer5BindingResponseDelegate {
public:
    // Stores every completion and the thread it arrived on, so the test can check that there was
    // exactly one and where it was delivered.
    void operation(BasicHttpBinding_RuzeDer5BindingOperation*,
                   const std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse>& response) override
    {
        responses.append(response);
        thread = QThread::currentThread();
    }
    QList<std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse>> responses;
    QThread* thread = nullptr;
};

TEST_F(TransportTest, AsynchronousEntryTellsItsDelegateOnceOnTheCallingThread)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    {
        // The binding goes out of scope before the reply comes; the call still completes because
        // the running operation holds the binding.
        const Binding async = binding(server.serviceUrl());
        async->HelloAsyncUsingParameters(std::make_shared<tns1_Hello>(), QStringLiteral("1"), QStringLiteral("1"), ticket,
                                         delegate);
    } // the caller keeps nothing: the running operation holds its binding
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !delegate->responses.isEmpty(); }));
    // Delivers any completion still queued, so a second call to the delegate would show up in the
    // size check below.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate->responses.size(), 1);
    EXPECT_EQ(delegate->thread, QThread::currentThread());
    EXPECT_EQ(delegate->responses.first()->headers()->value(0).toInt(), 1);
}

TEST(TlsTransportTest, UntrustedCertificateFailsTheCallAndTrustedOneWorks)
{
    TestSessionContext context;
    Fixtures::CrmServer server;
    // The server presents a certificate signed by the test CA, which the default TLS configuration
    // does not trust at first.
    ASSERT_TRUE(server.startTls());
    const QString ticket = server.issueTicket();
    const auto call = [&] {
        return RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(server.serviceUrl())
            ->HelloUsingParameters(std::make_shared<tns1_Hello>(), QStringLiteral("1"), QStringLiteral("1"), ticket);
    };

    const auto untrusted = call();
    EXPECT_EQ(untrusted->error().domain, QLatin1String(SoapTransportError::kDomain));
    EXPECT_EQ(untrusted->error().code, SoapTransportError::ServerCertificateUntrusted);
    // An untrusted certificate fails the call before any request reaches the server.
    EXPECT_TRUE(server.calls().isEmpty());

    // The default configuration is shared by the whole process, so it is restored right after the
    // trusted call to keep later tests unaffected.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificate(Fixtures::LoopbackHttpServer::testCaCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto trusted = call();
    QSslConfiguration::setDefaultConfiguration(original);
    EXPECT_FALSE(trusted->error().isSet()) << trusted->error().toString().toStdString();
    EXPECT_EQ(server.calls().size(), 1);
}

} // namespace
