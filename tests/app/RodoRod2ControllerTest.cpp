/*
 * Checks RodoRod2Controller against the base fixture's simulated server, site store, communication
 * center, alerts and login recorder. The tests cover login entries, the alarm-and-login check, the
 * status menu, start, single sign-on panels, and what follows a renamed or deleted site.
 * TestController records exit statuses instead of ending the process, and RecordingWindows records
 * each window request, so tests read both directly. The fixture routes the site pause and the URL
 * opener into lists guarded by a mutex, because those hooks may fire off the test thread. Most
 * tests add sites, act through the controller or a menu row's action, then drain the main queue or
 * wait before checking.
 */
#include "RodoRod2Controller.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"
#include "TAAlarmTask.h"
#include "TasksUIViewModel.h"

#include "AppPaths.h"
#include "PropertyList.h"
#include "RecordingTaskPresenter.h"
#include "TADocumentTask.h"
#include "CommunicationTestSupport.h"
#include "MainQueue.h"
#include "SFHFKeychainUtils.h"
#include "SerialQueue.h"
#include "Workspace.h"

#include <Orvane.h>

#include <QMutex>
#include <QMutexLocker>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

// The controller with its process exit recorded instead of taken.
class TestController : public RodoRod2Controller {
public:
    // Statuses passed to exitProcess, in call order; the quit row gives {0}, a missing status icon
    // {1}.
    QList<int> exits;

protected:
    // Recording instead of exiting keeps the test process alive and makes the status checkable.
    void exitProcess(int status) override { exits << status; }
};

// Stands in for every window the controller drives; iconPresent and ssoOpen steer its answers, and
// every other call only counts or stores its arguments.
class RecordingWindows : public ControllerWindows {
public:
    bool activateStatusMenu(const QList<MenuRow>& menuRows) override
    {
        // Keeps the latest rows so tests can call a row's action by its index, as rows[2] for the
        // alarm check.
        rows = menuRows;
        // Setting iconPresent to false makes the controller exit with status 1.
        return iconPresent;
    }
    void setLoginSubmenu(const QList<LoginSubmenuEntry>& entries) override
    {
        submenus << entries;
        // Once any call arrives off the main queue the flag stays false, so one check at the end
        // covers every call.
        submenuOnMainThread = submenuOnMainThread && MainQueue::isCurrent();
    }
    void popUpStatusMenu() override {}
    void showAboutPanel() override { ++aboutShown; }
    void showLoginPanelForSite(const QVariantMap& site, const QString& password) override
    {
        loginPanels.append({site, password});
    }
    // True from the first displayed panel on, since nothing here removes one.
    bool hasSSOLoginPanel() const override { return !ssoPanels.isEmpty(); }
    bool isSSOLoginPanelOpen() const override { return ssoOpen; }
    void displaySSOLoginPanel(const QVariantMap& site) override { ssoPanels.append(site); }
    void showAskForAuthenticationInBrowserForSite(const QVariantMap& site, const QVariantMap& requirements) override
    {
        browserPrompts.append({site, requirements});
    }
    void showTasksWindow() override { ++tasksShown; }
    void showPreferencesPanel() override { ++preferencesShown; }

    bool iconPresent = true;
    bool ssoOpen = false;
    QList<MenuRow> rows;
    QList<QList<LoginSubmenuEntry>> submenus;
    bool submenuOnMainThread = true;
    int aboutShown = 0;
    int tasksShown = 0;
    int preferencesShown = 0;
    QList<QPair<QVariantMap, QString>> loginPanels;
    QList<QVariantMap> ssoPanels;
    QList<QPair<QVariantMap, QVariantMap>> browserPrompts;
};

class RodoRod2ControllerTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        clock.advance(1); // past the center's initial login-dialog delay, so that prompts may show
        controller = std::make_unique<TestController>();
        controller->setWindows(windows);
        // Records the server's call count at each pause between sites; the hook may run off the
        // test thread, so the list is written and read only under m_mutex.
        controller->setSitePause([this] {
            QMutexLocker lock(&m_mutex);
            callsAtPause.append(int(server.calls().size()));
        });
        // Replaces real URL opening for every test; returning true reports the URL as opened.
        Workspace::setOpener([this](const QUrl& url) {
            QMutexLocker lock(&m_mutex);
            opened.append(url);
            return true;
        });
    }
    void TearDown() override
    {
        // The opener is global and its lambda holds this, so it is cleared before the fixture goes
        // away.
        Workspace::setOpener({});
        // Drops the keychain entry the renewal test stores; the result is ignored because most
        // tests stored none.
        std::ignore = SFHFKeychainUtils::deleteItemForUsername("ctl-anna", siteName());
        controller.reset(); // stops the alarm queue after its work
        CommunicationTest::TearDown();
    }

    // Starts the controller and waits until the synchronization manager's first probe of the sites
    // is over, so that later requests to the server are the test's own.
    void startAndSettle()
    {
        controller->start();
        // An empty sync block returns only after the work queued before it has run; without a
        // manager there is nothing to wait for.
        if (TASynchronizationManager* sync = controller->synchronizationManager())
            sync->calendarAndAddressbookQueue().sync([] {});
    }

    void chooseLogin(const QVariantMap& representedSite = {})
    {
        const MenuSender sender{QStringLiteral("Log In"), representedSite};
        // An empty representedSite stands for the top login entry; a site's map, as from the
        // submenu, picks that site.
        controller->showLoginPanel(&sender);
        // Runs the main-queue work the choice queued, so panels, alerts and opened URLs are in
        // place before the checks.
        drainMainQueue();
    }
    QList<QUrl> openedUrls()
    {
        QMutexLocker lock(&m_mutex);
        // Returns a copy, so the caller reads it without holding the lock.
        return opened;
    }
    QList<int> pauses()
    {
        QMutexLocker lock(&m_mutex);
        return callsAtPause;
    }
    // The first site's name with "second" appended.
    QString secondSiteName() const { return siteName() + QStringLiteral("second"); }

    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
    std::unique_ptr<TestController> controller;

private:
    QMutex m_mutex;
    QList<QUrl> opened;
    QList<int> callsAtPause;
};

// ---- The login entry ----

TEST_F(RodoRod2ControllerTest, LoginEntryWithoutSitesSaysSo)
{
    chooseLogin();
    EXPECT_EQ(alerts->alerts(), QStringList{QStringLiteral("NO_SITES_DEFINED_MESSAGE_TEXT")});
    EXPECT_TRUE(windows->loginPanels.isEmpty());
    EXPECT_TRUE(openedUrls().isEmpty());
}

struct TicketCase {
    const char* name;
    const char* ticket;
    bool expectSecret; // the browser gets "?Secret=<ticket>", else the bare site name
};

class LoginEntryTicketTest : public RodoRod2ControllerTest, public ::testing::WithParamInterface<TicketCase> {};

TEST_P(LoginEntryTicketTest, ValidTicketOpensTheSiteWithoutPanel)
{
    // issueTicket makes the server accept this ticket; the store still holding it at the end shows
    // no renewal took place.
    const QString valid = server.issueTicket(QString::fromLatin1(GetParam().ticket));
    addSite({{"Ticket", valid}});
    chooseLogin();
    ASSERT_EQ(openedUrls().size(), 1);
    // For example, the Onsite case expects siteName() + "?Secret=" + valid, while the Online and
    // JsonWebToken cases expect just siteName().
    const QString expected = GetParam().expectSecret ? siteName() + QStringLiteral("?Secret=") + valid : siteName();
    EXPECT_EQ(openedUrls().front().toString(), expected);
    EXPECT_TRUE(windows->loginPanels.isEmpty());
    EXPECT_EQ(store->siteWithName(siteName()).value("Ticket").toString(), valid);
}

// The last argument names each instance after its case, as
// Tickets/LoginEntryTicketTest.ValidTicketOpensTheSiteWithoutPanel/Onsite.
INSTANTIATE_TEST_SUITE_P(Tickets, LoginEntryTicketTest,
                         ::testing::Values(TicketCase{"Onsite", "7T-onsite", true}, TicketCase{"Online", "8A-online", false},
                                           TicketCase{"JsonWebToken", "eyJhbGciOi.x.y", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RodoRod2ControllerTest, LoginEntryRenewsAStaleTicketWithTheStoredPassword)
{
    // A stale ticket with AutoLogin and a stored password: the login entry authenticates by itself
    // and opens the site with the new ticket, keeping the site's other keys such as SerialNumber.
    addSite({{"Ticket", "7T-stale"}, {"Username", "ctl-anna"}, {"AutoLogin", true}, {"SerialNumber", "S-1"}});
    // The server accepts the site's username with the same password the keychain gets next.
    server.withModel([](Fixtures::CrmModel& model) { model.users.insert("ctl-anna", "secret"); });
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("ctl-anna", "secret", siteName(), false));

    chooseLogin();
    const QVariantMap stored = store->siteWithName(siteName());
    const QString renewed = stored.value("Ticket").toString();
    EXPECT_NE(renewed, QStringLiteral("7T-stale"));
    EXPECT_TRUE(server.model().validTickets.contains(renewed));
    EXPECT_EQ(stored.value("SerialNumber"), QStringLiteral("S-1"));
    ASSERT_EQ(openedUrls().size(), 1);
    EXPECT_EQ(openedUrls().front().toString(), siteName() + QStringLiteral("?Secret=") + renewed);
    EXPECT_TRUE(windows->loginPanels.isEmpty());
}

TEST_F(RodoRod2ControllerTest, LoginEntryWithoutAutoLoginShowsThePanelForTheUser)
{
    // Without AutoLogin the stale ticket is not renewed: the panel opens with the username and an
    // empty password, and no Authenticate request is sent.
    addSite({{"Ticket", "7T-stale"}, {"Username", "ctl-anna"}});
    chooseLogin();
    ASSERT_EQ(windows->loginPanels.size(), 1);
    EXPECT_EQ(windows->loginPanels.front().first.value("Username"), QStringLiteral("ctl-anna"));
    EXPECT_TRUE(windows->loginPanels.front().second.isEmpty());
    EXPECT_TRUE(openedUrls().isEmpty());
    EXPECT_FALSE(operationsCalled().contains("Authenticate"));
}

TEST_F(RodoRod2ControllerTest, LoginEntryLeavesFederatedSitesToTheCenter)
{
    // The federated-login mark makes the login entry do nothing itself: no panel and no URL.
    addSite({{"Ticket", "7T-stale"}, {"Username", "ctl-anna"}, {QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey), true}});
    chooseLogin();
    EXPECT_TRUE(windows->loginPanels.isEmpty());
    EXPECT_TRUE(openedUrls().isEmpty());
}

TEST_F(RodoRod2ControllerTest, LoginSubmenuEntryPicksItsSite)
{
    addSite();
    const QString other = server.issueTicket(QStringLiteral("7T-other"));
    store->updateSite({{"Sitename", secondSiteName()}, {"ServiceURL", server.serviceUrl()}, {"Ticket", other}});
    // Choosing the second site's map, as its submenu entry would, opens that site and not the
    // first.
    chooseLogin(store->siteWithName(secondSiteName()));
    ASSERT_EQ(openedUrls().size(), 1);
    // The expectation spells the ticket out, so it depends on issueTicket returning the text it
    // was given.
    EXPECT_EQ(openedUrls().front().toString(), secondSiteName() + QStringLiteral("?Secret=7T-other"));
}

// ---- The alarm-and-login check ----

TEST_F(RodoRod2ControllerTest, CheckPausesAfterEverySiteAndSkipsTicketlessOnes)
{
    addSite();
    // A second site without a ticket: auto-login does not try it, not even with a Hello.
    store->updateSite({{"Sitename", secondSiteName()}, {"ServiceURL", server.serviceUrl()}});
    // clearCalls after settling makes the counts recorded at each pause start from zero for this
    // check.
    startAndSettle();
    server.clearCalls();

    controller->checkAlarmsAndShowLoginIfNeeded();
    // One pause per site, so two sites give two entries.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pauses().size() == 2; }));
    // For example {1, 1}: one call by the first pause, and no more by the second.
    const QList<int> atPause = pauses();
    EXPECT_EQ(atPause[0], 1);          // the first site's Hello
    EXPECT_EQ(atPause[1], atPause[0]); // nothing for the ticketless site
    // Then the failed site gets its ticket check, with a prompt allowed: the login panel is asked for.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto calls = login->calls();
        return std::any_of(calls.begin(), calls.end(), [&](const auto& call) {
            return call.what == QStringLiteral("loginPanel") && call.site.value("Sitename") == secondSiteName();
        });
    }));
}

TEST_F(RodoRod2ControllerTest, CheckWaitsWhileTheSingleSignOnPanelIsOpen)
{
    addSite();
    startAndSettle();
    server.clearCalls();
    windows->ssoOpen = true;

    controller->checkAlarmsAndShowLoginIfNeeded();
    // Waiting on the alarm queue and then the main queue lets any deferred work finish, so the
    // three empty results below show the check held back.
    controller->alarmQueue()->sync([] {});
    drainMainQueue();
    // An open single sign-on panel arms a retry instead of checking the sites.
    EXPECT_TRUE(controller->isSSOPanelRetryArmed());
    EXPECT_TRUE(pauses().isEmpty());
    EXPECT_TRUE(server.calls().isEmpty());

    windows->ssoOpen = false;
    controller->checkAlarmsAndShowLoginIfNeeded();
    // Once the panel is closed, the same call checks the one site and gives one pause.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return pauses().size() == 1; }));
}

TEST_F(RodoRod2ControllerTest, CenterReachesTheControllerAsItsPresenter)
{
    // The no-op deleter leaves ownership with the fixture's unique_ptr; the presenter is switched
    // back to login at the end.
    const std::shared_ptr<LoginPromptPresenter> asPresenter(controller.get(), [](LoginPromptPresenter*) {});
    LoginPromptPresenter::setInstance(asPresenter);
    addSite({{"Ticket", "7T-stale"}, {"Username", "ctl-anna"}});
    controller->start();

    // A stale ticket with prompting allowed fails the Hello and, through the controller, opens one
    // login panel for the site.
    EXPECT_FALSE(center->checkHello("7T-stale", siteName(), true));
    drainMainQueue();
    ASSERT_EQ(windows->loginPanels.size(), 1);
    EXPECT_EQ(windows->loginPanels.front().first.value("Sitename"), siteName());

    windows->ssoOpen = true;
    // The center learns the panel state through the controller, which asks the windows.
    EXPECT_TRUE(center->isDisplayingSSOLogin());
    LoginPromptPresenter::setInstance(login);
}

TEST_F(RodoRod2ControllerTest, SingleSignOnChallengeOpensOnePanelForItsSite)
{
    addSite();
    controller->start();
    const QString challenge = QString::fromLatin1(RuzeDerCommunicationCenter::kSSOChallengeNotification);
    // Posting from another thread checks that the panel still appears through the main queue; the
    // join comes before the drain so the post has happened.
    std::thread worker([&] {
        NotificationCenter::defaultCenter().post(challenge, {}, {{"url", QUrl(siteName())}});
    });
    worker.join();
    drainMainQueue();
    ASSERT_EQ(windows->ssoPanels.size(), 1);
    EXPECT_EQ(windows->ssoPanels.front().value("Sitename"), siteName());

    // A second challenge for the same site while the first panel exists adds none.
    NotificationCenter::defaultCenter().post(challenge, {}, {{"url", QUrl(siteName())}});
    drainMainQueue();
    EXPECT_EQ(windows->ssoPanels.size(), 1); // one panel while it is registered
}

// ---- Menu and start ----

TEST_F(RodoRod2ControllerTest, StartWithoutSitesWarnsAndBuildsTheMenuOnce)
{
    // Started twice, yet the missing-configuration alert appears once.
    controller->start();
    controller->start();
    controller->activateStatusMenu();
    EXPECT_EQ(alerts->alerts(), QStringList{QStringLiteral("MISSING_CONFIG_ALERT_MESSAGE")});
    QStringList keys;
    for (const MenuRow& row : windows->rows)
        keys << (row.kind == MenuRow::Kind::Separator ? QStringLiteral("-") : row.key);
    // Later tests call rows by index in this order: 2 checks alarms, 3 tasks, 4 preferences, 6
    // about, 8 quit, with separators at 1, 5 and 7.
    EXPECT_EQ(keys, (QStringList{"APPMENU_LOGIN", "-", "APPMENU_CHECK_ALARM", "APPMENU_TASKS", "APPMENU_PREF", "-",
                                 "APPMENU_ABOUT", "-", "APPMENU_QUIT"}));
    EXPECT_TRUE(windows->rows.front().isLoginEntry);
    EXPECT_EQ(controller->alarmQueue()->label(), QStringLiteral("com.velmora.rodorod2_alarms"));
    EXPECT_EQ(controller->calendarAndAddressbookQueue()->label(), QStringLiteral("com.velmora.rodorod2_cal_addr"));

    windows->rows[3].action({});
    EXPECT_EQ(windows->tasksShown, 1);
    windows->rows[4].action({});
    EXPECT_EQ(windows->preferencesShown, 1);
    windows->rows[6].action({});
    EXPECT_EQ(windows->aboutShown, 1);
    windows->rows[8].action({});
    // Quit goes through exitProcess with status 0.
    EXPECT_EQ(controller->exits, QList<int>{0});
}

TEST_F(RodoRod2ControllerTest, CheckAndMenuEntryPollTheAlarmsOfLoggedInSites)
{
    server.withModel([this](Fixtures::CrmModel& model) {
        // One alarm 600 seconds ahead, for appointment 77.
        model.alarms = {QVariantMap{{"AppointmentId", qint64(77)}, {"AlarmTime", clock.now().addSecs(600)},
                                    {"TaskName", "Meeting"}}};
    });
    addSite();
    controller->start();
    EXPECT_TRUE(controller->synchronizationManager()) << "made at start, after the saved tasks";
    TATaskManager& tasks = TATaskManager::sharedTaskManager();
    const auto alarmTaskCount = [&tasks] {
        const auto all = tasks.tasks();
        // Counts tasks whose type() is 2; the poll adds one for the served alarm.
        return std::count_if(all.begin(), all.end(), [](const TATaskPtr& task) { return task->type() == 2; });
    };

    controller->checkAlarmsAndShowLoginIfNeeded();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return alarmTaskCount() == 1; })) << "the logged-in site was polled";

    // Cancelling the task lets the menu's check create it anew, so the count goes 1, 0, 1.
    tasks.cancelAlarmTasksForSitename(siteName());
    drainMainQueue();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alarmTaskCount() == 0; }));
    windows->rows[2].action({}); // "APPMENU_CHECK_ALARM"
    EXPECT_TRUE(TestSupport::waitUntil([&] { return alarmTaskCount() == 1; })) << "the menu's check polls too";
    // The task manager is shared across tests, so the task is cancelled before leaving.
    tasks.cancelAlarmTasksForSitename(siteName());
    drainMainQueue();
}

TEST_F(RodoRod2ControllerTest, ADismissedAlarmStaysAwayOnWakeUpTheMenuCheckAndInTheTasksWindow)
{
    TATaskManager& tasks = TATaskManager::sharedTaskManager();
    QTemporaryDir support;
    const QString previousSupport = tasks.applicationSupportPath();
    // A private support folder keeps this test's saved tasks and dismissals apart from other
    // tests; the old path is put back at the end.
    tasks.setApplicationSupportPath(support.path());
    const auto serveAlarmAt = [this](const QDateTime& alarmTime) {
        // Replaces the served alarms with one for appointment 78 at alarmTime, ending an hour from
        // now.
        server.withModel([=, this](Fixtures::CrmModel& model) {
            model.alarms = {QVariantMap{{"AppointmentId", qint64(78)}, {"AlarmTime", alarmTime},
                                        {"EndDate", clock.now().addSecs(3600)}, {"TaskName", "Meeting"}}};
        });
    };
    // Sixty seconds ago, so the alarm is already due.
    serveAlarmAt(clock.now().addSecs(-60));
    addSite({{"CompanyName", "Berg AS"}}); // known: the tasks window asks the server for nothing
    controller->start();
    const auto alarmTasks = [&tasks] {
        QList<TATaskPtr> found;
        for (const TATaskPtr& task : tasks.tasks())
            if (task->type() == 2)
                found.append(task);
        return found;
    };
    // Runs a check on the alarm queue and waits until its tasks have started.
    const auto settle = [&] {
        controller->alarmQueue()->sync([] {});
        tasks.taskQueue().sync([] {});
        drainMainQueue();
    };

    controller->checkAlarmsAndShowLoginIfNeeded();
    settle();
    ASSERT_EQ(alarmTasks().size(), 1);
    tasks.alarmEndedByUser(std::dynamic_pointer_cast<TAAlarmTask>(alarmTasks().first())); // "Dismiss"
    // Dismissing removes the task at once.
    EXPECT_TRUE(alarmTasks().isEmpty());

    controller->checkAlarmsAndShowLoginIfNeeded(); // what a wake-up runs
    settle();
    windows->rows[2].action({}); // "APPMENU_CHECK_ALARM"
    settle();
    // Neither the wake-up check nor the menu check brings the dismissed alarm back, and the tasks
    // window shows no alarm row.
    EXPECT_TRUE(alarmTasks().isEmpty());
    TasksUIViewModel model;
    model.updateTaskList();
    const auto isAlarmRow = [](const TasksUIItem& row) { return row.isAlarm; };
    EXPECT_TRUE(std::none_of(model.tasks().begin(), model.tasks().end(), isAlarmRow));

    // Only the alarm time changes, from 60 to 30 seconds ago, for the same appointment 78.
    serveAlarmAt(clock.now().addSecs(-30));
    windows->rows[2].action({});
    settle();
    EXPECT_EQ(alarmTasks().size(), 1) << "the server moved the alarm: it is a new one";
    model.updateTaskList();
    EXPECT_TRUE(std::any_of(model.tasks().begin(), model.tasks().end(), isAlarmRow));

    tasks.cancelAlarmTasksForSitename(siteName());
    drainMainQueue();
    tasks.setApplicationSupportPath(previousSupport);
}

// The first ticket check of a start finds the site under another address (the server answers at
// "/crm" now): a document saved with unsent edits follows the site before it is offered, and its
// Upload reaches the server at the new address.
TEST_F(RodoRod2ControllerTest, ASavedDocumentFollowsTheSiteTheStartsCheckRenamed)
{
    TATaskManager& tasks = TATaskManager::sharedTaskManager();
    QTemporaryDir support;
    const QString previousSupport = tasks.applicationSupportPath();
    tasks.setApplicationSupportPath(support.path());
    // Records task presenter calls so the resume toaster can be counted; it is reset to nullptr at
    // the end.
    const auto presenter = std::make_shared<RecordingTaskPresenter>();
    TaskPresenter::setInstance(presenter);
    server.withModel([](Fixtures::CrmModel& model) {
        model.documents[42].fileName = QStringLiteral("Offer.docx");
        model.documents[42].content = "version 1";
        model.documents[42].checkoutStatus = QStringLiteral("CheckedOutOwn");
    });
    // The service moves under /crm and the model's site URL gains "crm/", so movedSite is the old
    // name with "crm" appended.
    server.serveAt("/crm/Services/RodoRod2.svc");
    server.withModel([this](Fixtures::CrmModel& model) { model.siteUrl = server.siteUrl() + "crm/"; });
    addSite({{"CompanyName", "Berg AS"}});
    const QString movedSite = siteName() + QStringLiteral("crm");

    // What the last run left: the copy holds an edit newer than its last upload.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = support.path() + "/" + id;
    ASSERT_TRUE(TestSupport::writeFile(folder + "/Offer.docx", "version 2"));
    const QVariantMap saved{{"TaskId", id}, {"State", qint64(3)}, {"Type", qint64(1)},
                            {"CreatedDate", clock.now().toUTC()}, {"Filename", "Offer.docx"},
                            {"LastUploadedMTime", qint64(1000000000)},
                            {"TaskURL", server.serviceUrl() + "?Module=VlDwa&DocumentId=42"},
                            {"Attributes", QVariantMap{{"Module", "VlDwa"}, {"DocumentId", "42"}, {"CompanyName", "Berg AS"}}}};
    ASSERT_TRUE(PropertyList::write(folder + "/task.plist", saved));

    // Starting runs the first ticket check, which renames the site; the main queue is drained
    // after it so the saved task has been loaded and moved.
    startAndSettle();
    drainMainQueue();
    ASSERT_FALSE(store->siteWithName(movedSite).isEmpty()) << "the start's check renamed the site";
    const auto document = std::dynamic_pointer_cast<TADocumentTask>(tasks.findExistingTaskForTaskId(id));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->sitename(), movedSite);
    EXPECT_EQ(presenter->count("showResumeToaster", id), 1);
    const QVariantMap record = PropertyList::read(folder + "/task.plist").value_or(QVariant()).toMap();
    // The record on disk is rewritten too: its TaskURL maps to movedSite.
    EXPECT_EQ(RuzeDerConfigurationManager::siteNameForURL(QUrl(record.value("TaskURL").toString())), movedSite);

    server.clearCalls();
    document->userAct(TADocumentTask::UserAct::ResumeUpload); // the resume toaster's Upload, the copy being closed
    // Allows 20 seconds for the upload to finish, which unregisters the task and deletes its
    // folder.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !tasks.isRegistered(document) && !QFileInfo::exists(folder); }, 20000));
    EXPECT_EQ(server.model().documents.value(42).content, "version 2");
    EXPECT_FALSE(operationsCalled().isEmpty());
    // Every call after the clear went to the new /crm path.
    for (const Fixtures::CrmCall& call : server.calls())
        EXPECT_EQ(call.http.path, "/crm/Services/RodoRod2.svc") << call.operation.toStdString();

    drainMainQueue();
    TaskPresenter::setInstance(nullptr);
    tasks.setApplicationSupportPath(previousSupport);
}

// A site deleted by a command or the tenant service: its timers stop and its copied events go, while
// an event of the user's own in the same calendar stays.
TEST_F(RodoRod2ControllerTest, ADeletedSiteLosesItsSynchronizationTimersAndCopies)
{
    server.withModel([this](Fixtures::CrmModel& model) {
        // A sync range from seven days back to sixty ahead, holding one appointment tomorrow, so
        // the first calendar sync writes one event file.
        model.syncRangeStart = clock.now().addDays(-7);
        model.syncRangeEnd = clock.now().addDays(60);
        model.appointments = {{{"AppointmentId", qint64(1)}, {"StartTime", clock.now().addDays(1)},
                               {"EndTime", clock.now().addDays(1).addSecs(3600)}, {"Subject", "Review"}}};
    });
    addSite({{"SyncCalendar", true}, {"AutoLogin", true}, {"CalendarLastSync", clock.now()}});
    startAndSettle();
    drainMainQueue();
    TASynchronizationManager* sync = controller->synchronizationManager();
    ASSERT_TRUE(sync);
    // Waits until a calendar timer is scheduled for the site, which the deletion must stop.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return sync->pendingTimerInterval(siteName(), TASynchronizationManager::Kind::Calendar).has_value(); }));

    const QDir calendar(AppPaths::calendarsPath() + QStringLiteral("/velmora"));
    const auto eventFiles = [&] { return calendar.entryList({QStringLiteral("*.ics")}, QDir::Files); };
    // The calendar folder lies in the session's data folder, which an earlier run in the same session
    // may have left the user's event in.
    const QStringList earlier = eventFiles();
    sync->syncCalendarNowForSite(store->siteWithName(siteName()));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto bound = sync->syncedEventIDsForSite(store->siteWithName(siteName()));
        // One new file and one event bound to the site show the copy exists before the deletion.
        return eventFiles().size() == earlier.size() + 1 && bound && bound->size() == 1;
    }));
    const QByteArray userEvent = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//khal//EN\r\nBEGIN:VEVENT\r\n"
                                 "UID:dentist\r\nDTSTART:20260303T100000Z\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\n"
                                 "END:VCALENDAR\r\n";
    // The user's own event, written straight into the folder and bound to no site.
    ASSERT_TRUE(TestSupport::writeFile(calendar.filePath(QStringLiteral("dentist.ics")), userEvent));

    // Deleting through the center stops the site's calendar timer and removes only the event files
    // bound to it.
    center->deleteSite(siteName());
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return !sync->pendingTimerInterval(siteName(), TASynchronizationManager::Kind::Calendar).has_value(); }));
    QStringList kept = earlier;
    // An earlier run may already have left dentist.ics, which must not be listed twice.
    if (!kept.contains(QStringLiteral("dentist.ics")))
        kept.append(QStringLiteral("dentist.ics"));
    // Sorted to match the folder listing, which comes in name order.
    kept.sort();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return eventFiles() == kept; })) << eventFiles().join(u' ').toStdString();
    // The user's file is left unchanged, byte for byte.
    EXPECT_EQ(TestSupport::readFile(calendar.filePath(QStringLiteral("dentist.ics"))), userEvent);
}

TEST_F(RodoRod2ControllerTest, StartChecksEverySiteSilently)
{
    addSite({{"Ticket", "7T-stale"}, {"Username", "ctl-anna"}});
    controller->start();
    drainMainQueue();
    // The start's check sends a Hello first and, being silent, asks for no login panel even though
    // the ticket is stale.
    EXPECT_EQ(operationsCalled().front(), QStringLiteral("Hello"));
    EXPECT_TRUE(login->calls().isEmpty() || login->calls().front().what != QStringLiteral("loginPanel"));
    EXPECT_TRUE(windows->loginPanels.isEmpty());
}

TEST_F(RodoRod2ControllerTest, MissingOwlIconEndsWithStatusOne)
{
    // activateStatusMenu then answers false, as it does when the status icon is missing.
    windows->iconPresent = false;
    addSite();
    controller->start();
    EXPECT_EQ(controller->exits, QList<int>{1});
}

TEST_F(RodoRod2ControllerTest, SubmenuFollowsTheSiteListOnTheMainThread)
{
    addSite();
    controller->start();
    ASSERT_FALSE(windows->submenus.isEmpty());
    EXPECT_TRUE(windows->submenus.last().isEmpty()); // one site: no submenu

    // The site list changes on another thread; the controller must rebuild the submenu through the
    // main queue, which submenuOnMainThread checks across every call.
    std::thread worker([this] {
        store->updateSite({{"Sitename", secondSiteName()}, {"ServiceURL", server.serviceUrl()}, {"CompanyName", "Beta Corp"}});
        NotificationCenter::defaultCenter().post(QStringLiteral("SiteListChangedNotification"));
    });
    worker.join();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !windows->submenus.last().isEmpty(); }));
    EXPECT_TRUE(windows->submenuOnMainThread);
    const QList<LoginSubmenuEntry> entries = windows->submenus.last();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].title, siteName());
    // The second entry takes its title from the site's company name.
    EXPECT_EQ(entries[1].title, QStringLiteral("Beta Corp"));
    EXPECT_EQ(entries[1].site.value("Sitename"), secondSiteName());
}

TEST_F(RodoRod2ControllerTest, BrowserSignInPromptGoesToTheWindowsAndKeepsTheLoginMark)
{
    const QVariantMap site{{"Sitename", siteName()}, {"CompanyName", "Acme Inc"}};
    const QVariantMap requirements{{"TAOrvaneLoginURL", "https://login.example/login/"}};
    // Marked as in progress first, to see that forwarding the prompt leaves the mark set.
    center->setIsLoginInProgress(true);
    controller->showAskForAuthenticationInBrowserForSite(site, requirements);
    ASSERT_EQ(windows->browserPrompts.size(), 1);
    EXPECT_EQ(windows->browserPrompts.first().first, site);
    EXPECT_EQ(windows->browserPrompts.first().second, requirements);
    EXPECT_TRUE(center->IsLoginInProgress()) << "cleared by the prompt's answer, not by showing it";
}

} // namespace
