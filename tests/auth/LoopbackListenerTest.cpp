// The loopback listener with real sockets: both address families on one port, pipelining, the
// redirect handler's answers, the landing page, and the bounds on what a client may send.
#include "OAuthTestSupport.h"

#include "HTTPConnection.h"
#include "HTTPServer.h"
#include "HTTPServerRequest.h"
#include "LandingPageService.h"
#include "OICDefines.h"
#include "OICRedirectHTTPHandler.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using OAuthTest::waitFor;

struct Response {
    QByteArray statusLine;
    HTTPHeaderList headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};

// Complete responses at the start of `data` (each needs its Content-Length).
QList<Response> parseResponses(QByteArray data)
{
    QList<Response> responses;
    while (true) {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        Response response;
        const QList<QByteArray> lines = data.left(end).split('\n');
        response.statusLine = lines.first().trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            response.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        const qsizetype length = response.header("Content-Length").toLongLong();
        if (data.size() < end + 4 + length)
            break;
        response.body = data.mid(end + 4, length);
        data.remove(0, end + 4 + length);
        responses.append(response);
    }
    return responses;
}

// A plain client on the test's own thread; the listener runs on the same event loop.
class Client {
public:
    bool connectTo(const QHostAddress& address, quint16 port)
    {
        m_socket.connectToHost(address, port);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        return waitFor([this] {
            return m_socket.state() == QAbstractSocket::ConnectedState
                || m_socket.state() == QAbstractSocket::UnconnectedState;
        }) && m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QByteArray& bytes) { m_socket.write(bytes); }
    QList<Response> waitForResponses(int count)
    {
        waitFor([this, count] { return parseResponses(m_received).size() >= count || closed(); });
        return parseResponses(m_received);
    }
    bool waitForClose() { return waitFor([this] { return closed(); }); }
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    // Bytes sent that the server has not taken yet (they wait in this socket).
    qint64 unsent() const { return m_socket.bytesToWrite(); }
    // Takes no more answers: what the server writes piles up in the kernel.
    void stopReading()
    {
        m_socket.disconnect();
        m_socket.setReadBufferSize(1);
    }
    const QByteArray& received() const { return m_received; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// A flow that takes redirects to one path and records them.
class RecordingFlow : public OICExternalUserAgentSession {
public:
    explicit RecordingFlow(QString path = QStringLiteral("/desktop-callback"))
        : m_path(std::move(path))
    {
    }
    void cancel() override { m_finished = true; }
    void cancelWithCompletion(std::function<void()> completion) override
    {
        m_finished = true;
        if (completion)
            completion();
    }
    bool resumeExternalUserAgentFlowWithURL(const QUrl& url) override
    {
        if (m_finished || url.path() != m_path)
            return false;
        resumed.append(url);
        m_finished = true;
        return true;
    }
    void failExternalUserAgentFlowWithError(const OICError& error) override
    {
        failure = error;
        m_finished = true;
    }
    bool isFinished() const override { return m_finished; }

    QList<QUrl> resumed;
    OICError failure;

private:
    QString m_path;
    bool m_finished = false;
};

// A redirect handler (sending the browser on to port 9) waiting with a recording flow.
struct WaitingHandler {
    OICRedirectHTTPHandler handler{QUrl("http://127.0.0.1:9/")};
    QUrl base = handler.startHTTPListener();
    std::shared_ptr<RecordingFlow> flow = std::make_shared<RecordingFlow>();

    WaitingHandler() { handler.setCurrentAuthorizationFlow(flow); }
    quint16 port() const { return quint16(base.port()); }
};

// Holds a loopback port on one address family: a socket bound with SO_REUSEADDR and not listening.
// The system gives that port to no other socket that asks for a free one, nor to a connection as its
// local port, while a listener that asks for exactly that port and reuses addresses (as the redirect
// listener does) still binds and listens on it.
class PortHold {
public:
    PortHold(const QHostAddress& address, quint16 port)
    {
        const bool six = address.protocol() == QAbstractSocket::IPv6Protocol;
        m_fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        const int on = 1;
        sockaddr_in in4 {};
        sockaddr_in6 in6 {};
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        in6.sin6_addr = in6addr_loopback;
        const auto* where = six ? reinterpret_cast<const sockaddr*>(&in6) : reinterpret_cast<const sockaddr*>(&in4);
        if (::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || ::bind(m_fd, where, six ? sizeof in6 : sizeof in4) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~PortHold()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool ipv6Available()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

QByteArray get(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(LoopbackListenerTest, ListensOnOnePortForBothFamilies)
{
    OICRedirectHTTPHandler handler;
    const QUrl base = handler.startHTTPListener();
    ASSERT_TRUE(base.isValid());
    EXPECT_EQ(base.toString(), QStringLiteral("http://127.0.0.1:%1/").arg(base.port()));

    Client ipv4;
    ASSERT_TRUE(ipv4.connectTo(QHostAddress::LocalHost, quint16(base.port())));
    if (!ipv6Available())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    Client ipv6;
    ASSERT_TRUE(ipv6.connectTo(QHostAddress::LocalHostIPv6, quint16(base.port())));
    ipv6.send(get("/desktop-callback?code=x"));
    const auto responses = ipv6.waitForResponses(1);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses.first().statusLine, QByteArray("HTTP/1.1 400 Bad Request"));
}

TEST(LoopbackListenerTest, OneFamilyTakenLeavesTheOther)
{
    if (!ipv6Available())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    struct Case {
        const char* name;
        QHostAddress taken;
        QString expected;
    };
    const Case cases[] = {
        {"::1 taken", QHostAddress::LocalHostIPv6, QStringLiteral("http://127.0.0.1:%1/")},
        {"127.0.0.1 taken", QHostAddress::LocalHost, QStringLiteral("http://[::1]:%1/")},
    };
    for (const Case& c : cases) {
        // The port the system gives on one family may be in use on the other by another program:
        // take ports until one is free there, and keep it so until the listener has it.
        const QHostAddress other = c.taken == QHostAddress::LocalHost ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                                      : QHostAddress(QHostAddress::LocalHost);
        QTcpServer occupant;
        std::optional<PortHold> hold;
        for (int attempt = 0; attempt < 100 && !(hold && hold->held()); ++attempt) {
            occupant.close();
            ASSERT_TRUE(occupant.listen(c.taken, 0)) << c.name;
            hold.emplace(other, occupant.serverPort());
        }
        ASSERT_TRUE(hold->held()) << c.name << ": no port free on both families";
        OICRedirectHTTPHandler handler;
        const QUrl base = handler.startHTTPListener(nullptr, occupant.serverPort());
        EXPECT_EQ(base.toString(), c.expected.arg(occupant.serverPort())) << c.name;
    }
    // Both taken: no listener, and the error says why.
    QTcpServer four, six;
    ASSERT_TRUE(four.listen(QHostAddress::LocalHost, 0));
    if (!six.listen(QHostAddress::LocalHostIPv6, four.serverPort()))
        GTEST_SKIP() << "the port is in use on ::1";
    OICRedirectHTTPHandler handler;
    Error error;
    EXPECT_TRUE(handler.startHTTPListener(&error, four.serverPort()).isEmpty());
    EXPECT_EQ(error.domain, QStringLiteral("TCPServerErrorDomain"));
    EXPECT_EQ(error.code, 1);
    EXPECT_FALSE(handler.isListening());
}

TEST(LoopbackListenerTest, OffersTheFlowTheAddressTheBrowserUsed)
{
    if (!ipv6Available())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    WaitingHandler waiting;
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHostIPv6, waiting.port()));
    client.send(get("/desktop-callback?code=a%2Bb&state=s"));
    ASSERT_EQ(client.waitForResponses(1).size(), 1);
    ASSERT_EQ(waiting.flow->resumed.size(), 1);
    EXPECT_EQ(waiting.flow->resumed.first().toString(QUrl::FullyEncoded),
              QStringLiteral("http://[::1]:%1/desktop-callback?code=a%2Bb&state=s").arg(waiting.port()));
}

TEST(LoopbackListenerTest, StrayRequestsGet404UntilTheRedirectWhichGoesToTheLandingPage)
{
    WaitingHandler waiting;
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, waiting.port()));
    // Pipelined: the icon request and the redirect in one write, answered in order.
    client.send(get("/favicon.ico") + get("/desktop-callback?code=abc&state=xyz"));
    const auto responses = client.waitForResponses(2);
    ASSERT_EQ(responses.size(), 2);

    EXPECT_EQ(responses.at(0).statusLine, QByteArray("HTTP/1.1 404 Not Found"));
    EXPECT_EQ(responses.at(0).body, QByteArray("<html><body>Sign-in Error: Not a valid redirect.</body></html>"));

    const QByteArray complete = "<html><body>Authorization complete.<br> Return to the app.</body></html>";
    EXPECT_EQ(responses.at(1).statusLine, QByteArray("HTTP/1.1 302 Found"));
    EXPECT_EQ(responses.at(1).headers,
              (HTTPHeaderList{{"Location", "http://127.0.0.1:9/"},
                              {"Content-Length", QByteArray::number(complete.size())}}));
    EXPECT_EQ(responses.at(1).body, complete);
    ASSERT_EQ(waiting.flow->resumed.size(), 1);
    EXPECT_EQ(waiting.flow->resumed.first(),
              QUrl(QStringLiteral("http://127.0.0.1:%1/desktop-callback?code=abc&state=xyz").arg(waiting.port())));
    EXPECT_FALSE(waiting.handler.currentAuthorizationFlow());

    // The listener stopped: the port refuses new clients.
    Client late;
    EXPECT_FALSE(late.connectTo(QHostAddress::LocalHost, waiting.port()));
}

TEST(LoopbackListenerTest, RefusedSignInGetsAnErrorPageAndNoSuccessPage)
{
    WaitingHandler waiting;
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, waiting.port()));
    client.send(get("/desktop-callback?error=%3Cb%3E%26%22'&state=s"));
    const auto responses = client.waitForResponses(1);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses.first().statusLine, QByteArray("HTTP/1.1 200 OK"));
    EXPECT_EQ(responses.first().body, QByteArray("<html><body>Sign-in Error: &lt;b&gt;&amp;&quot;&#39;</body></html>"));
    EXPECT_TRUE(responses.first().header("Location").isNull());
    EXPECT_FALSE(waiting.handler.isListening());
}

TEST(LoopbackListenerTest, WithoutFlowTheAnswerIs400AndCancelFailsAWaitingFlow)
{
    OICRedirectHTTPHandler handler;
    const QUrl base = handler.startHTTPListener();
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, quint16(base.port())));
    client.send(get("/desktop-callback?code=x"));
    const auto responses = client.waitForResponses(1);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses.first().body,
              QByteArray("<html><body>Sign-in Error: No <code>currentAuthorizationFlow</code> is set on the "
                         "<code>OICRedirectHTTPHandler</code>. Cannot process redirect.</body></html>"));

    auto flow = std::make_shared<RecordingFlow>();
    handler.setCurrentAuthorizationFlow(flow);
    const QUrl again = handler.startHTTPListener(); // cancels the earlier listener and its flow
    EXPECT_EQ(flow->failure.domain, OICGeneralErrorDomain);
    EXPECT_EQ(flow->failure.code, -4);
    EXPECT_EQ(flow->failure.description, QStringLiteral("The HTTP listener was cancelled programmatically."));
    EXPECT_FALSE(handler.currentAuthorizationFlow());
    EXPECT_NE(again.port(), -1);
}

TEST(LandingPageTest, AnswersAnyPathOnceWithTheEscapedSiteName)
{
    LandingPageService landing(QStringLiteral("<script>&\"'"));
    const QUrl base = landing.startHTTPListener();
    ASSERT_TRUE(base.isValid());
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, quint16(base.port())));
    client.send("POST /any/path?x=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    const auto responses = client.waitForResponses(1);
    ASSERT_EQ(responses.size(), 1);
    const Response& page = responses.first();
    EXPECT_EQ(page.statusLine, QByteArray("HTTP/1.1 200 OK"));
    EXPECT_EQ(page.headers, (HTTPHeaderList{{"Content-Length", QByteArray::number(page.body.size())}}));
    EXPECT_TRUE(page.body.contains("&lt;script&gt;&amp;&quot;&#39;"));
    EXPECT_FALSE(page.body.contains("<script>"));
    EXPECT_FALSE(page.body.contains("{{applicationTitle}}"));
    EXPECT_TRUE(page.body.contains("<meta charset=\"utf-8\">"));

    // Not even the same connection gets it twice.
    EXPECT_TRUE(client.waitForClose());
    Client second;
    EXPECT_FALSE(second.connectTo(QHostAddress::LocalHost, quint16(base.port())));
    EXPECT_TRUE(LandingPageService::pageForSitename(QString()).isEmpty());
}

// ---- bounds -------------------------------------------------------------------------------------

class EchoDelegate : public HTTPServerDelegate {
public:
    void HTTPConnectionDidReceiveRequest(HTTPConnection*, std::shared_ptr<HTTPServerRequest> request) override
    {
        ++received;
        const QByteArray target = request->request().target;
        if (target == "/hold") {
            // Answered when the test says so.
            held.append(request);
            return;
        }
        if (target == "/slow") {
            // Answered later than the request after it: responses still go out in order.
            QTimer::singleShot(50, this, [request] { request->setResponse(HTTPResponseMessage::withBody(200, "slow")); });
            return;
        }
        if (target == "/stream") {
            // A body beyond the message's own, read from a stream in pieces.
            auto stream = std::make_unique<QBuffer>();
            stream->setData(QByteArray(40000, 's'));
            request->setResponseBodyStream(std::move(stream));
            HTTPResponseMessage response;
            response.headers.append({QByteArray("Content-Length"), QByteArray("40000")});
            request->setResponse(std::move(response));
            return;
        }
        request->setResponse(HTTPResponseMessage::withBody(200, target + " " + request->request().body));
    }

    int received = 0;
    QList<std::shared_ptr<HTTPServerRequest>> held;
};

class BoundsTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.setDelegate(&delegate);
        ASSERT_TRUE(server.start());
    }
    quint16 port() const { return server.port(); }

    EchoDelegate delegate;
    HTTPServer server;
};

TEST_F(BoundsTest, PipelinedRequestsAreAnsweredInOrder)
{
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, port()));
    client.send(get("/slow") + "POST /fast HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody" + get("/last"));
    const auto responses = client.waitForResponses(3);
    ASSERT_EQ(responses.size(), 3);
    EXPECT_EQ(responses.at(0).body, QByteArray("slow"));
    EXPECT_EQ(responses.at(1).body, QByteArray("/fast body"));
    EXPECT_EQ(responses.at(2).body, QByteArray("/last "));
}

TEST_F(BoundsTest, ResponseBodyStreamFollowsTheHeadAndTheNextAnswerWaits)
{
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, port()));
    client.send(get("/stream") + get("/after"));
    const auto responses = client.waitForResponses(2);
    ASSERT_EQ(responses.size(), 2);
    EXPECT_EQ(responses.at(0).body, QByteArray(40000, 's'));
    EXPECT_EQ(responses.at(1).body, QByteArray("/after "));
}

struct RefusalCase {
    const char* name;
    QByteArray request;
    QByteArray statusLine;
};

class RefusalTest : public BoundsTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, IsAnsweredAndClosed)
{
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, port()));
    client.send(GetParam().request);
    ASSERT_TRUE(client.waitForClose());
    const auto responses = parseResponses(client.received());
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses.first().statusLine, GetParam().statusLine);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusalTest,
    testing::Values(
        RefusalCase{"HeadOver16KiB", "GET / HTTP/1.1\r\nX-Big: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n",
                    "HTTP/1.1 431 Request Header Fields Too Large"},
        RefusalCase{"UnfinishedHeadOver16KiB", "GET /" + QByteArray(17 * 1024, 'a'),
                    "HTTP/1.1 431 Request Header Fields Too Large"},
        RefusalCase{"BodyOver64KiB", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        RefusalCase{"MalformedRequestLine", "GET\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        RefusalCase{"TransferEncoding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                    "HTTP/1.1 400 Bad Request"},
        RefusalCase{"BadContentLength", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoundsTest, IdleConnectionsAreClosed)
{
    const auto previous = HTTPServer::idleTimeout();
    HTTPServer::setIdleTimeout(std::chrono::milliseconds(100));
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, port()));
    client.send("GET / HTTP/1.1\r\n"); // never completed
    const bool closed = client.waitForClose();
    HTTPServer::setIdleTimeout(previous);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(client.received().isEmpty());
}

TEST_F(BoundsTest, PipelinedRequestsWaitUnreadWhileOneIsAnswered)
{
    // Far more than the kernel buffers of both ends hold; made before connecting, so that the
    // connection's request-line time does not run out meanwhile.
    QByteArray flood = get("/hold");
    const QByteArray next = get("/next");
    while (flood.size() < 32 * 1024 * 1024)
        flood += next;
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, port()));
    client.send(flood);
    ASSERT_TRUE(waitFor([this] { return delegate.received >= 1; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(delegate.received, 1);
    EXPECT_GT(client.unsent(), 0) << "the server went on reading while its answer was not given";

    // The answer goes out, and the next request is taken.
    delegate.held.first()->setResponse(HTTPResponseMessage::withBody(200, "held"));
    const auto responses = client.waitForResponses(2);
    ASSERT_GE(responses.size(), 2);
    EXPECT_EQ(responses.at(0).body, QByteArray("held"));
    EXPECT_EQ(responses.at(1).body, QByteArray("/next "));
}

TEST_F(BoundsTest, AClientThatTakesNoAnswerIsClosedAfterTheIdleTime)
{
    const auto previous = HTTPServer::idleTimeout();
    HTTPServer::setIdleTimeout(std::chrono::milliseconds(300));
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, port()));
    client.stopReading();
    QByteArray requests;
    for (int i = 0; i < 1000; ++i)
        requests += get("/stream"); // 40000 bytes each, more than the kernel holds
    client.send(requests);
    const bool closed = waitFor([this] { return delegate.received > 0 && server.connections().isEmpty(); });
    HTTPServer::setIdleTimeout(previous);
    EXPECT_TRUE(closed);
    EXPECT_LT(delegate.received, 1000);
}

TEST_F(BoundsTest, ConnectionsWithoutARequestLineInTimeAreClosed)
{
    const auto previous = HTTPServer::requestLineTimeout();
    HTTPServer::setRequestLineTimeout(std::chrono::milliseconds(200));
    struct Case {
        const char* name;
        QByteArray sent;
        bool closed;
    };
    const Case cases[] = {
        {"nothing", "", true},
        {"part of a request line", "GET /desktop-call", true},
        {"a request line", "GET /desktop-callback HTTP/1.1\r\n", false}, // the rest has the idle time
        {"an answered request", get("/first"), true},                     // and then nothing
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->connectTo(QHostAddress::LocalHost, port())) << c.name;
        clients.back()->send(c.sent);
    }
    EXPECT_TRUE(waitFor([&] { return clients.at(0)->closed() && clients.at(1)->closed() && clients.at(3)->closed(); }));
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(clients.at(i)->closed(), cases[i].closed) << cases[i].name;
    EXPECT_EQ(parseResponses(clients.at(3)->received()).size(), 1);
    HTTPServer::setRequestLineTimeout(previous);
}

TEST_F(BoundsTest, WhenFullTheOldestIdleConnectionGivesWay)
{
    const auto previous = HTTPServer::requestLineTimeout();
    HTTPServer::setRequestLineTimeout(std::chrono::minutes(1));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->connectTo(QHostAddress::LocalHost, port()));
        ASSERT_TRUE(waitFor([this, i] { return server.connections().size() == i + 1; }));
    }
    // The oldest is being answered: the next oldest, idle, gives way.
    clients.at(0)->send(get("/hold"));
    ASSERT_TRUE(waitFor([this] { return delegate.received == 1; }));
    Client newcomer;
    ASSERT_TRUE(newcomer.connectTo(QHostAddress::LocalHost, port()));
    newcomer.send(get("/ok"));
    ASSERT_EQ(newcomer.waitForResponses(1).size(), 1);
    EXPECT_EQ(parseResponses(newcomer.received()).first().body, QByteArray("/ok "));
    EXPECT_TRUE(clients.at(1)->waitForClose());
    EXPECT_FALSE(clients.at(0)->closed());
    EXPECT_FALSE(clients.at(2)->closed());

    // With every connection under way, a new one is turned away.
    for (std::size_t i = 2; i < clients.size(); ++i)
        clients.at(i)->send(get("/hold"));
    newcomer.send(get("/hold"));
    ASSERT_TRUE(waitFor([this] { return delegate.received == 17; }));
    Client extra;
    extra.connectTo(QHostAddress::LocalHost, port());
    EXPECT_TRUE(extra.waitForClose());
    EXPECT_EQ(server.connections().size(), 16);
    HTTPServer::setRequestLineTimeout(previous);
}

TEST(DefaultHandlingTest, WithoutDelegateHttp11Gets500AndOthers505)
{
    HTTPServer server;
    ASSERT_TRUE(server.start());
    Client client;
    ASSERT_TRUE(client.connectTo(QHostAddress::LocalHost, server.port()));
    client.send(get("/") + "GET / HTTP/1.0\r\n\r\n");
    const auto responses = client.waitForResponses(2);
    ASSERT_EQ(responses.size(), 2);
    EXPECT_EQ(responses.at(0).statusLine, QByteArray("HTTP/1.1 500 Internal Server Error"));
    EXPECT_EQ(responses.at(1).statusLine, QByteArray("HTTP/1.0 505 HTTP Version Not Supported"));
}

} // namespace
