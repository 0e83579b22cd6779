// The library's exported entry point, linked as the program links it, against a loopback login
// service: the three shapes of the authentication requirements record and what is logged.
#include <Orvane.h>

#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "LoginServiceTestSupport.h"
#include "LoopbackHttpServer.h"
#include "OrvaneLoginServiceHandler.h"
#include "TestSupport.h"

using Fixtures::HttpResponse;
using Fixtures::OrvaneLoginServiceHandler;
using Requirements = OrvaneLoginServiceHandler::Requirements;

namespace {

// The exported C keys become QStrings because the record is a QVariantMap keyed by QString.
const QString federatedKey = QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey);
const QString loginUrlKey = QString::fromLatin1(TAOrvaneLoginURLKey);
const QString contextKey = QString::fromLatin1(TAOrvaneCutomerContextKey);
// The logging category whose lines each case counts.
const QString category = QStringLiteral("velmora.orvane");

// server is declared before service because members are built in declaration order and the handler
// is built on server. Each test gets both fresh, and SetUp stops the test if the server cannot
// start.
class OrvaneEntryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    Fixtures::LoopbackHttpServer server;
    OrvaneLoginServiceHandler service {server, LoginServiceTestSupport::serviceNamespace()};
};

} // namespace

TEST(OrvaneExports, ConstantsHaveTheirValues)
{
    EXPECT_STREQ(TAOrvaneFederatedLoginRequiredKey, "TAOrvaneFederatedLoginRequired");
    EXPECT_STREQ(TAOrvaneLoginURLKey, "TAOrvaneLoginURL");
    EXPECT_STREQ(TAOrvaneCutomerContextKey, "TAOrvaneCustomerContext");
    EXPECT_STREQ(TAAppID, "2b2d4a11-e9c9-42b1-5a14-1e3c1a7c4c29");
    EXPECT_EQ(ISO8601ParserDefaultTimeSeparatorCharacter, u':');
    EXPECT_EQ(ISO8601UnparserDefaultTimeSeparatorCharacter, u':');
    // Two calls give one address, so the instance is shared rather than made per call.
    EXPECT_EQ(&Orvane::sharedInstance(), &Orvane::sharedInstance());
}

// As the case names show, each answer holds the flag text, the success text, an error message, the
// login URL and the context. A successful reply always gives the flag key, which is true only for
// the text true. The URL and context are added only when the flag is true. A true flag without a
// URL, or a success that is not exactly true, gives an empty record and one log line.
TEST_F(OrvaneEntryTest, RecordFollowsTheServicesAnswer)
{
    const QString loginUrl = QStringLiteral("https://login.velmora.example/tenant");
    const struct {
        const char* name;
        Requirements answer;
        QVariantMap record;
        int logLines;
    } cases[] = {
        {"federated login with URL and context",
         {"true", "true", std::nullopt, loginUrl, "ctx-42"},
         {{federatedKey, true}, {loginUrlKey, loginUrl}, {contextKey, QStringLiteral("ctx-42")}}, 0},
        {"no federated login: URL and context left out",
         {"false", "true", std::nullopt, loginUrl, "ctx-42"}, {{federatedKey, false}}, 0},
        {"flag absent counts as no federated login", {std::nullopt, "true", std::nullopt, std::nullopt, std::nullopt},
         {{federatedKey, false}}, 0},
        {"flag text other than true or false counts as no federated login",
         {"1", "true", std::nullopt, loginUrl, std::nullopt}, {{federatedKey, false}}, 0},
        {"federated login without a context", {"true", "true", std::nullopt, loginUrl, std::nullopt},
         {{federatedKey, true}, {loginUrlKey, loginUrl}}, 0},
        {"federated login without a login URL is no answer", {"true", "true", std::nullopt, std::nullopt, "ctx"}, {}, 1},
        {"unsuccessful reply", {"true", "false", "Site unknown", loginUrl, "ctx"}, {}, 1},
        {"success absent", {"true", std::nullopt, std::nullopt, loginUrl, "ctx"}, {}, 1},
        {"success text other than true or false", {"false", "1", std::nullopt, std::nullopt, std::nullopt}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.answerRequirements(c.answer);
        // Made after the answer is set and ended with the iteration, so each count covers a single
        // call.
        LogCapture log;
        const QVariantMap record = Orvane::sharedInstance().getAuthenticationRequirements(service.url().toString());
        EXPECT_EQ(record, c.record);
        // The types are checked apart from the values: the flag must be a bool and every other
        // entry a string.
        for (auto it = record.cbegin(); it != record.cend(); ++it)
            EXPECT_EQ(it.value().typeId(), it.key() == federatedKey ? QMetaType::Bool : QMetaType::QString);
        EXPECT_EQ(log.lines(category).size(), c.logLines) << log.allLines().join(u'\n').toStdString();
    }
}

TEST_F(OrvaneEntryTest, FailedCallsGiveAnEmptyRecord)
{
    const struct {
        const char* name;
        HttpResponse reply;
        int logLines;
    } cases[] = {
        {"SOAP fault", HttpResponse::xml("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                         "<s:Fault><faultcode>s:Server</faultcode><faultstring>boom</faultstring>"
                                         "</s:Fault></s:Body></s:Envelope>", 500), 1},
        {"reply that is not XML", HttpResponse::xml("this is not XML"), 1},
        {"HTML error page", HttpResponse::withBody(404, "text/html", "<html>not here</html>"), 1},
        {"envelope without a Body", HttpResponse::xml("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"/>"), 0},
        {"empty reply", HttpResponse::xml(QByteArray()), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.answerWith(c.reply);
        LogCapture log;
        EXPECT_TRUE(Orvane::sharedInstance().getAuthenticationRequirements(service.url().toString()).isEmpty());
        // filter keeps lines that contain the text anywhere, so other lines of the category are
        // not counted.
        const QStringList lines = log.lines(category);
        // Only failures that come with a reply or an error are logged, in one line.
        EXPECT_EQ(lines.filter(QStringLiteral("Request failed when trying to get getAutenticationRquirementsResponse. error: ")).size(),
                  c.logLines)
            << log.allLines().join(u'\n').toStdString();
    }
}

TEST_F(OrvaneEntryTest, CallFromAWorkerThreadAsTheBackgroundCheckMakesIt)
{
    service.answerRequirements({"true", "true", std::nullopt, "https://id.example/", "c"});
    const QString url = service.url().toString();
    QVariantMap record;
    // record is captured by reference and url by value; record is declared before thread, so it
    // outlives the worker.
    std::unique_ptr<QThread> thread(QThread::create([&record, url] {
        record = Orvane::sharedInstance().getAuthenticationRequirements(url);
    }));
    thread->start();
    // Joined however the test ends: the call ends at its own deadline.
    const auto join = qScopeGuard([&] { thread->wait(); });
    // If 40 s pass, the ASSERT leaves the test. The guard, declared after thread, then waits
    // without a limit before the unique_ptr destroys the QThread.
    ASSERT_TRUE(thread->wait(40000));
    EXPECT_EQ(record.value(federatedKey), QVariant(true));
    EXPECT_EQ(record.value(loginUrlKey), QVariant(QStringLiteral("https://id.example/")));
}

// Exit code 0 with the output returned 0 shows that the call came back with an empty record before
// the 60 s limit ran out. No request reached the server, and the warning was printed exactly once.
TEST(OrvaneWithoutApplication, CallReturnsAtOnceWithoutAResult)
{
    Fixtures::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // The generous limit only stops a program that would otherwise spin for ever.
    const auto result = TestSupport::runProcess(QStringLiteral("timeout"),
                                                { QStringLiteral("60"), QStringLiteral(ORVANE_CALL_WITHOUT_APPLICATION),
                                                  server.url(QStringLiteral("/Services/OrvaneLoginService.svc")).toString() });
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("returned 0"));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(result.standardError.count("needs a QCoreApplication"), 1) << result.standardError.constData();
}
