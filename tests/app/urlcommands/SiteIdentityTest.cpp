// One site per CRM and the right user on it, through the communication center against the loopback
// CRM server and the real keyring: the imported site and the commands of its web page are one site,
// a rename takes the site's keyring items along, callers use the ticket a check left behind, and a
// command's ticket of another user is not adopted unasked.
#include "UrlCommandSupport.h"

#include "KeyChainUtility.h"
#include "Keychain.h"
#include "Orvane.h"
#include "PropertyList.h"
#include "SFHFKeychainUtils.h"
#include "Velmora_Web_ExtensionsAppDelegate.h"

#include <QTemporaryDir>

namespace {

// Key of the site field that tells whether the CRM wants federated sign-in, taken from the
// exported constant; several tests write it into the records they add so that its value is already
// set when a command runs.
const QString kFederatedKey = QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey);

// Reads a user's remembered password for a site from the keyring. An empty optional means no item
// exists, which is how the tests show that an item was moved or deleted.
std::optional<QByteArray> password(const QString& site, const QString& user)
{
    return Keychain::get(site, user);
}

// Collects the Ticket header of every recorded call of one SOAP operation, in the order the server
// received them. A test can then require that every call of that operation carried one particular
// ticket.
QStringList ticketsSentWith(const Fixtures::CrmServer& server, const QString& operation)
{
    QStringList tickets;
    for (const Fixtures::CrmCall& call : server.calls()) {
        if (call.operation == operation)
            tickets << call.headerValues.value("Ticket");
    }
    return tickets;
}

// Fixture for site naming, renames and ticket adoption; it adds keyring cleanup to the shared
// command-center fixture.
class SiteIdentityTest : public UrlCommandCenterTest {
protected:
    // Deletes the passwords and sign-in tokens of every site passed through keyringSite before the
    // base fixture tears down. Because both the old and the new name of a rename are registered,
    // items are removed wherever the test left them.
    void TearDown() override
    {
        for (const QString& site : m_keyringSites) {
            SFHFKeychainUtils::deleteItemsForServiceName(site);
            KeyChainUtility::deleteToken(site);
        }
        UrlCommandCenterTest::TearDown();
    }
    // Remembers a site whose keyring items the test leaves behind on failure.
    QString keyringSite(const QString& site)
    {
        m_keyringSites << site;
        // Returns the name unchanged, so a call can wrap a site name where it is first used, as in
        // storeUsername(..., keyringSite(siteName()), ...).
        return site;
    }
    // The site the server reports for itself when it answers at "/crm/...".
    QString movedSiteName() const { return siteName() + "crm"; }
    // Moves the service path under "/crm/" and makes the model report siteUrl() + "crm/" as its
    // own site. A Hello answered there then names a site that differs from the stored one, and the
    // tests expect the record to end up under movedSiteName().
    void serveUnderMovedName()
    {
        server.serveAt("/crm/Services/RodoRod2.svc");
        server.withModel([this](Fixtures::CrmModel& model) { model.siteUrl = server.siteUrl() + "crm/"; });
    }

private:
    // Sites whose keyring items TearDown removes; filled only through keyringSite.
    QStringList m_keyringSites;
};

TEST_F(SiteIdentityTest, ImportedSiteAndTheCommandsOfItsPageAreOneSite)
{
    // The folder and the import file inside it are removed when the test ends.
    QTemporaryDir folder;
    const QString file = folder.filePath("site.json");
    QString website = server.siteUrl();
    website.chop(1); // as the installer writes it: no "/" after the port
    ASSERT_TRUE(TestSupport::writeFile(
        file, QStringLiteral(R"({"WebsiteUrl":"%1","CompanyName":"Acme"})").arg(website).toUtf8()));
    Velmora_Web_ExtensionsAppDelegate delegate;
    // Replaces the delegate's alarm-and-login check with one that does nothing, so opening the
    // file does the import and shows its alert, and nothing more.
    delegate.setAlarmAndLoginCheck([] {});
    ASSERT_TRUE(delegate.openFile(file));
    ASSERT_EQ(presenter->questions.size(), 1); // the import's alert
    // Dismisses the import alert. The command below must then raise no question, which holds only
    // if the import stored the site under the same name that the command derives.
    presenter->answer(0);
    serveAlarm();

    // The command reaches the same server through the service URL. Its address keeps the "/" after
    // the port that the imported address lacked, yet both must map to siteName().
    center->handleVLExtensionURL(command("Module=Alarm&Ticket=" + ticket));
    settleTasks();

    EXPECT_TRUE(presenter->questions.isEmpty()) << "the imported site counts as known";
    // Exactly one record: the import and the command did not create two spellings of the site.
    ASSERT_EQ(store->sites().keys(), QStringList { siteName() });
    const QVariantMap site = store->siteWithName(siteName());
    EXPECT_EQ(site.value("CompanyName"), "Acme");
    EXPECT_EQ(site.value("ServiceURL"), server.serviceUrl());
    EXPECT_EQ(site.value("Ticket"), ticket);
    EXPECT_TRUE(site.value("IsDefault").toBool());
    // One alarm fetch shows that the command ran after its ticket passed the Hello.
    EXPECT_EQ(alarmFetches(), 1);
}

TEST_F(SiteIdentityTest, FirstHelloThatRenamesKeepsThePasswordAndTheAlarmCheckPolls)
{
    // The server now reports the moved name, while the site is stored under the old one.
    serveUnderMovedName();
    serveAlarm();
    // Both names go to TearDown: the items sit under the old name before the rename and under the
    // new name after it.
    const QString oldName = keyringSite(siteName());
    const QString newName = keyringSite(movedSiteName());
    addSite({ { "Username", "anna" }, { "AutoLogin", true }, { "CompanyName", "Acme" } });
    // Password and sign-in token are stored under the old name; the rename must carry both to the
    // new name.
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "s3cret", oldName, false));
    ASSERT_TRUE(KeyChainUtility::upsertToken("sign-in state", oldName));
    // Captures log lines from here on; the test counts the rename message below.
    LogCapture log;

    // Runs the Hello, whose answer renames the site, and then polls. The result is the list of
    // alarms, or an empty optional when no poll took place.
    const auto alarms = center->getAlarmsForSite(store->siteWithName(oldName));

    ASSERT_TRUE(alarms.has_value()) << "the first alarm check after the rename polls";
    EXPECT_EQ(alarms->size(), 1);
    ASSERT_TRUE(server.lastCall("GetAlarms"));
    // The poll goes to the moved service path, not to the path stored before the rename.
    EXPECT_EQ(server.lastCall("GetAlarms")->http.path, "/crm/Services/RodoRod2.svc");
    // Only the new name remains, so the record was renamed rather than copied.
    EXPECT_EQ(store->sites().keys(), QStringList { newName });
    const QVariantMap site = store->siteWithName(newName);
    EXPECT_EQ(site.value("Username"), "anna");
    EXPECT_EQ(site.value("CompanyName"), "Acme");
    EXPECT_EQ(password(newName, "anna"), QByteArray("s3cret")) << "the remembered password moved along";
    EXPECT_FALSE(password(oldName, "anna")) << "and the old item is gone";
    EXPECT_EQ(KeyChainUtility::getTokenData(newName), QByteArray("sign-in state"));
    EXPECT_FALSE(KeyChainUtility::getTokenData(oldName));
    // Exactly one rename message for this single call.
    EXPECT_EQ(log.lines("velmora.app.configuration").filter("Renamed the site").size(), 1);

    // Delete Site takes every password of the site along.
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("bob", "other", newName, false));
    // The second password is stored only after the rename. Deleting the site must remove it too,
    // together with the first password and the token.
    center->deleteSite(newName);
    EXPECT_TRUE(store->sites().isEmpty());
    EXPECT_FALSE(password(newName, "anna"));
    EXPECT_FALSE(password(newName, "bob"));
    EXPECT_FALSE(KeyChainUtility::getTokenData(newName));
}

TEST_F(SiteIdentityTest, RenameOntoAnotherSitesNameIsRefused)
{
    serveUnderMovedName();
    addSite({ { "CompanyName", "Acme" } });
    // A second record already holds the moved name, with another company. Renaming onto that name
    // would overwrite this record.
    store->updateSite({ { "Sitename", movedSiteName() }, { "ServiceURL", server.siteUrl() + "crm/Services/RodoRod2.svc" },
                        { "CompanyName", "Other" } });
    // Snapshot of every record, compared after the check.
    const QVariantMap before = store->sites();
    LogCapture log;

    // The Hello still returns true; the refused rename shows only in the log and in records that
    // are left as they were.
    EXPECT_TRUE(center->checkHello(ticket, siteName(), false));

    EXPECT_EQ(store->sites(), before) << "both records stay as they are";
    EXPECT_EQ(log.lines("velmora.app.configuration").filter("Not renaming the site").size(), 1);
}

// After the ticket check logged in again, every caller uses the ticket it stored.
struct ReloginCase {
    const char* name;
    // Starts one caller of the CRM for the given site; the test then checks which ticket that
    // caller sent.
    std::function<void(RuzeDerCommunicationCenter&, const QString& site)> call;
    const char* operation; // whose ticket is looked at; "" for the deep link
};

// Runs the relogin test once per ReloginCase on the SiteIdentityTest fixture.
class ReloginTest : public SiteIdentityTest, public testing::WithParamInterface<ReloginCase> {};

TEST_P(ReloginTest, CallerCarriesTheNewTicket)
{
    serveAlarm();
    server.withModel([](Fixtures::CrmModel& model) {
        // The server knows this user's password, so the center can authenticate again once the
        // stored ticket is refused.
        model.users.insert("anna", "s3cret");
        // Selection id 4 exists, so that the SelectionMembers case has a selection to ask for.
        model.selections = { { 4, "Customers", {} } };
    });
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "s3cret", keyringSite(siteName()), false));
    // The stored ticket was never issued through server.issueTicket, so its Hello fails. With
    // AutoLogin set and a password in the keyring, the check then logs in again.
    addSite({ { "Ticket", "7T-refused" }, { "Username", "anna" }, { "AutoLogin", true }, { kFederatedKey, false } });

    GetParam().call(*center, siteName());
    // Lets work that the caller posted to the main queue finish before the checks.
    drainMainQueue();

    // The ticket stored now must be one the server counts as valid, which proves that the relogin
    // stored its new ticket.
    const QString fresh = store->siteWithName(siteName()).value("Ticket").toString();
    ASSERT_TRUE(server.model().validTickets.contains(fresh)) << "the check logged in again";
    // A non-empty operation name marks a SOAP caller. Every call of that operation must carry the
    // fresh ticket, so none went out with the refused one.
    if (*GetParam().operation) {
        EXPECT_EQ(ticketsSentWith(server, QString::fromLatin1(GetParam().operation)), QStringList { fresh });
    } else {
        // The deep link opens exactly one page, whose address must end in "Secret=" followed by
        // the fresh ticket.
        ASSERT_EQ(opened().size(), 1);
        EXPECT_TRUE(opened()[0].toString(QUrl::FullyEncoded).endsWith("Secret=" + fresh)) << qPrintable(opened()[0].toString());
    }
}

// One instance per caller. The name lambda turns each case name into the test name, for example
// Callers/ReloginTest.CallerCarriesTheNewTicket/AlarmPoll.
INSTANTIATE_TEST_SUITE_P(Callers, ReloginTest, testing::Values(
    ReloginCase { "DeepLink", [](RuzeDerCommunicationCenter& c, const QString&) { c.handleVLProtocolURL("invitations"); }, "" },
    ReloginCase { "AlarmPoll", [](RuzeDerCommunicationCenter& c, const QString& s) { c.getAlarmsForSitename(s); }, "GetAlarms" },
    ReloginCase { "SystemInfo", [](RuzeDerCommunicationCenter& c, const QString& s) { c.getSystemInfoForSite(s); }, "GetSystemInfo" },
    ReloginCase { "Selections",
                  [](RuzeDerCommunicationCenter& c, const QString& s) { Error e; c.getSelections("Cust", s, &e); },
                  "GetSelections" },
    ReloginCase { "SelectionMembers",
                  [](RuzeDerCommunicationCenter& c, const QString& s) {
                      // Out-parameter the call fills on failure; this case does not read it.
                      Error e;
                      c.getSelectionPersonMembersForSelectionID(4, s, false, &e);
                  },
                  "GetSelectionPersonMembers" }),
    [](const auto& info) { return std::string(info.param.name); });

// A command carrying a valid ticket of another CRM user asks first; only "Allow" adopts it.
struct OtherUserCase {
    const char* name;
    int answer; // 0 Allow, 1 Cancel, -1 closed
};

// Runs the other-user test once per possible answer to the question.
class OtherUserTicketTest : public SiteIdentityTest, public testing::WithParamInterface<OtherUserCase> {};

TEST_P(OtherUserTicketTest, AsksBeforeTheSiteSwitchesUser)
{
    serveAlarm();
    // Issues a second valid ticket. The model maps each ticket to its user, so the Hello can tell
    // whose ticket the command carries.
    const QString bobsTicket = server.issueTicket("7T-bob");
    server.withModel([&](Fixtures::CrmModel& model) {
        model.ticketUsers.insert(ticket, "anna");
        model.ticketUsers.insert(bobsTicket, "bob");
    });
    // The stored record has one user name and serial SN-1. The command brings another user's
    // ticket and SN-2, so each stored key shows whether the command was adopted.
    addSite({ { "Username", "anna" }, { "SerialNumber", "SN-1" }, { kFederatedKey, false } });
    const QVariantMap before = store->siteWithName(siteName());
    LogCapture log;

    // The command's Hello runs before the question is asked, so the question can name the user
    // that the ticket belongs to.
    center->handleVLExtensionURL(command("Module=Alarm&SerialNumber=SN-2&Ticket=" + bobsTicket));

    ASSERT_EQ(presenter->questions.size(), 1);
    const QuestionPresenter::Question& question = presenter->questions[0];
    // The question must name the site, the stored user and the ticket's user.
    for (const QString& named : { siteName(), QStringLiteral("anna"), QStringLiteral("bob") })
        EXPECT_TRUE(question.text.contains(named)) << qPrintable(question.text);
    ASSERT_EQ(question.buttons, (QStringList { "Allow", "Cancel" }));
    EXPECT_EQ(question.defaultButton, 1) << "Return does not allow";
    EXPECT_EQ(question.escapeButton, 1);
    // Exactly one Hello, with the command's ticket: the ticket was checked before the user was
    // asked.
    EXPECT_EQ(ticketsSentWith(server, "Hello"), QStringList { bobsTicket });
    EXPECT_EQ(store->siteWithName(siteName()), before) << "nothing is stored while the question is open";

    // Index 0 is Allow, 1 is Cancel and -1 closes the question without a button. settleTasks lets
    // any task that the answer started finish.
    presenter->answer(GetParam().answer);
    settleTasks();

    const QVariantMap after = store->siteWithName(siteName());
    // Only Allow stores the new ticket, user name and serial number and runs the alarm command.
    // Cancel and closing both leave the record unchanged, start no task and log one refusal.
    if (GetParam().answer == 0) {
        EXPECT_EQ(after.value("Ticket"), bobsTicket);
        EXPECT_EQ(after.value("Username"), "bob");
        EXPECT_EQ(after.value("SerialNumber"), "SN-2");
        EXPECT_EQ(alarmFetches(), 1);
    } else {
        EXPECT_EQ(after, before) << "ticket, user name and every other key unchanged";
        EXPECT_EQ(alarmFetches(), 0) << "the command is not carried out";
        EXPECT_TRUE(tasks->tasks().isEmpty());
        EXPECT_EQ(log.lines("velmora.app.urlcommands").filter("refused").size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, OtherUserTicketTest, testing::Values(
    OtherUserCase { "Allowed", 0 }, OtherUserCase { "Cancelled", 1 }, OtherUserCase { "Closed", -1 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SiteIdentityTest, CommandTicketIsStoredOnlyAfterItsHelloPassed)
{
    // The model maps the fixture's ticket to the stored user. The command, however, carries a
    // ticket the server never issued.
    server.withModel([&](Fixtures::CrmModel& model) { model.ticketUsers.insert(ticket, "anna"); });
    addSite({ { "Username", "anna" }, { kFederatedKey, false } });

    // That ticket fails its Hello, so no question is asked and the working ticket stays stored.
    center->handleVLExtensionURL(command("Module=Alarm&Ticket=7T-refused"));

    EXPECT_EQ(store->siteWithName(siteName()).value("Ticket"), ticket) << "the working ticket stays";
    EXPECT_TRUE(presenter->questions.isEmpty());
}

TEST_F(SiteIdentityTest, TicketOfTheSameUserIsAdoptedWithoutAQuestion)
{
    const QString fresh = server.issueTicket("7T-fresh");
    // The model gives the ticket's user a capital first letter, while the stored name is lower
    // case. The test requires the names to match regardless of case.
    server.withModel([&](Fixtures::CrmModel& model) { model.ticketUsers.insert(fresh, "Anna"); });
    addSite({ { "Username", "anna" }, { kFederatedKey, false } });

    center->handleVLExtensionURL(command("Module=Alarm&Ticket=" + fresh));

    EXPECT_TRUE(presenter->questions.isEmpty()) << "a user name in another case is the same user";
    EXPECT_EQ(store->siteWithName(siteName()).value("Ticket"), fresh);
}

TEST_F(SiteIdentityTest, CommandStoresOnlyItsOwnKeys)
{
    // While the command logs in, a setting of the site is saved elsewhere.
    server.withModel([](Fixtures::CrmModel& model) { model.users.insert("anna", "s3cret"); });
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "s3cret", keyringSite(siteName()), false));
    // Keeps the default Authenticate handler, so the replacement can answer exactly as it would.
    const auto authenticate = Fixtures::defaultCrmOperationHandlers().value("Authenticate");
    // While the command signs in, the replacement writes AskForCheckin=false into the record and
    // then answers as the default handler would. A command that wrote back its whole earlier copy
    // of the record would drop that key.
    server.setOperationHandler("Authenticate", [&](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
        store->updateSiteKeys(siteName(), { { "AskForCheckin", false } });
        return authenticate(call, model);
    });
    // The federated flag is set to true; the command must not overwrite it either.
    addSite({ { "Username", "anna" }, { kFederatedKey, true } });

    // The command carries no ticket, and the site's sign-in goes through the Authenticate handler
    // above. The check at the end needs that handler to have run.
    center->handleVLExtensionURL(command("Module=Alarm&SerialNumber=SN-7"));

    const QVariantMap site = store->siteWithName(siteName());
    EXPECT_EQ(site.value("AskForCheckin"), false) << "kept: the command stores only its own keys";
    EXPECT_EQ(site.value(kFederatedKey), true);
    EXPECT_EQ(site.value("SerialNumber"), "SN-7");
}

TEST_F(SiteIdentityTest, UnknownSiteQuestionNamesTheSiteAsItWillBeStored)
{
    // An https address with an upper-case host and an explicit ":80". The question must show the
    // site as it will be stored: lower-case host and port 443, with no ":80".
    center->handleVLExtensionURL("https://CRM.Example.com:80/Services/RodoRod2.svc?Module=Alarm&Ticket=7T-x");
    ASSERT_EQ(presenter->questions.size(), 1);
    const QString text = presenter->questions[0].text;
    EXPECT_TRUE(text.contains("https://crm.example.com:443/")) << qPrintable(text);
    EXPECT_FALSE(text.contains(":80")) << qPrintable(text);
    // Cancel (index 1) stores nothing.
    presenter->answer(1);
    EXPECT_TRUE(store->sites().isEmpty());
}

TEST_F(SiteIdentityTest, RecordsUnderAnotherSpellingAreMergedAtLoad)
{
    QTemporaryDir folder;
    // Three spellings of one site: with the trailing "/", without it, and with an upper-case
    // scheme. All three are registered for TearDown.
    const QString canonical = keyringSite("http://127.0.0.1:8/");
    const QString bare = keyringSite("http://127.0.0.1:8");
    const QString upper = keyringSite("HTTP://127.0.0.1:8/");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Two records have change dates and the upper-case one has none. The bare record changed 60
    // seconds before the canonical one.
    const QVariantMap configuration {
        { "Sites",
          QVariantMap {
              { bare, QVariantMap { { "Sitename", bare }, { "ServiceURL", bare + "/Services/RodoRod2.svc" },
                                    { "CompanyName", "Acme" }, { "Username", "anna" }, { "Ticket", "7T-old" } } },
              { canonical, QVariantMap { { "Sitename", canonical }, { "ServiceURL", canonical + "Services/RodoRod2.svc" },
                                         { "Ticket", "7T-new" }, { "IsDefault", true } } },
              { upper, QVariantMap { { "Sitename", upper }, { "ServiceURL", upper + "Services/RodoRod2.svc" },
                                     { "IsDefault", true } } },
          } },
        { "SiteChangeDates", QVariantMap { { bare, now.addSecs(-60) }, { canonical, now } } },
    };
    ASSERT_TRUE(PropertyList::write(QDir(folder.path()).filePath("configuration.plist"), configuration));
    // The keyring items sit under the bare spelling and must end up under the canonical name.
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "s3cret", bare, false));
    ASSERT_TRUE(KeyChainUtility::upsertToken("sign-in state", bare));
    LogCapture log;

    // Loads the folder's configuration, which merges the three records into one.
    TestConfigurationStore& merged = TestConfigurationStore::install(folder.path());
    merged.followSiteMerges();

    ASSERT_EQ(merged.sites().keys(), QStringList { canonical });
    const QVariantMap site = merged.siteWithName(canonical);
    // The canonical record changed last, so its Ticket wins. CompanyName and Username existed only
    // in the bare record and are kept.
    EXPECT_EQ(site.value("Ticket"), "7T-new") << "the record changed last wins";
    EXPECT_EQ(site.value("CompanyName"), "Acme") << "what only the other record held is kept";
    EXPECT_EQ(site.value("Username"), "anna");
    EXPECT_TRUE(site.value("IsDefault").toBool());
    // Asking for the old spelling yields the canonical name.
    EXPECT_EQ(merged.currentSitename(bare), canonical);
    EXPECT_EQ(password(canonical, "anna"), QByteArray("s3cret"));
    EXPECT_FALSE(password(bare, "anna"));
    EXPECT_EQ(KeyChainUtility::getTokenData(canonical), QByteArray("sign-in state"));
    EXPECT_FALSE(KeyChainUtility::getTokenData(bare));
    EXPECT_EQ(log.lines("velmora.app.configuration").filter("Merged the site records").size(), 1);

    // Written back merged: the next start finds one record and merges nothing.
    TestConfigurationStore again(folder.path());
    EXPECT_EQ(again.sites().keys(), QStringList { canonical });
    EXPECT_EQ(log.lines("velmora.app.configuration").filter("Merged the site records").size(), 1);
}

} // namespace
