/*
 * Tests how the communication center handles commands that a CRM web page sends as URLs
 * (handleVLExtensionURL) and as deep links (handleVLProtocolURL), against the loopback CRM server.
 * For a known site, a command makes that site the default and checks the command's ticket with a
 * Hello. It stores the ticket only where the adoption rules allow, and registers a task whose URL
 * and saved record carry no ticket. An unknown site is first asked about. A refused command, an
 * unreachable site or an address that is not a web address leaves no record, no task and no
 * request. Tests read the outcome from the store, the server's recorded calls, the presenter's
 * questions and alerts, the opened pages and captured log lines. Two tests scan every log line for
 * tickets and user passwords.
 */
#include "UrlCommandSupport.h"

#include "Log.h"
#include "Orvane.h"
#include "SFHFKeychainUtils.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QThreadPool>

namespace {

const QString kFederatedKey = QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey);
const QString kTicketNotValid = QStringLiteral("VLTicketNotValidNotification");

// Ticket headers of every Hello, in the order they were sent; first() is the ticket of the
// command's own check.
QStringList helloTickets(const Fixtures::CrmServer& server)
{
    QStringList tickets;
    for (const Fixtures::CrmCall& call : server.calls()) {
        if (call.operation == QLatin1String("Hello"))
            tickets << call.headerValues.value("Ticket");
    }
    return tickets;
}

TEST_F(UrlCommandCenterTest, KnownSiteBecomesDefaultAndItsTicketIsChecked)
{
    // Another site is made default first, so the test can see the command switch the default to
    // its own site.
    store->updateSite({ { "Sitename", "https://other.test:443/" }, { "ServiceURL", "https://other.test:443//Services/RodoRod2.svc" } });
    addSite({ { "Ticket", "7T-old" } });
    QVariantMap other = store->siteWithName("https://other.test:443/");
    store->setDefaultSite(other);
    serveAlarm();

    // The call answers 200 while work carries on; settleTasks waits for the registered task.
    EXPECT_EQ(center->handleVLExtensionURL(command("Module=Alarm&SerialNumber=SN-42&Ticket=" + ticket)), 200);
    settleTasks();

    EXPECT_TRUE(presenter->questions.isEmpty()) << "a configured site is not asked about";
    const QVariantMap site = store->siteWithName(siteName());
    EXPECT_EQ(store->defaultSite().value("Sitename"), siteName());
    EXPECT_EQ(site.value("SerialNumber"), "SN-42");
    EXPECT_EQ(site.value("Ticket"), ticket);
    ASSERT_FALSE(helloTickets(server).isEmpty());
    EXPECT_EQ(helloTickets(server).first(), ticket);
    EXPECT_EQ(alarmFetches(), 1);
    const QList<std::shared_ptr<TAAlarmTask>> made = registeredAlarmTasks(*tasks);
    ASSERT_EQ(made.size(), 1);
    // The task URL keeps Module and SerialNumber and drops the Ticket parameter.
    EXPECT_EQ(made[0]->taskURL().toString(), server.serviceUrl() + "?Module=Alarm&SerialNumber=SN-42")
        << "the ticket stays out of the task";
}

TEST_F(UrlCommandCenterTest, DocumentCommandKeepsItsTicketOutOfTheTaskRecord)
{
    server.withModel([](Fixtures::CrmModel& model) {
        model.documents[5].fileName = "offer.docx";
        model.documents[5].content = QByteArray("the offer");
    });
    addSite();

    center->handleVLExtensionURL(command("Module=VlDwa&DocumentId=5&Ticket=" + ticket));

    const QList<TATaskPtr> registered = tasks->tasks();
    ASSERT_EQ(registered.size(), 1);
    EXPECT_EQ(registered[0]->taskURL().toString(), server.serviceUrl() + "?Module=VlDwa&DocumentId=5");
    EXPECT_EQ(registered[0]->attributes().value("DocumentId"), "5");
    EXPECT_FALSE(registered[0]->attributes().contains("Ticket"));
    // Fetching runs in the background, so the test waits up to 30 seconds for the document to be
    // opened.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !opened().isEmpty(); }, 30000)) << "the document was fetched and opened";
    settleTasks();
    int records = 0;
    // Walks every file under the task folder. Exactly one must be a task.plist, and no file may
    // contain the ticket.
    QDirIterator files(taskFolder(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        records += path.endsWith("/task.plist");
        EXPECT_FALSE(TestSupport::readFile(path).contains(ticket.toUtf8())) << qPrintable(path);
    }
    EXPECT_EQ(records, 1);
}

struct AdoptionCase {
    const char* name;
    const char* stored; // "" for none
    const char* fromCommand;
    // Whether the log must say that the onsite ticket was not stored.
    bool warned;
    // The Ticket the record must hold after the command.
    const char* storedAfter;
};

class TicketAdoptionTest : public UrlCommandCenterTest, public testing::WithParamInterface<AdoptionCase> {};

TEST_P(TicketAdoptionTest, OnsiteTicketNeverReplacesAnOnlineOne)
{
    const AdoptionCase& c = GetParam();
    // The command's ticket is issued, so its Hello passes.
    const QString fromCommand = server.issueTicket(QString::fromLatin1(c.fromCommand));
    QVariantMap extra;
    if (*c.stored) // valid too: the alarm fetch that follows uses the stored ticket
        extra.insert("Ticket", server.issueTicket(QString::fromLatin1(c.stored)));
    addSite(extra);
    // For the case without a stored ticket, the Ticket key is removed from the record that addSite
    // created.
    if (!*c.stored)
        store->updateSite([&] { QVariantMap s = store->siteWithName(siteName()); s.remove("Ticket"); return s; }());
    LogCapture log;

    center->handleVLExtensionURL(command("Module=Alarm&Ticket=" + fromCommand));

    const bool warned = !log.lines("velmora.app.urlcommands").filter("Onsite ticket is not stored").isEmpty();
    EXPECT_EQ(warned, c.warned);
    EXPECT_EQ(store->siteWithName(siteName()).value("Ticket").toString(), QString::fromLatin1(c.storedAfter));
    ASSERT_FALSE(helloTickets(server).isEmpty());
    // The Hello always uses the command's ticket, whatever ticket is stored.
    EXPECT_EQ(helloTickets(server).first(), fromCommand) << "the command's ticket is the one checked";
    EXPECT_EQ(alarmFetches(), 1);
}

// Going by the case names, the command's onsite ticket does not replace a stored online or JWT
// ticket: the stored one stays and a warning is logged. In every other case the command's ticket
// is stored.
INSTANTIATE_TEST_SUITE_P(Tickets, TicketAdoptionTest, testing::Values(
    AdoptionCase { "OnsiteOverOnlineKept", "8A-online", "7T-new", true, "8A-online" },
    AdoptionCase { "OnsiteOverJwtKept", "eyJhbGciOi", "7T-new", true, "eyJhbGciOi" },
    AdoptionCase { "OnsiteOverOnsiteStored", "7T-old", "7T-new", false, "7T-new" },
    AdoptionCase { "OnsiteWithoutStoredTicket", "", "7T-new", false, "7T-new" },
    AdoptionCase { "OnlineOverOnsiteStored", "7T-old", "8A-new", false, "8A-new" },
    AdoptionCase { "OnlineOverOnlineStored", "8A-old", "8A-new", false, "8A-new" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlCommandCenterTest, WithoutTicketTheKeychainPasswordLogsIn)
{
    server.withModel([](Fixtures::CrmModel& model) { model.users.insert("anna", "s3cret"); });
    // The server and the keychain know the same password. The stored ticket was never issued.
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "s3cret", siteName(), false));
    addSite({ { "Username", "anna" }, { "Ticket", "7T-stale" } });
    LogCapture log;

    center->handleVLExtensionURL(command("Module=Alarm"));

    const QString fresh = store->siteWithName(siteName()).value("Ticket").toString();
    EXPECT_NE(fresh, "7T-stale");
    EXPECT_TRUE(server.model().validTickets.contains(fresh));
    const QStringList operations = operationsCalled();
    ASSERT_GE(operations.size(), 2);
    // The first two operations are Authenticate and then Hello. Without a ticket in the command,
    // the center signs in with the keychain password before any Hello.
    EXPECT_EQ(operations.mid(0, 2), (QStringList { "Authenticate", "Hello" }));
    EXPECT_EQ(helloTickets(server).first(), fresh);
    EXPECT_EQ(alarmFetches(), 1);
    // This fixture has no keyring cleanup, so the test deletes its own item.
    SFHFKeychainUtils::deleteItemForUsername("anna", siteName());
}

TEST_F(UrlCommandCenterTest, FailedTicketCheckStartsNoTask)
{
    addSite();
    // Records every post of the ticket-not-valid notification.
    NotificationLog notifications({ kTicketNotValid });
    LogCapture log;

    // With a ticket that was never issued, there is one Hello with that ticket. One notification
    // without an object is posted, the failure is logged, no alarm is fetched and no unreachable
    // notice is shown.
    center->handleVLExtensionURL(command("Module=Alarm&Ticket=7T-unknown"));

    EXPECT_EQ(helloTickets(server), QStringList { "7T-unknown" });
    ASSERT_EQ(notifications.named(kTicketNotValid).size(), 1);
    EXPECT_FALSE(notifications.named(kTicketNotValid)[0].notification.object.isValid());
    EXPECT_TRUE(log.lines("velmora.app.urlcommands").contains("Ticket check failed"));
    EXPECT_EQ(alarmFetches(), 0);
    EXPECT_TRUE(presenter->alerts.filter("could not be reached").isEmpty()) << "the site did answer";
}

// A command whose site does not answer runs nothing (there is no verdict on its ticket), and the user,
// who clicked in the web page, is told why nothing happens.
struct UnreachableCase {
    const char* name;
    const char* module;
    const char* effect; // in the notice
};

class UnreachableSiteTest : public UrlCommandCenterTest, public testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableSiteTest, TheUserLearnsThatTheCommandWasNotCarriedOut)
{
    const UnreachableCase& c = GetParam();
    // The same query is used for every module, with DocumentId, TaskBatchId and the ticket.
    const QString query = QStringLiteral("Module=%1&DocumentId=5&TaskBatchId=9&Ticket=").arg(c.module) + ticket;
    // Listening and then closing yields a local port that is known and has nothing listening on
    // it.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedService = QStringLiteral("http://127.0.0.1:%1/Services/RodoRod2.svc").arg(closed.serverPort());
    closed.close();
    // The closed site's name is derived with the same function the center uses.
    const QString closedSite = RuzeDerConfigurationManager::siteNameForURL(QUrl(closedService));
    store->updateSite({ { "Sitename", closedSite }, { "ServiceURL", closedService }, { "Ticket", "7T-stored" } });
    addSite({ { "Ticket", "7T-stored" } });
    NotificationLog notifications({ kTicketNotValid });

    // Three ways for a site to go unanswered: a closed port, a Hello whose connection the server
    // closes, and reachability forced to NotReachable.
    const struct {
        const char* how;
        QString text;
        QString site;
        std::function<void()> prepare;
    } roads[] = {
        { "nothing listens at the site's port", closedService + "?" + query, closedSite, [] {} },
        { "the site drops the connection", command(query), siteName(),
          [this] { server.failNextByClosing("Hello"); } },
        { "the computer has no network", command(query), siteName(),
          [] { Reachability::setStatusOverride(Reachability::NotReachable); } },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.how);
        presenter->alerts.clear();
        road.prepare();
        EXPECT_EQ(center->handleVLExtensionURL(road.text), 200);
        settleTasks();
        // Reachability is reset after each road, so the next one starts reachable.
        Reachability::setStatusOverride(Reachability::Reachable);

        // Exactly one alert, which names the site, says it could not be reached and that the
        // command was not carried out, and names the module's effect without the ticket. No task
        // may start and the stored ticket must stay.
        ASSERT_EQ(presenter->alerts.size(), 1);
        const QString notice = presenter->alerts.first();
        EXPECT_TRUE(notice.contains(road.site)) << qPrintable(notice);
        EXPECT_TRUE(notice.contains("could not be reached")) << qPrintable(notice);
        EXPECT_TRUE(notice.contains("was not carried out")) << qPrintable(notice);
        EXPECT_TRUE(notice.contains(QString::fromUtf8(c.effect))) << qPrintable(notice);
        EXPECT_FALSE(notice.contains(ticket)) << qPrintable(notice);
        EXPECT_TRUE(tasks->tasks().isEmpty()) << "nothing was started";
        EXPECT_EQ(store->siteWithName(road.site).value("Ticket"), "7T-stored") << "the unchecked ticket is not kept";
    }
    EXPECT_TRUE(presenter->questions.isEmpty());
    // Each road posts one ticket-not-valid notification, three in total.
    EXPECT_EQ(notifications.named(kTicketNotValid).size(), 3);
    EXPECT_FALSE(operationsCalled().contains("ReadDocument"));
    EXPECT_EQ(alarmFetches(), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, UnreachableSiteTest, testing::Values(
    UnreachableCase { "Document", "VlDwa", "to open a document from it" },
    UnreachableCase { "Alarms", "Alarm", "to show its alarms" },
    UnreachableCase { "AddressUpload", "AddressImport", "to upload entries of your address book to it" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlCommandCenterTest, UnknownSiteRefusedLeavesNoTrace)
{
    store->updateSite({ { "Sitename", "https://other.test:443/" }, { "ServiceURL", "https://other.test:443//Services/RodoRod2.svc" } });
    const QByteArray before = TestSupport::readFile(store->configurationPath());
    LogCapture log;

    center->handleVLExtensionURL(command("Module=AddressImport&TaskBatchId=9&Ticket=" + ticket));
    ASSERT_EQ(presenter->questions.size(), 1);
    // Origin of the service URL: scheme, host and port, without path or query.
    const QString origin = QUrl(server.serviceUrl()).toString(QUrl::RemovePath | QUrl::RemoveQuery);
    EXPECT_TRUE(presenter->questions[0].text.contains(origin)) << qPrintable(presenter->questions[0].text);
    EXPECT_TRUE(presenter->questions[0].text.contains("address book")) << qPrintable(presenter->questions[0].text);
    // Cancel leaves the configuration file byte for byte as it was. It sends no HTTP request,
    // starts no task and logs one refusal.
    presenter->answer(1);
    drainMainQueue();

    EXPECT_EQ(TestSupport::readFile(store->configurationPath()), before);
    EXPECT_EQ(server.http().requestCount(), 0) << "neither the CRM nor its identity service was asked";
    EXPECT_TRUE(tasks->tasks().isEmpty());
    EXPECT_EQ(log.lines("velmora.app.urlcommands").filter("refused").size(), 1);
}

TEST_F(UrlCommandCenterTest, UnknownSiteAllowedIsAddedAndRuns)
{
    LogCapture log;
    serveAlarm();
    const QString text = command("Module=Alarm&Ticket=" + ticket);
    center->handleVLExtensionURL(text);
    ASSERT_EQ(presenter->questions.size(), 1);
    EXPECT_EQ(presenter->questions[0].buttons.size(), 2);

    // A second identical command while the question is open is dropped and logged once.
    center->handleVLExtensionURL(text);
    EXPECT_EQ(presenter->questions.size(), 1) << "a second command while asking is dropped";
    EXPECT_EQ(log.lines("velmora.app.urlcommands").filter("dropped").size(), 1);

    // Allow adds the site as the default with the command's ticket. Its Hello and the alarm fetch
    // follow.
    presenter->answer(0);
    const QVariantMap site = store->siteWithName(siteName());
    EXPECT_EQ(site.value("ServiceURL"), server.serviceUrl());
    EXPECT_EQ(store->defaultSite().value("Sitename"), siteName());
    EXPECT_EQ(site.value("Ticket"), ticket);
    EXPECT_EQ(helloTickets(server).first(), ticket);
    EXPECT_EQ(alarmFetches(), 1);
    // The federated flag is written later by a background requirements check, so the test polls
    // until the key appears.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return store->siteWithName(siteName()).contains(kFederatedKey); }));
    EXPECT_EQ(store->siteWithName(siteName()).value(kFederatedKey), false);
    EXPECT_EQ(store->siteWithName(siteName()).value("Ticket"), ticket) << "the late flag changes nothing else";

    // Now the site is known: no question.
    center->handleVLExtensionURL(text);
    EXPECT_TRUE(presenter->questions.isEmpty());
    EXPECT_EQ(alarmFetches(), 2);
}

TEST_F(UrlCommandCenterTest, FederatedFlagIsNotStoredForASiteRemovedMeanwhile)
{
    // The identity service answers only once the test has removed the site.
    auto answerNow = std::make_shared<QSemaphore>();
    // The scope guard releases the semaphore at exit, so a failing assertion cannot leave the pool
    // thread waiting.
    const auto letGo = qScopeGuard([answerNow] { answerNow->release(); });
    // The identity service's answer waits on the semaphore, which the test releases after removing
    // the site.
    server.http().route(Fixtures::OrvaneLoginServiceHandler::kServicePath, [answerNow](const Fixtures::HttpRequest&) {
        answerNow->acquire();
        return Fixtures::HttpResponse::withBody(404, "text/plain", "gone");
    });
    addSite();
    QVariantMap site = store->siteWithName(siteName());
    center->asynchronousCheckAuthenticationRequirements(site);
    // The site is removed only once the request has arrived. After that the 404 goes out, and
    // waitForDone waits for the background check. The store must stay empty, so the late result
    // did not recreate the record.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server.http().requestCount() == 1; }));
    store->removeSite(site);
    answerNow->release();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(store->sites().isEmpty());
}

TEST_F(UrlCommandCenterTest, OnlyWebAddressesAreCommands)
{
    const QByteArray before = TestSupport::readFile(store->configurationPath());
    // A file URL, a javascript URL and an https URL without a host. Each is answered 200 and
    // ignored: no question, no change to the file, no site and no request.
    for (const QString& text : { QStringLiteral("file:///etc/passwd?Module=VlDwa&Ticket=7T-x"),
                                 QStringLiteral("javascript:alert(1)//?Module=VlDwa&Ticket=7T-x"),
                                 QStringLiteral("https:///Services/RodoRod2.svc?Ticket=7T-x") }) {
        EXPECT_EQ(center->handleVLExtensionURL(text), 200);
    }
    drainMainQueue();
    EXPECT_TRUE(presenter->questions.isEmpty());
    EXPECT_EQ(TestSupport::readFile(store->configurationPath()), before);
    EXPECT_TRUE(store->sites().isEmpty());
    EXPECT_EQ(server.http().requestCount(), 0);
}

// Schemes are case-insensitive: a site address written "HTTP://" is the site of "http://", known or
// new, and its command runs as the lower-case one would.
TEST_F(UrlCommandCenterTest, AnUpperCaseSchemeNamesTheSameSite)
{
    serveAlarm();
    // replace edits the returned copy. The assertion confirms that the scheme really changed.
    const QString upperCase = server.serviceUrl().replace("http://", "HTTP://");
    ASSERT_NE(upperCase, server.serviceUrl());

    center->handleVLExtensionURL(upperCase + "?Module=Alarm&Ticket=" + ticket);
    ASSERT_EQ(presenter->questions.size(), 1) << "a new site is asked about";
    // The question names the lower-case siteName(). After Allow there is one record, and its
    // ServiceURL and task URL use the lower-case scheme.
    EXPECT_TRUE(presenter->questions[0].text.contains(siteName())) << qPrintable(presenter->questions[0].text);
    presenter->answer(0);
    drainMainQueue();
    ASSERT_EQ(store->sites().size(), 1);
    const QVariantMap site = store->siteWithName(siteName());
    EXPECT_EQ(site.value("Sitename"), siteName());
    EXPECT_EQ(site.value("ServiceURL"), server.serviceUrl());
    EXPECT_EQ(alarmFetches(), 1);
    const QList<std::shared_ptr<TAAlarmTask>> made = registeredAlarmTasks(*tasks);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made[0]->taskURL().toString(), server.serviceUrl() + "?Module=Alarm");

    // Now known, in either spelling: no question, and still one site.
    center->handleVLExtensionURL(upperCase + "?Module=Alarm&Ticket=" + ticket);
    EXPECT_TRUE(presenter->questions.isEmpty());
    EXPECT_EQ(alarmFetches(), 2);
    EXPECT_EQ(store->sites().size(), 1);
}

struct DeepLinkCase {
    const char* name;
    const char* link;
    const char* suffix; // after the site name
};

class DeepLinkCenterTest : public UrlCommandCenterTest, public testing::WithParamInterface<DeepLinkCase> {};

TEST_P(DeepLinkCenterTest, OpensTheSignedInPageOfTheDefaultSite)
{
    addSite();
    // The call returns 0. The opened page is the site name, "?", the trimmed link, and then
    // "Secret=" and the ticket; the joining character is "&" when the link already has a query, as
    // in the Appointment case.
    EXPECT_EQ(center->handleVLProtocolURL(QString::fromUtf8(GetParam().link)), 0);
    ASSERT_EQ(opened().size(), 1);
    EXPECT_EQ(opened()[0].toString(QUrl::FullyEncoded), siteName() + QString::fromUtf8(GetParam().suffix) + ticket);
    EXPECT_EQ(helloTickets(server), QStringList { ticket });
}

INSTANTIATE_TEST_SUITE_P(Links, DeepLinkCenterTest, testing::Values(
    DeepLinkCase { "Invitations", "invitations", "?invitations?Secret=" },
    DeepLinkCase { "Appointment", "appointment.main?appointment_id=5", "?appointment.main?appointment_id=5&Secret=" },
    DeepLinkCase { "Trimmed", "/invitations/", "?invitations?Secret=" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlCommandCenterTest, DeepLinkOpensNothingWhenTheTicketFailsOrNoSiteIsDefault)
{
    LogCapture log;
    // With no site stored, only the log reports that no default site exists.
    center->handleVLProtocolURL("invitations");
    EXPECT_TRUE(log.lines("velmora.app.urlcommands").contains("No default site found for VlProtocol"));

    NotificationLog notifications({ kTicketNotValid });
    // A default site whose ticket was never issued fails its Hello. Nothing is opened and one
    // notification is posted.
    addSite({ { "Ticket", "7T-unknown" } });
    center->handleVLProtocolURL("invitations");
    EXPECT_TRUE(opened().isEmpty());
    EXPECT_EQ(notifications.named(kTicketNotValid).size(), 1);
    EXPECT_EQ(helloTickets(server), QStringList { "7T-unknown" });
}

TEST_F(UrlCommandCenterTest, TicketsReachNoLogLine)
{
    const QString secret = server.issueTicket("7T-a-long-secret-ticket-for-the-log-test");
    addSite({ { "Ticket", secret } });
    // Verbose logging also captures debug lines; it is switched off again after the capture.
    Log::setVerbose(true);
    QStringList lines;
    {
        LogCapture log;
        center->handleVLExtensionURL(command("Module=VlDwa&DocumentId=5&Ticket=" + secret));
        center->handleVLProtocolURL("appointment.main?appointment_id=5");
        center->handleVLProtocolURL("invitations", store->siteWithName(siteName()));
        center->handleVLExtensionURL(command("Module=VlDwa&Ticket=7T-another-long-refused-ticket"));
        drainMainQueue();
        lines = log.allLines();
    }
    Log::setVerbose(false);
    // Only the two deep links open pages.
    ASSERT_EQ(opened().size(), 2);
    // Requires that the handler's lines were captured, so that the scan below has lines to check.
    ASSERT_FALSE(lines.filter("handleVLExtensionURL:").isEmpty());
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(secret)) << qPrintable(line);
        EXPECT_FALSE(line.contains("7T-another-long-refused-ticket")) << qPrintable(line);
        EXPECT_FALSE(line.contains("Secret=")) << qPrintable(line);
    }
}

TEST_F(UrlCommandCenterTest, UserInformationOfAnAddressReachesNoLogLine)
{
    addSite({ { "Ticket", server.issueTicket("7T-a-long-ticket-for-the-user-information-test") } });
    const QString password = QStringLiteral("PW-of-alice-42");
    // A copy of the service URL with a user name and password in front of the host.
    const QString own = server.serviceUrl().replace("http://", "http://alice:" + password + "@");
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        { "in the command's own address", own + "?Module=VlDwa&DocumentId=5" },
        { "in a parameter", command("Module=VlDwa&DocumentId=5&Url=http://alice:" + password + "@files.test/d") },
        { "in an encoded parameter",
          command("Module=VlDwa&DocumentId=5&Url=http%3A%2F%2Falice%3A" + password + "%40files.test%2Fd") },
        { "in a refused command", "javascript://alice:" + password + "@x/?Module=VlDwa" },
    };
    Log::setVerbose(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        {
            LogCapture log;
            center->handleVLExtensionURL(c.text);
            drainMainQueue();
            lines = log.allLines();
        }
        // Each case must log handler lines, and none of those lines may contain the password.
        ASSERT_FALSE(lines.filter("handleVLExtensionURL:").isEmpty());
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(password)) << qPrintable(line);
    }
    Log::setVerbose(false);
}

} // namespace
