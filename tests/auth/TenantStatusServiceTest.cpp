/*
 * Runs TenantStatusService against a loopback HTTP server. Every UrlBuilder environment base URL
 * points at that server, so the status request built from a site URL reaches the test's own route.
 * The tests check that the status is fetched only on the first read and then held. They also check
 * how the Endpoint becomes the site and service URLs, what the service returns when a fetch fails,
 * and which base URLs count as a trusted source. The UrlBuilder and HttpClient overrides are
 * global, so each fixture test resets them in TearDown.
 */
#include "HttpClient.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "ManualClock.h"
#include "TenantStatusService.h"
#include "TestSupport.h"
#include "UrlBuilder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimeZone>

namespace {

using Fixtures::HttpRequest;
using Fixtures::HttpResponse;
using Fixtures::LoopbackHttpServer;

// Holds the context identifier Cust12345, so the service is online and its status URL is the base
// plus api/state/Cust12345/.
constexpr const char* kSite = "https://eu.tenants.test:443/Cust12345";
// The path part of that status URL, as the loopback server sees it.
constexpr const char* kStatusPath = "/api/state/Cust12345/";

// The default extra is an Endpoint key, and passing "" leaves Endpoint out. The extra text goes
// just before the closing brace, so it must begin with a comma.
QByteArray statusDocument(const char* state, const char* extra = R"(,"Endpoint":"https://moved.tenants.test/Cust12345/")")
{
    return QByteArray(R"({"ContextIdentifier":"Cust12345","ValidUntil":"2030-01-01T00:00:00.0000000+0000","State":")")
        + state + R"(","IsRunning":true)" + extra + "}";
}

// The tenant-status service on a loopback server: the production base URL points at it.
class TenantStatusServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        const QString base = server.url("/").toString();
        // The production, staging and development bases all point at the server. However the site
        // URL is classified, the request cannot go anywhere else.
        UrlBuilder::setHostsForTesting(UrlBuilder::Hosts { base, base, base, "tenants.test", "stage", "qa", "dev" });
    }
    void TearDown() override
    {
        // Resetting both overrides keeps them from affecting later tests in the same process.
        UrlBuilder::setHostsForTesting(std::nullopt);
        HttpClient::setTimeoutForTesting(std::nullopt);
    }

    void answer(HttpResponse response)
    {
        // The response is captured by value. The same answer is served to every request until
        // another route replaces it.
        server.route(kStatusPath, [response](const HttpRequest&) { return response; });
    }
    void answerJson(const QByteArray& body, int status = 200)
    {
        answer(HttpResponse::withBody(status, "application/json", body));
    }

    // Runs what the service posted to the main queue ("Done", "Error..").
    static void drainMainQueue()
    {
        // Makes a fixed three passes. The log checks that follow expect the posted work to have
        // run by then.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    LoopbackHttpServer server;
};

TEST_F(TenantStatusServiceTest, RunningTenantProceedsAtItsEndpointOnPort443)
{
    answerJson(statusDocument("Running"));
    TenantStatusService service(kSite);
    // Constructing the service only classifies the URL.
    EXPECT_TRUE(service.IsOnlineUrl());
    EXPECT_EQ(server.requestCount(), 0) << "nothing is fetched at creation";

    // SiteAction reads the status, which triggers the one fetch. 0 is Proceed, the action for a
    // running tenant.
    EXPECT_EQ(service.SiteAction(), 0);
    // The Endpoint host and path come back with port 443 added. The trailing slash is kept, which
    // gives the double slash in the service URL below.
    EXPECT_EQ(service.SiteUrl(), "https://moved.tenants.test:443/Cust12345/");
    EXPECT_EQ(service.ServiceUrl(), "https://moved.tenants.test:443/Cust12345//Services/RodoRod2.svc");
    EXPECT_EQ(service.ValidUntil(), QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc()));
    EXPECT_TRUE(service.IsTrustedSource());
    ASSERT_EQ(server.requestCount(), 1) << "a held status is not fetched again";
    EXPECT_EQ(server.requests().first().method, "GET");
}

TEST_F(TenantStatusServiceTest, EndpointOnAnotherPortTakes443)
{
    // Port 8443 in the Endpoint is replaced by 443, and no trailing slash is added.
    answerJson(statusDocument("OnlineMaintenance", R"(,"Endpoint":"https://moved.tenants.test:8443/Cust12345")"));
    TenantStatusService service(kSite);
    EXPECT_EQ(service.SiteAction(), 0);
    EXPECT_EQ(service.SiteUrl(), "https://moved.tenants.test:443/Cust12345");
}

TEST_F(TenantStatusServiceTest, StatusWithoutEndpointHasNoSiteUrl)
{
    answerJson(statusDocument("Suspended", ""));
    TenantStatusService service(kSite);
    // Suspended gives 1, the Delay action.
    EXPECT_EQ(service.SiteAction(), 1);
    EXPECT_EQ(service.SiteUrl(), QString());
    // With no site URL, the service URL is just the bare service path.
    EXPECT_EQ(service.ServiceUrl(), "/Services/RodoRod2.svc");
}

struct FailureCase {
    const char* name;
    // A factory, so each test instance builds its own response.
    std::function<HttpResponse()> response;
    bool errorLogged; // "Error.." on the main queue
};

class TenantStatusFailureTest : public TenantStatusServiceTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(TenantStatusFailureTest, GivesNoRecordAndFetchesAgainOnTheNextRead)
{
    ManualClock clock;
    ManualClock::Scope clockScope(clock);
    // Limits how long the Stalled case waits for an answer.
    HttpClient::setTimeoutForTesting(300);
    answer(GetParam().response());
    LogCapture log;

    TenantStatusService service(kSite);
    // The first read fetches, the fetch fails, and there is no record.
    EXPECT_FALSE(service.TenantStatus().has_value());
    drainMainQueue();
    EXPECT_EQ(log.lines("velmora.auth.tenant").contains("Error.."), GetParam().errorLogged)
        << qPrintable(log.allLines().join('\n'));

    // With no record, the service falls back to action 0, a ValidUntil equal to the manual clock's
    // now, and an empty site URL.
    EXPECT_EQ(service.SiteAction(), 0);
    EXPECT_EQ(service.ValidUntil(), clock.now());
    EXPECT_EQ(service.SiteUrl(), QString());
    // A failed fetch is not held, so each later read above tries the server again.
    EXPECT_GE(server.requestCount(), 3) << "every read without a record fetches again";
}

HttpResponse json(int status, const QByteArray& body)
{
    return HttpResponse::withBody(status, "application/json", body);
}

// Builds a valid Running document of exactly size bytes by adding an ignored Padding key before
// the closing brace. size must be at least the length of head and tail together.
QByteArray paddedDocument(int size)
{
    QByteArray document = statusDocument("Running");
    const QByteArray head = document.left(document.size() - 1) + R"(,"Padding":")";
    const QByteArray tail = "\"}";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// HTTP error codes and an empty body fail without the error line. The error line is logged for a
// body that is not a valid record, a body one byte over the limit, a stalled answer and a closed
// connection. A 500 with a valid body is still refused, so the status code counts whatever the
// body holds.
INSTANTIATE_TEST_SUITE_P(Answers, TenantStatusFailureTest, testing::Values(
    FailureCase { "NotFound", [] { return json(404, "{}"); }, false },
    FailureCase { "ServerError", [] { return json(500, statusDocument("Running")); }, false },
    FailureCase { "EmptyBody", [] { return json(200, ""); }, false },
    FailureCase { "NotJson", [] { return json(200, "<html>maintenance</html>"); }, true },
    FailureCase { "ArrayBody", [] { return json(200, "[" + statusDocument("Running") + "]"); }, true },
    FailureCase { "LowerCaseState", [] { return json(200, statusDocument("running")); }, true },
    FailureCase { "BodyOverLimit", [] { return json(200, paddedDocument(HttpClient::kMaximumBodySize + 1)); }, true },
    FailureCase { "Stalled", [] { return HttpResponse::stall(); }, true },
    FailureCase { "ConnectionClosed", [] { return HttpResponse::closeConnection(); }, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TenantStatusServiceTest, BodyAtTheLimitIsRead)
{
    // The limit is inclusive: a body of exactly kMaximumBodySize bytes is read.
    answerJson(paddedDocument(HttpClient::kMaximumBodySize));
    TenantStatusService service(kSite);
    ASSERT_TRUE(service.TenantStatus().has_value());
    EXPECT_EQ(service.TenantStatus()->State, TenantState::Running);
}

TEST_F(TenantStatusServiceTest, OnsiteSiteFetchesOnlyWhenAsked)
{
    // This URL holds no context identifier, so it is not online and nothing is fetched.
    TenantStatusService service("https://crm.example.test:443/crm");
    EXPECT_FALSE(service.IsOnlineUrl());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(TenantStatusServiceTest, UnparsableUrlReportsAnError)
{
    LogCapture log;
    TenantStatusService service(kSite);
    // This URL does not parse, so no request is sent and only an error is logged.
    service.loadTenantStatus("http://[bad");
    drainMainQueue();
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(log.lines("velmora.auth.tenant").contains("Error.."));
}

TEST(TenantStatusSourceTest, OnlyHttpsOrThisMachineIsTrusted)
{
    // A plain TEST has no fixture, so the lambda sets and resets the hosts itself around each
    // check.
    const auto trusted = [](const QString& base) {
        UrlBuilder::setHostsForTesting(UrlBuilder::Hosts { base, base, base, "tenants.test", "stage", "qa", "dev" });
        const bool result = TenantStatusService(kSite).IsTrustedSource();
        UrlBuilder::setHostsForTesting(std::nullopt);
        return result;
    };
    EXPECT_TRUE(trusted("https://online.tenants.test/"));
    EXPECT_TRUE(trusted("http://127.0.0.1:8080/"));
    EXPECT_TRUE(trusted("http://[::1]:8080/"));
    EXPECT_FALSE(trusted("http://online.tenants.test/"));
    EXPECT_FALSE(trusted("ftp://127.0.0.1/"));
}

} // namespace
