// The login-service binding against a loopback server: the request on the wire, reply reading,
// failures in each layer, the synchronous wait and the authentication challenge.
#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <variant>

#include "BasicHttpBinding_OrvaneLoginService01Binding.h"
#include "BasicHttpBinding_OrvaneLoginService01BindingOperation.h"
#include "LogCapture.h"
#include "LoginServiceTestSupport.h"
#include "LoopbackHttpServer.h"
#include "OrvaneLoginServiceHandler.h"
#include "OrvaneLoginServiceMessages.h"
#include "TestSupport.h"

using namespace orvane;
using Fixtures::HttpResponse;
using Fixtures::LoopbackHttpServer;
using Fixtures::OrvaneLoginServiceHandler;
using Response = BasicHttpBinding_OrvaneLoginService01BindingResponse;

namespace {

// Every address and route in this file uses this path, except the "/closing" route in the
// transport-failure test.
constexpr char servicePath[] = "/Services/OrvaneLoginService.svc";

// Wraps the given body bytes in a SOAP 1.1 envelope with an XML declaration, binding the envelope
// namespace to the prefix "s".
QByteArray envelope(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        + body + "</s:Body></s:Envelope>";
}

// Declares ns as the default namespace on the reply element, so unprefixed children inherit it;
// requirementsReply("<Success>true</Success>") places Success in the service namespace.
QByteArray requirementsReply(const QByteArray& children, const QString& ns = LoginServiceTestSupport::serviceNamespace())
{
    return envelope("<GetAuthenticationRequirementsResponse xmlns=\"" + ns.toUtf8() + "\">" + children
                    + "</GetAuthenticationRequirementsResponse>");
}

// What a response holds, in a form a table can state.
QStringList partKinds(const Response& response)
{
    QStringList kinds;
    for (const OrvaneBodyPart& part : response.bodyParts) {
        // Each body part is a variant. A requirements reply shows its Success value or "unset"
        // when Success is null, a fault shows its faultcode, and any other alternative counts as
        // "authenticate"; a reply carrying <Success>true</Success> gives
        // "requirements(success=true)".
        if (const auto* reply = std::get_if<tns1_GetAuthenticationRequirementsResponse>(&part)) {
            kinds << QStringLiteral("requirements(success=%1)")
                         .arg(reply->Success() ? reply->Success()->stringValue() : QStringLiteral("unset"));
        } else if (const auto* fault = std::get_if<OVSOAPFault>(&part)) {
            kinds << QStringLiteral("fault(%1)").arg(fault->faultcode());
        } else {
            kinds << QStringLiteral("authenticate");
        }
    }
    return kinds;
}

// Each test gets its own loopback server; SetUp fails the test at once if the server does not
// start.
class LoginServiceBindingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // The full URL of servicePath on whichever port the server took.
    QString address() const { return server.url(QString::fromLatin1(servicePath)).toString(); }

    Response call(BasicHttpBinding_OrvaneLoginService01Binding& binding)
    {
        return binding.GetAuthenticationRequirementsUsingParameters(tns1_GetAuthenticationRequirementsRequest());
    }

    // Points every request on servicePath at one fixed reply, then calls through a fresh binding,
    // so nothing held by an earlier case's binding carries into the next case.
    Response callWith(const HttpResponse& reply)
    {
        server.route(QString::fromLatin1(servicePath), [reply](const Fixtures::HttpRequest&) { return reply; });
        BasicHttpBinding_OrvaneLoginService01Binding binding(address());
        return call(binding);
    }

    LoopbackHttpServer server;
};

} // namespace

TEST_F(LoginServiceBindingTest, RequestMatchesTheGoldenBytes)
{
    // While this handler lives it answers the service's operations on the server; the plain call
    // below must succeed for the request to be recorded.
    OrvaneLoginServiceHandler service(server, LoginServiceTestSupport::serviceNamespace());
    BasicHttpBinding_OrvaneLoginService01Binding binding(address());
    const Response response = call(binding);
    EXPECT_FALSE(response.error) << response.error.toString().toStdString();

    ASSERT_EQ(server.requests().size(), 1);
    // The golden file holds placeholders for the port, the namespace and the body length.
    QByteArray expected = TestSupport::readFile(TestSupport::sourcePath(
        QStringLiteral("identity/golden/GetAuthenticationRequirements.request")));
    ASSERT_FALSE(expected.isEmpty());
    // The namespace host is a build setting; the body's length follows from it.
    expected.replace("@PORT@", QByteArray::number(server.port()));
    expected.replace("@NAMESPACE@", LoginServiceTestSupport::serviceNamespace().toUtf8());
    // The blank line "\n\n" separates headers from body. The length is computed after the port and
    // namespace are substituted, because both change the body's size. The length placeholder sits
    // before bodyStart, so substituting it does not move the body. For example, a 300-byte text
    // with its separator at offset 180 gives bodyStart 182 and a length of 118.
    const qsizetype bodyStart = expected.indexOf("\n\n") + 2;
    expected.replace("@CONTENT_LENGTH@", QByteArray::number(expected.size() - bodyStart));
    // Compared as std::string so that a mismatch prints both texts in full.
    const QByteArray actual = LoginServiceTestSupport::requestText(server.requests().constFirst());
    EXPECT_EQ(actual.toStdString(), expected.toStdString());
}

TEST_F(LoginServiceBindingTest, AuthenticateSendsUtf8LengthAndNeverLogsThePassword)
{
    // The reply element is in "urn:x" rather than the service namespace, yet it is still expected
    // to read as an authenticate response.
    server.route(QString::fromLatin1(servicePath), [](const Fixtures::HttpRequest&) {
        return HttpResponse::xml(envelope("<AuthenticateResponse xmlns=\"urn:x\"><Success>true</Success>"
                                          "</AuthenticateResponse>"));
    });
    // Mixes Latin-1 letters, a euro sign beyond Latin-1 and all five XML special characters. Only
    // <, & and > must come out escaped; the quotes stay literal in element text.
    const QString password = QStringLiteral("pässwörd-€-<&>\"'");
    tns1_OVAuthenticateRequest request;
    request.setUsername(QStringLiteral("Jürgen Größe"));
    request.setPassword(password);

    BasicHttpBinding_OrvaneLoginService01Binding binding(address());
    // Tracing is on so the request body is logged; the capture starts before the call, so it sees
    // every line of this call.
    binding.setLogXMLInOut(true);
    LogCapture log;
    const Response response = binding.AuthenticateUsingParameters(request);
    EXPECT_FALSE(response.error) << response.error.toString().toStdString();
    ASSERT_EQ(response.bodyParts.size(), 1);
    EXPECT_TRUE(std::holds_alternative<tns1_OVAuthenticateResponse>(response.bodyParts.constFirst()));

    ASSERT_EQ(server.requests().size(), 1);
    const Fixtures::HttpRequest sent = server.requests().constFirst();
    // Content-Length has to count the bytes actually sent, not the characters of the strings that
    // were set.
    EXPECT_EQ(sent.header("Content-Length").toLongLong(), sent.body.size());
    // SOAPAction is the service namespace followed by "/OrvaneLoginService01/Authenticate".
    EXPECT_EQ(sent.header("SOAPAction"),
              (LoginServiceTestSupport::serviceNamespace() + "/OrvaneLoginService01/Authenticate").toUtf8());
    EXPECT_TRUE(sent.body.contains("<tns1:AuthenticateRequest>"));
    // Written as libxml2 writes a document without a declared encoding: characters beyond ASCII as
    // character references.
    EXPECT_TRUE(sent.body.contains("<tns1:Username>J&#xFC;rgen Gr&#xF6;&#xDF;e</tns1:Username>"))
        << sent.body.toStdString();
    EXPECT_TRUE(sent.body.contains("<tns1:Password>p&#xE4;ssw&#xF6;rd-&#x20AC;-&lt;&amp;&gt;\"'</tns1:Password>"));

    // The username turning up in the traced body shows that tracing really ran, so the password
    // checks below are not passing vacuously.
    const QStringList lines = log.lines(QStringLiteral("velmora.orvane"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("OutputBody")));
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("J&#xFC;rgen"))) << lines.join(u'\n').toStdString();
    // Every category is searched, and the password is checked in both its escaped and its raw
    // form.
    for (const QString& line : log.allLines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("p&#xE4;ssw"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("pässw"))) << line.toStdString();
    }
}

TEST_F(LoginServiceBindingTest, RepliesAreReadIntoBodyPartsOrErrors)
{
    const QByteArray success = "<Success>true</Success>";
    // Each case names a reply, the expected part kinds and the expected error; an empty domain,
    // code 0 and an empty message mean no error. Some cases read without error yet yield no parts:
    // a fault under another prefix than the Body's, an envelope without a Body, and an empty
    // text/xml reply. HTTP statuses 404 and 503 come back as the error code together with the
    // reason text.
    const struct {
        const char* name;
        HttpResponse reply;
        QStringList parts;
        QString errorDomain;
        int errorCode;
        QString errorMessage;
    } cases[] = {
        {"compact reply", HttpResponse::xml(requirementsReply(success)), {"requirements(success=true)"}, {}, 0, {}},
        {"reply element in an unexpected namespace",
         HttpResponse::xml(requirementsReply(success, QStringLiteral("urn:somewhere-else"))),
         {"requirements(success=true)"}, {}, 0, {}},
        {"white space and comments between elements",
         HttpResponse::xml("<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                           "  <s:Body>\n    <!-- reply -->\n    <GetAuthenticationRequirementsResponse xmlns=\"urn:x\">\n"
                           "      <Success>true</Success>\n    </GetAuthenticationRequirementsResponse>\n  </s:Body>\n"
                           "</s:Envelope>\n"),
         {"requirements(success=true)"}, {}, 0, {}},
        {"SOAP fault with status 500",
         HttpResponse::xml(envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>bad</faultstring></s:Fault>"), 500),
         {"fault(s:Client)"}, {}, 0, {}},
        {"fault in another prefix than the Body's",
         HttpResponse::xml(envelope("<e:Fault xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                    "<faultcode>s:Client</faultcode></e:Fault>"), 500),
         {}, {}, 0, {}},
        {"later Body replaces an earlier one",
         HttpResponse::xml("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                           "<GetAuthenticationRequirementsResponse><Success>true</Success></GetAuthenticationRequirementsResponse>"
                           "</s:Body><s:Body><GetAuthenticationRequirementsResponse><Success>false</Success>"
                           "</GetAuthenticationRequirementsResponse></s:Body></s:Envelope>"),
         {"requirements(success=false)"}, {}, 0, {}},
        {"envelope without a Body",
         HttpResponse::xml("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"/>"), {}, {}, 0, {}},
        {"empty text/xml reply", HttpResponse::xml(QByteArray()), {}, {}, 0, {}},
        {"not well-formed XML", HttpResponse::xml("<s:Envelope><s:Body>"), {},
         "BasicHttpBinding_OrvaneLoginService01BindingResponseXML", 1, "Errors while parsing returned XML"},
        {"HTML page with status 200", HttpResponse::withBody(200, "text/html; charset=utf-8", "<html>hi</html>"), {},
         "BasicHttpBinding_OrvaneLoginService01BindingResponseHTTP", 1,
         "Unexpected response MIME type to SOAP call:text/html"},
        {"HTML page with status 404", HttpResponse::withBody(404, "text/html", "<html>missing</html>"), {},
         "BasicHttpBinding_OrvaneLoginService01BindingResponseHTTP", 404, "not found"},
        {"HTML page with status 503", HttpResponse::withBody(503, "text/html", "<html>busy</html>"), {},
         "BasicHttpBinding_OrvaneLoginService01BindingResponseHTTP", 503, "service unavailable"},
    };
    // SCOPED_TRACE tags any failure with the case name, since all cases run in one test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = callWith(c.reply);
        EXPECT_EQ(partKinds(response), c.parts);
        EXPECT_EQ(response.error.domain, c.errorDomain);
        EXPECT_EQ(response.error.code, c.errorCode);
        EXPECT_EQ(response.error.message, c.errorMessage);
    }
}

TEST_F(LoginServiceBindingTest, TransportFailuresCarryUrlLoadingCodes)
{
    // A port that was just free: nothing listens there.
    QString refusedAddress;
    {
        // This server closes its listener at the end of the block, so the saved address points at
        // a port where nothing listens unless another socket takes the port first.
        LoopbackHttpServer closed;
        ASSERT_TRUE(closed.start());
        refusedAddress = closed.url(QString::fromLatin1(servicePath)).toString();
    }
    // The service path never answers, so the silent-server case can only end at the binding's
    // timeout.
    server.route(QString::fromLatin1(servicePath), [](const Fixtures::HttpRequest&) { return HttpResponse::stall(); });
    // Each case gives a target address and the NSURLErrorDomain code that the case name describes;
    // an empty address marks the case whose route is added inside the loop.
    const struct {
        const char* name;
        QString address;
        int code;
    } cases[] = {
        {"silent server", address(), -1001},
        {"connection refused", refusedAddress, -1004},
        {"connection closed without an answer", QString(), -1005},
        {"unsupported scheme", QStringLiteral("ftp://127.0.0.1/Services/OrvaneLoginService.svc"), -1002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString target = c.address;
        // The "/closing" route drops the connection without sending any answer.
        if (target.isEmpty()) {
            server.route(QStringLiteral("/closing"), [](const Fixtures::HttpRequest&) { return HttpResponse::closeConnection(); });
            target = server.url(QStringLiteral("/closing")).toString();
        }
        BasicHttpBinding_OrvaneLoginService01Binding binding(target);
        // The 0.3-second timeout bounds the silent-server case and keeps the loop short.
        binding.setDefaultTimeout(0.3);
        const Response response = call(binding);
        EXPECT_EQ(response.error.domain, QStringLiteral("NSURLErrorDomain"));
        EXPECT_EQ(response.error.code, c.code) << response.error.toString().toStdString();
        EXPECT_TRUE(response.bodyParts.isEmpty());
    }
}

TEST_F(LoginServiceBindingTest, UntrustedCertificateFailsTheCall)
{
    // The system does not trust the test authority, so the handshake must fail: nothing relaxes it.
    LoopbackHttpServer tlsServer;
    // The server presents a certificate from the test authority; unlike the redirect tests, no
    // trust fixture is installed here.
    tlsServer.enableTls(LoopbackHttpServer::testServerTlsConfiguration());
    ASSERT_TRUE(tlsServer.start());
    OrvaneLoginServiceHandler service(tlsServer, LoginServiceTestSupport::serviceNamespace());
    BasicHttpBinding_OrvaneLoginService01Binding binding(service.url().toString());
    // The capture must exist before the call to record the TLS error line.
    LogCapture log;
    const Response response = call(binding);
    EXPECT_EQ(response.error.domain, QStringLiteral("NSURLErrorDomain"));
    EXPECT_EQ(response.error.code, -1202) << response.error.toString().toStdString();
    EXPECT_TRUE(response.bodyParts.isEmpty());
    // Zero requests shows that the handshake failed before any HTTP request reached the server.
    EXPECT_EQ(tlsServer.requestCount(), 0);
    EXPECT_FALSE(log.lines(QStringLiteral("velmora.orvane")).filter(QStringLiteral("TLS error")).isEmpty());
}

TEST_F(LoginServiceBindingTest, DefaultTimeoutIsThirtySeconds)
{
    // The default is in seconds, as a double.
    EXPECT_EQ(BasicHttpBinding_OrvaneLoginService01Binding(address()).defaultTimeout(), 30.0);
}

TEST_F(LoginServiceBindingTest, WaitingCallKeepsTheThreadsEventLoopTurning)
{
    // With the reply stalled, the call can only return at its 0.5-second timeout.
    server.route(QString::fromLatin1(servicePath), [](const Fixtures::HttpRequest&) { return HttpResponse::stall(); });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    bool posted = false;
    // Both the timer ticks and the queued lambda need this thread's event loop. Nothing processes
    // events between here and the checks, so they can only run inside the binding's wait.
    QMetaObject::invokeMethod(&timer, [&posted] { posted = true; }, Qt::QueuedConnection);

    BasicHttpBinding_OrvaneLoginService01Binding binding(address());
    binding.setDefaultTimeout(0.5);
    const Response response = call(binding);
    EXPECT_EQ(response.error.code, -1001);
    EXPECT_TRUE(posted);
    EXPECT_GT(ticks, 0);
}

TEST_F(LoginServiceBindingTest, CallWorksFromAWorkerThread)
{
    OrvaneLoginServiceHandler service(server, LoginServiceTestSupport::serviceNamespace());
    const QString target = address();
    Response response;
    // The binding is created and used only on the worker thread. target is captured by value;
    // response is written there and read only after the join.
    std::unique_ptr<QThread> thread(QThread::create([&response, target] {
        BasicHttpBinding_OrvaneLoginService01Binding binding(target);
        response = binding.GetAuthenticationRequirementsUsingParameters(tns1_GetAuthenticationRequirementsRequest());
    }));
    thread->start();
    // Joined however the test ends: the call ends at its own deadline.
    const auto join = qScopeGuard([&] { thread->wait(); });
    // If the wait times out, ASSERT returns early, but the guard still blocks until the thread
    // ends, so response is not destroyed while the thread writes it.
    ASSERT_TRUE(thread->wait(20000));
    EXPECT_FALSE(response.error) << response.error.toString().toStdString();
    EXPECT_EQ(partKinds(response), QStringList {"requirements(success=true)"});
}

TEST_F(LoginServiceBindingTest, AuthenticationChallengeIsAnsweredOnce)
{
    OrvaneLoginServiceHandler service(server, LoginServiceTestSupport::serviceNamespace());
    // The server demands Basic credentials and accepts only this user with the password "right".
    server.requireAuthentication(Fixtures::HttpCredentials {Fixtures::HttpCredentials::Scheme::Basic,
                                                            QStringLiteral("domain-user"), QStringLiteral("right")});
    // Wrong credentials draw a second challenge after the first answer and then fail, so a
    // challenge is answered at most once. Without credentials the call fails after the first
    // challenge.
    const struct {
        const char* name;
        QString user;
        QString password;
        bool succeeds;
        int challenges;
    } cases[] = {
        {"right credentials", QStringLiteral("domain-user"), QStringLiteral("right"), true, 1},
        {"wrong credentials", QStringLiteral("domain-user"), QStringLiteral("wrong"), false, 2},
        {"no credentials", QString(), QString(), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that every case's request and challenge counts stand alone.
        server.clearRequests();
        BasicHttpBinding_OrvaneLoginService01Binding binding(address());
        // The "no credentials" case sets empty strings.
        binding.setAuthUsername(c.user);
        binding.setAuthPassword(c.password);
        const Response response = call(binding);
        if (c.succeeds) {
            EXPECT_FALSE(response.error) << response.error.toString().toStdString();
            EXPECT_EQ(partKinds(response), QStringList {"requirements(success=true)"});
        } else {
            // The whole error is compared: domain "Connection Authentication", code 0 and message
            // "Authentication Error".
            EXPECT_EQ(response.error,
                      (OVError {QStringLiteral("Connection Authentication"), 0, QStringLiteral("Authentication Error")}));
            EXPECT_TRUE(response.bodyParts.isEmpty());
        }
        EXPECT_EQ(server.challengesSent(), c.challenges);
    }
}

TEST_F(LoginServiceBindingTest, CookiesSetByAReplyAreSentWithTheNextRequest)
{
    // The cookie carries path and HttpOnly attributes; only its name and value must be sent back.
    server.route(QString::fromLatin1(servicePath), [](const Fixtures::HttpRequest&) {
        return HttpResponse::xml(requirementsReply("<Success>true</Success>"))
            .setHeader("Set-Cookie", "ASP.NET_SessionId=abc123; path=/; HttpOnly");
    });
    BasicHttpBinding_OrvaneLoginService01Binding binding(address());
    // The result is ignored; this call only has to store the cookie on the binding, which is
    // reused for the second call.
    std::ignore = call(binding);
    ASSERT_EQ(binding.cookies().size(), 1);
    EXPECT_EQ(binding.cookies().constFirst().name(), QByteArray("ASP.NET_SessionId"));
    std::ignore = call(binding);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The first request goes out before any cookie exists; the second carries only name=value,
    // without the attributes.
    EXPECT_FALSE(requests[0].hasHeader("Cookie"));
    EXPECT_EQ(requests[1].header("Cookie"), QByteArray("ASP.NET_SessionId=abc123"));
}

TEST_F(LoginServiceBindingTest, AsynchronousCallReportsToItsDelegateOnce)
{
    OrvaneLoginServiceHandler service(server, LoginServiceTestSupport::serviceNamespace());
    // Records every response the delegate receives, so that more than one delivery would be seen.
    struct Recorder : BasicHttpBinding_OrvaneLoginService01BindingResponseDelegate {
        QList<Response> responses;
        void operation(BasicHttpBinding_OrvaneLoginService01BindingOperation*, const Response& response) override
        {
            responses.append(response);
        }
    } recorder;
    BasicHttpBinding_OrvaneLoginService01Binding binding(address());
    binding.GetAuthenticationRequirementsAsyncUsingParameters(tns1_GetAuthenticationRequirementsRequest(), &recorder);
    // Empty right after the call shows that the delegate is not called before the asynchronous
    // call returns.
    EXPECT_TRUE(recorder.responses.isEmpty());
    ASSERT_TRUE(TestSupport::waitUntil([&recorder] { return !recorder.responses.isEmpty(); }, 20000));
    // Let any stray event arrive before counting.
    QCoreApplication::processEvents();
    // Exactly one response, even after the extra event processing.
    ASSERT_EQ(recorder.responses.size(), 1);
    EXPECT_EQ(partKinds(recorder.responses.constFirst()), QStringList {"requirements(success=true)"});
}
