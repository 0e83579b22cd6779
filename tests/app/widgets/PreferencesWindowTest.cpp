// The preferences window, driven through its controls against the loopback CRM, the real keyring, the
// configuration store in a temporary folder and the synchronization manager with its calendar and
// contacts folders under a temporary XDG_DATA_HOME.
#include "SyncTestSupport.h"

#include "AddressesPreviewWindowController.h"
#include "MessageBoxAlertPresenter.h"
#include "OpenDocumentsWindowController.h"
#include "PropertyList.h"
#include "PreferencesViewController.h"
#include "Resources.h"
#include "SFHFKeychainUtils.h"
#include "TAMovingAverageCounter.h"

#include <Orvane.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStringListModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <thread>

namespace {

// The federated-login key as a QString, so it can sit in the QVariantMap literals and key loops
// below next to the plain string keys.
const QString kFederated = QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey);

// Each test opens at most one PreferencesViewController at a time, held in `window`. The helpers
// find its controls by object name and report a missing name as a test failure.
class PreferencesWindowTest : public SyncTest {
protected:
    void SetUp() override
    {
        // The static local is initialized only on the first SetUp, so the translations are
        // installed once per process and every later test resolves qtTrId message ids through
        // them.
        static const QStringList translations = Resources::installTranslations(*QCoreApplication::instance());
        SyncTest::SetUp();
        // The loopback CRM gets three persons and four selections. "Customers" holds persons 11
        // and 12, "Partners" holds only 13, and "customer care" and "Rescue team" exist for the
        // search tests.
        server.withModel([](Fixtures::CrmModel& model) {
            model.persons.insert(11, {{"PersonId", qint64(11)}, {"PersonFirstName", "Anna"}, {"PersonLastName", "Berg"}});
            model.persons.insert(12, {{"PersonId", qint64(12)}, {"PersonFirstName", "Carl"}, {"PersonLastName", "Dahl"}});
            model.persons.insert(13, {{"PersonId", qint64(13)}, {"PersonFirstName", "Eva"}, {"PersonLastName", "Falk"}});
            model.selections = {{5, "Customers", {11, 12}}, {6, "Partners", {13}}, {7, "customer care", {11}},
                                {8, "Rescue team", {12}}};
            // The company name arrives percent-encoded. The site-list test expects it shown and
            // stored as "Acme Corp", with %20 decoded to a space.
            model.systemInfo = {{"CompanyName", "Acme%20Corp"}};
        });
        // The model is filled before start(), so the server answers with this data from the first
        // request on.
        start();
    }

    void TearDown() override
    {
        // The window is destroyed before the keyring items and the base fixture go, so it is gone
        // while the store and server it was built over still exist.
        window.reset();
        // Only the users "anna" and "bert" under siteName() are removed here. A test that stores
        // another user or another service name deletes that item itself.
        for (const QString& user : {QStringLiteral("anna"), QStringLiteral("bert")})
            SFHFKeychainUtils::deleteItemForUsername(user, siteName());
        SyncTest::TearDown();
    }

    PreferencesViewController& open()
    {
        // Assigning a new controller destroys any window still held. Every open() therefore shows
        // a fresh window loaded from what the store holds at that moment.
        window = std::make_unique<PreferencesViewController>();
        window->showCentred();
        return *window;
    }
    template <typename T>
    T* control(const char* name)
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT: a missing control fails the test with its name, and the
        // helper still returns, yielding null.
        EXPECT_TRUE(found) << name;
        return found;
    }
    QCheckBox* box(const char* name) { return control<QCheckBox>(name); }
    QLineEdit* field(const char* name) { return control<QLineEdit>(name); }
    QPushButton* button(const char* name) { return control<QPushButton>(name); }
    // Clicks only enabled buttons. A disabled target is a fatal failure, but as a gtest ASSERT
    // inside a helper it returns from click() alone, not from the calling test.
    void click(QAbstractButton* target)
    {
        ASSERT_TRUE(target->isEnabled()) << target->objectName().toStdString();
        target->click();
    }
    void type(QLineEdit* target, const QString& text)
    {
        // The field is cleared, then typed into key by key, so any validator on it sees each
        // character. For example, "2a0" typed into the minutes field ends up as "20".
        target->clear();
        QTest::keyClicks(target, text);
    }

    // A site the synchronization may use, with the company name known.
    QVariantMap syncableSite(const QVariantMap& extra = {})
    {
        // Automatic log-in, user "anna" and a known company are what let the synchronization
        // controls be enabled. QVariantMap::insert(map) lets `extra` override any of these three
        // keys.
        QVariantMap values{{"AutoLogin", true}, {"Username", "anna"}, {"CompanyName", "Acme"}};
        values.insert(extra);
        return addSite(values);
    }
    void addOtherSite(const QString& name, const QString& company)
    {
        store->updateSite({{"Sitename", name}, {"ServiceURL", name + "Services/RodoRod2.svc"}, {"CompanyName", company}});
    }
    // The server's range with one appointment tomorrow.
    void offerOneAppointment()
    {
        openSyncRange();
        server.withModel([this](Fixtures::CrmModel& model) {
            // The appointment starts one day after the test clock's now and ends 3600 seconds
            // later, inside the range opened just before.
            model.appointments = {{{"AppointmentId", qint64(1)}, {"StartTime", clock.now().addDays(1)},
                                   {"EndTime", clock.now().addDays(1).addSecs(3600)}, {"Subject", "Review"}}};
        });
    }
    // Passwords are kept in the keyring under the user name, with the site name as the service. A
    // missing item yields a null string.
    QString password(const QString& user) { return SFHFKeychainUtils::getPasswordForUsername(user, siteName()); }

    // Owns the open window; reset() closes and destroys it, so the next open() loads afresh from
    // the store.
    std::unique_ptr<PreferencesViewController> window;
};

// ---- The site list ----

TEST_F(PreferencesWindowTest, SiteSwitcherFollowsTheNumberOfSites)
{
    // With no site at all, the pop-up, the default box and the delete button are all off, and the
    // organization label carries the translated "no sites" text.
    open();
    EXPECT_FALSE(control<QComboBox>("sitesPopupButton")->isVisible());
    EXPECT_EQ(control<QLabel>("organizationField")->text(), qtTrId("NO_SITES_DEFINED_MESSAGE_TEXT"));
    EXPECT_FALSE(button("siteDeleteButton")->isEnabled());
    EXPECT_FALSE(box("defaultSiteCheckbox")->isVisible());
    window.reset();

    // One site whose company name is unknown: the server's name is shown decoded and stored.
    addSite({{"CompanyName", "Loading..."}});
    // On opening, the server's name replaces the placeholder "Loading...", both on screen and in
    // the store. The single site is also made the default.
    open();
    EXPECT_EQ(control<QLabel>("organizationField")->text(), "Acme Corp");
    EXPECT_EQ(stored().value("CompanyName").toString(), "Acme Corp");
    EXPECT_TRUE(stored().value("IsDefault").toBool()) << "the only site is the default";
    window.reset();

    // Two sites, none default: the first by name becomes the default; the pop-up lists both.
    const QString second = "http://zz.example.test:80/";
    addOtherSite(second, "Zeta <b>Ltd</b>");
    // IsDefault is stripped from both records so that opening must pick a default itself. The
    // checks below expect the first site to get it and the second to stay without the key.
    QVariantMap first = stored();
    first.remove("IsDefault");
    store->updateSite(first);
    QVariantMap other = store->siteWithName(second);
    other.remove("IsDefault");
    store->updateSite(other);
    open();
    auto* popup = control<QComboBox>("sitesPopupButton");
    EXPECT_TRUE(popup->isVisible());
    EXPECT_FALSE(control<QLabel>("organizationField")->isVisible());
    EXPECT_TRUE(button("siteDeleteButton")->isEnabled());
    EXPECT_TRUE(box("defaultSiteCheckbox")->isVisible());
    ASSERT_EQ(popup->count(), 2);
    // Entries read "company (site name)". The first entry shows "Acme Corp" because the earlier
    // open stored the decoded name.
    EXPECT_EQ(popup->itemText(0), QStringLiteral("Acme Corp (%1)").arg(siteName()));
    // The markup in the company name is shown as literal text in the pop-up entry.
    EXPECT_EQ(popup->itemText(1), QStringLiteral("Zeta <b>Ltd</b> (%1)").arg(second));
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_TRUE(stored().value("IsDefault").toBool());
    EXPECT_FALSE(store->siteWithName(second).contains("IsDefault"));

    // Choosing the other site in the pop-up loads it; the site name column cannot be edited.
    popup->setCurrentIndex(1);
    // QComboBox::setCurrentIndex does not emit activated, which Qt reserves for user choices, so
    // the signal is emitted by hand to load the site as a user choice would.
    emit popup->activated(1);
    EXPECT_EQ(window->logic().selectedSite()->value("Sitename").toString(), second);
    auto* table = control<QTableView>("sitesTableView");
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 1);
    // Column 1 holds the site name and column 0 the company. The model refuses edits to the name
    // (setData returns false) but writes a new company name through to the store.
    EXPECT_FALSE(table->model()->flags(table->model()->index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(table->model()->setData(table->model()->index(1, 1), "http://renamed.example.test:80/"));
    EXPECT_TRUE(table->model()->setData(table->model()->index(1, 0), "Zeta AG"));
    EXPECT_EQ(store->siteWithName(second).value("CompanyName").toString(), "Zeta AG");
    EXPECT_EQ(store->siteList().size(), 2);
}

TEST_F(PreferencesWindowTest, TabLeavesTheSiteTable)
{
    syncableSite();
    addOtherSite("http://zz.example.test:80/", "Zeta");
    open();
    // The window is made active so that setFocus and the Tab presses below actually move the
    // application's focus widget.
    QApplication::setActiveWindow(window.get());
    auto* table = control<QTableView>("sitesTableView");
    table->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), table);
    // A QTableView normally uses Tab to move between its cells. Here one Tab must leave the table
    // for the delete button, and a second must reach the user name field.
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), button("siteDeleteButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), field("usernameField")) << "the log-in settings come next";
    EXPECT_EQ(store->siteList().size(), 2);
}

// With more sites than the table shows, the selected one is scrolled into sight when the window
// opens and when it is shown again; the table shows several sites at once.
TEST_F(PreferencesWindowTest, TheSelectedSiteIsInSightAmongManySites)
{
    addSite({{"CompanyName", "Acme"}});
    QString last;
    for (int i = 1; i <= 8; ++i) {
        last = QStringLiteral("http://site%1.example.test:80/").arg(i);
        addOtherSite(last, QStringLiteral("Company %1").arg(i));
    }
    QVariantMap chosen = store->siteWithName(last);
    store->setDefaultSite(chosen);
    open();
    auto* table = control<QTableView>("sitesTableView");
    ASSERT_EQ(table->model()->rowCount(), 9);
    // selectedRow gives -1 when nothing is selected, because value(0) on an empty list yields an
    // invalid index. inSight requires the whole cell to lie inside the viewport.
    const auto selectedRow = [&] { return table->selectionModel()->selectedRows().value(0).row(); };
    const auto inSight = [&](int row) {
        return table->viewport()->rect().contains(table->visualRect(table->model()->index(row, 1)));
    };
    ASSERT_EQ(window->logic().selectedSite()->value("Sitename").toString(), last);
    EXPECT_EQ(selectedRow(), 8);
    EXPECT_TRUE(inSight(8)) << "the default site, last in the list, is shown";
    int shown = 0;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        shown += inSight(row);
    // At least kVisibleSiteRows rows are fully visible at once, so the table is not shrunk to a
    // single row.
    EXPECT_GE(shown, PreferencesViewController::kVisibleSiteRows);

    // The first site chosen in the pop-up is scrolled to as well.
    auto* popup = control<QComboBox>("sitesPopupButton");
    popup->setCurrentIndex(0);
    emit popup->activated(0);
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_TRUE(inSight(0));

    window->hide();
    chosen = store->siteWithName(last);
    store->setDefaultSite(chosen);
    // Scrolling to the top before showAgain means that row 8 can only be in sight if showing the
    // window again scrolls back to the default site.
    table->scrollToTop();
    window->showAgain();
    EXPECT_EQ(selectedRow(), 8);
    EXPECT_TRUE(inSight(8));
}

// ---- Saving ----

// A's changes are stored when B is chosen and shown when A is chosen again; choosing a site without
// changing anything writes nothing (no defaults, the user name the server reported stays).
TEST_F(PreferencesWindowTest, SwitchingSitesShowsTheStoredRecordAndSavesOnlyChanges)
{
    addSite({{"CompanyName", "Acme"}, {"Username", "anna"}});
    const QString other = "http://zz.example.test:80/";
    addOtherSite(other, "Zeta");
    open();
    auto* table = control<QTableView>("sitesTableView");
    const QList<QVariantMap>& sites = window->logic().siteList();
    const auto rowOf = [&](const QString& name) {
        for (int row = 0; row < sites.size(); ++row) {
            if (sites[row].value("Sitename").toString() == name)
                return row;
        }
        return -1;
    };
    // Selecting a row is handled through the main queue, hence the drain. The ASSERT inside the
    // lambda returns from the lambda only, but it still marks the test failed.
    const auto choose = [&](const QString& name) {
        table->selectRow(rowOf(name));
        drainMainQueue();
        ASSERT_EQ(window->logic().selectedSite()->value("Sitename").toString(), name);
    };
    choose(siteName());
    // The stored file's bytes after the first selection. Switching away and back without edits
    // must leave them identical.
    const QByteArray untouched = TestSupport::readFile(store->configurationPath());
    choose(other);
    choose(siteName());
    EXPECT_EQ(TestSupport::readFile(store->configurationPath()), untouched) << "nothing was changed";
    EXPECT_EQ(stored().value("Username"), "anna");
    // None of these keys were written, so loading a site and saving it unchanged adds no default
    // values to its record.
    for (const char* key : {"MinutesBefore", "SyncParticipants", "AutoLogin"})
        EXPECT_FALSE(stored().contains(key)) << key;

    box("askForCheckinCheckbox")->setChecked(true);
    type(field("minutesBeforeField"), "25");
    // Choosing the other site stores the first site's pending edits. The controls then show the
    // other site's own values, where a missing MinutesBefore appears as "0".
    choose(other);
    EXPECT_TRUE(stored().value("AskForCheckin").toBool());
    EXPECT_EQ(stored().value("MinutesBefore").toInt(), 25);
    EXPECT_FALSE(box("askForCheckinCheckbox")->isChecked()) << "the other site's own value";
    EXPECT_EQ(field("minutesBeforeField")->text(), "0");
    choose(siteName());
    EXPECT_TRUE(box("askForCheckinCheckbox")->isChecked());
    EXPECT_EQ(field("minutesBeforeField")->text(), "25");

    click(button("okButton"));
    EXPECT_TRUE(stored().value("AskForCheckin").toBool());
    EXPECT_EQ(stored().value("MinutesBefore").toInt(), 25);
    EXPECT_EQ(stored().value("Username"), "anna");
    // OK saves only the selected site. The other site never gets the keys that were edited on the
    // first.
    EXPECT_FALSE(store->siteWithName(other).contains("AskForCheckin"));
    EXPECT_FALSE(store->siteWithName(other).contains("MinutesBefore"));
}

// The box shows what the synchronization does: a site without "SyncParticipants" copies them.
TEST_F(PreferencesWindowTest, ParticipantsBoxFollowsTheSynchronizationsDefault)
{
    syncableSite();
    ASSERT_FALSE(stored().contains("SyncParticipants"));
    // A record without "SyncParticipants" counts as copying participants, so the box starts
    // ticked, matching what the synchronization will do.
    EXPECT_TRUE(TASynchronizationManager::copiesParticipants(stored()));
    open();
    EXPECT_TRUE(box("syncParticipantsCheckbox")->isChecked());
    click(button("okButton"));
    // Confirming the default leaves the key absent. Unticking then stores an explicit false, which
    // the synchronization also reads as "do not copy".
    EXPECT_FALSE(stored().contains("SyncParticipants")) << "left alone, nothing is written";

    open();
    box("syncParticipantsCheckbox")->setChecked(false);
    click(button("okButton"));
    EXPECT_EQ(stored().value("SyncParticipants"), false);
    EXPECT_FALSE(TASynchronizationManager::copiesParticipants(stored()));
    open();
    EXPECT_FALSE(box("syncParticipantsCheckbox")->isChecked());
}

TEST_F(PreferencesWindowTest, TickingACopyKeepsTheWindowsWidth)
{
    syncableSite();
    open();
    // The queue is drained before measuring, so the width is taken only after everything queued at
    // opening has run.
    drainMainQueue();
    const int width = window->width();
    // Ticking a box stores it and starts that copy: its busy indicator turns while it runs.
    click(box("syncCalendarCheckbox"));
    // The start of a copy is announced by notification, posted here by hand. The window reacts by
    // showing that copy's progress bar.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(TASynchronizationManager::kCopyAppointmentsStartedNotification));
    drainMainQueue();
    EXPECT_TRUE(control<QProgressBar>("importAppointmentsProgressIndicator")->isVisible());
    EXPECT_EQ(window->width(), width);
    click(box("syncAddressbookCheckbox"));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(TASynchronizationManager::kCopyContactsStartedNotification));
    drainMainQueue();
    EXPECT_TRUE(control<QProgressBar>("importContactsProgressIndicator")->isVisible());
    EXPECT_EQ(window->width(), width);
    // Both completion notifications hide the indicators again, and through all of this the window
    // keeps its first width.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(TASynchronizationManager::kCopyAppointmentsCompletedNotification));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(TASynchronizationManager::kCopyContactsCompletedNotification));
    drainMainQueue();
    EXPECT_FALSE(control<QProgressBar>("importContactsProgressIndicator")->isVisible());
    EXPECT_EQ(window->width(), width);
}

TEST_F(PreferencesWindowTest, SavingLogInSettings)
{
    // One row per case: the record and keyring before, what is entered in the window, and what
    // must be stored after OK.
    struct Case {
        const char* name;
        QVariantMap site;        // extra keys of the stored site
        bool domain;             // a Domain record with "AutoLogin" and "Username"
        const char* storedPassword; // in the keyring for "anna" before
        bool remember;
        const char* username;
        const char* password;
        // Afterwards:
        QVariant username_;      // stored "Username" (invalid: absent)
        QVariant autoLogin;
        const char* annaPassword; // nullptr: no item
    };
    // Remember off drops AutoLogin and Username but keeps the keyring password. An empty password,
    // or no user, removes the keyring item. A federated site keeps the user and the old password,
    // even with an empty user field.
    const Case cases[] = {
        {"remember off", {{"AutoLogin", true}, {"Username", "anna"}}, true, "old", false, "anna", "old",
         QVariant(), QVariant(), "old"},
        {"remember on, password typed", {}, false, nullptr, true, "anna", "s3cret", "anna", true, "s3cret"},
        {"remember on, empty password", {{"AutoLogin", true}, {"Username", "anna"}}, false, "old", true, "anna", "",
         "anna", true, nullptr},
        {"remember on, no user", {{"AutoLogin", true}, {"Username", "anna"}}, false, "old", true, "", "",
         QVariant(), true, nullptr},
        {"remember on, no user, federated", {{"Username", "anna"}, {kFederated, true}}, false, "old", true, "", "",
         "anna", true, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addSite({{"CompanyName", "Acme"}});
        QVariantMap record = stored();
        // Every case starts from a record stripped of these three keys, so only c.site decides
        // what the record holds before the window opens.
        for (const QString& key : {QStringLiteral("AutoLogin"), QStringLiteral("Username"), kFederated})
            record.remove(key);
        record.insert(c.site);
        store->updateSite(record);
        // The domain record is named after the loopback server's host. Its credentials are set
        // only in the first case, and saving must take them off the domain record.
        QVariantMap domain = store->addDomainWithName("127.0.0.1");
        if (c.domain) {
            domain.insert("AutoLogin", true);
            domain.insert("Username", "corp\\anna");
        } else {
            domain.remove("AutoLogin");
            domain.remove("Username");
        }
        store->updateDomain(domain);
        // The old item is removed first, so the keyring holds c.storedPassword exactly, or nothing
        // when it is null.
        SFHFKeychainUtils::deleteItemForUsername("anna", siteName());
        if (c.storedPassword) {
            ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", c.storedPassword, siteName(), true));
        }

        open();
        box("rememberPasswordCheckbox")->setChecked(c.remember);
        field("usernameField")->setText(c.username);
        field("passwordField")->setText(c.password);
        click(button("okButton"));
        EXPECT_FALSE(window->isVisible());

        EXPECT_EQ(stored().value("Username"), c.username_);
        EXPECT_EQ(stored().value("AutoLogin"), c.autoLogin);
        EXPECT_EQ(password("anna"), c.annaPassword ? QString(c.annaPassword) : QString());
        // Saving the site clears AutoLogin and Username from the domain record, so the site record
        // alone carries the log-in settings.
        if (c.domain) {
            EXPECT_FALSE(store->domainDictWithName("127.0.0.1").contains("AutoLogin"));
            EXPECT_FALSE(store->domainDictWithName("127.0.0.1").contains("Username"));
        }
        window.reset();
    }
}

TEST_F(PreferencesWindowTest, LoadingShowsTheDomainUserAndGreysFederatedCredentials)
{
    store->addDomainWithName("127.0.0.1");
    // A domain record for the server's host, with its password in the keyring under that host,
    // supplies the user and password the window shows for this site.
    store->updateDomain({{"Domain", "127.0.0.1"}, {"AutoLogin", true}, {"Username", "corp\\bert"}});
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("corp\\bert", "domain-secret", "127.0.0.1", true));
    addSite({{"CompanyName", "Acme"}, {kFederated, true}});
    open();
    EXPECT_EQ(field("usernameField")->text(), "corp\\bert");
    EXPECT_EQ(field("passwordField")->text(), "domain-secret");
    EXPECT_TRUE(box("rememberPasswordCheckbox")->isChecked());
    // On a federated site the user name and the remember box are disabled. The user name label is
    // drawn in the palette's disabled text colour.
    EXPECT_FALSE(field("usernameField")->isEnabled());
    EXPECT_FALSE(box("rememberPasswordCheckbox")->isEnabled());
    const QPalette palette = window->palette();
    EXPECT_EQ(control<QLabel>("usernameLabel")->palette().color(QPalette::WindowText),
              palette.color(QPalette::Disabled, QPalette::WindowText));
    EXPECT_EQ(field("minutesBeforeField")->text(), "0");
    // TearDown only deletes "anna" and "bert" under the site name, so this domain item is removed
    // here.
    SFHFKeychainUtils::deleteItemForUsername("corp\\bert", "127.0.0.1");
}

TEST_F(PreferencesWindowTest, SavingAlarmDocumentAndRateSettings)
{
    syncableSite({{"MinutesBefore", 15}, {"CalendarLastSync", clock.now()}, {"AddressbookLastSync", clock.now()},
                  {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}}}});
    // One alarm task for appointment 31 of this site, due 600 seconds from now. alarmTasks counts
    // the tasks that belong to this site.
    TATaskManager::makeTasksFromAlarmArray({{{"AppointmentId", qint64(31)}, {"AlarmTime", clock.now().addSecs(600)},
                                             {"TaskName", "Meeting"}}},
                                           siteName());
    drainMainQueue();
    const auto alarmTasks = [this] {
        int count = 0;
        for (const TATaskPtr& task : TATaskManager::sharedTaskManager().tasks())
            count += task->sitename() == siteName() ? 1 : 0;
        return count;
    };
    ASSERT_EQ(alarmTasks(), 1);

    open();
    EXPECT_EQ(field("minutesBeforeField")->text(), "15");
    // Nothing changed: no alarm task is touched.
    click(button("okButton"));
    drainMainQueue();
    EXPECT_EQ(alarmTasks(), 1);
    EXPECT_EQ(stored().value("MinutesBefore").toInt(), 15);

    open();
    box("showAlarmsBeforeAppointmentsCheckbox")->setChecked(true);
    // Only digits can be typed; an empty field keeps the stored minutes.
    type(field("minutesBeforeField"), "2a0");
    EXPECT_EQ(field("minutesBeforeField")->text(), "20");
    // An emptied minutes field does not overwrite the stored 15, as the check after saving shows.
    field("minutesBeforeField")->clear();
    box("onlyUploadOnSaveCheckbox")->setChecked(true);
    box("askForCheckinCheckbox")->setChecked(true);
    box("syncCalendarCheckbox")->setChecked(true);
    box("syncAddressbookCheckbox")->setChecked(true);
    control<QComboBox>("calendarSyncRatePopupButton")->setCurrentIndex(3);
    control<QComboBox>("addressbookSyncRatePopupButton")->setCurrentIndex(5);
    click(button("okButton"));
    drainMainQueue();
    EXPECT_EQ(alarmTasks(), 0) << "switching the alarms cancels the waiting alarm tasks";

    const QVariantMap site = stored();
    EXPECT_EQ(site.value("MinutesBefore").toInt(), 15);
    EXPECT_TRUE(site.value("ShowAlarmsBefore").toBool());
    EXPECT_TRUE(site.value("UploadOnlyOnClose").toBool());
    EXPECT_TRUE(site.value("AskForCheckin").toBool());
    // The rate is stored as a pop-up index of type Int. Calendar index 3 is "every hour", which
    // arms a timer of 3600 seconds.
    EXPECT_EQ(site.value("SyncCalendarRate").typeId(), QMetaType::Int);
    EXPECT_EQ(site.value("SyncCalendarRate").toInt(), 3);
    EXPECT_EQ(site.value("SyncAddressbookRate").toInt(), 5);
    EXPECT_EQ(manager->pendingTimerInterval(siteName(), Kind::Calendar), 3600.0);
    // Contacts index 5 arms a timer of 1209600 seconds, which is fourteen days.
    EXPECT_EQ(manager->pendingTimerInterval(siteName(), Kind::Addressbook), 1209600.0);

    // Loaded again, the pop-ups show the stored indexes; the titles say what the intervals are.
    window.reset();
    open();
    EXPECT_EQ(control<QComboBox>("calendarSyncRatePopupButton")->currentIndex(), 3);
    EXPECT_EQ(control<QComboBox>("addressbookSyncRatePopupButton")->currentIndex(), 5);
    const QStringList contactsTitles = PreferencesLogic::addressbookRateTitles();
    // Contacts rate indexes 3 and 4 carry the same title, "every week".
    EXPECT_EQ(contactsTitles.value(3), contactsTitles.value(4));
    EXPECT_EQ(contactsTitles.value(3), "every week");
    EXPECT_EQ(PreferencesLogic::calendarRateTitles(),
              (QStringList{"every 5 minutes", "every 10 minutes", "every 30 minutes", "every hour", "every 2 hours",
                           "every 6 hours"}));

    // Clearing the selection removes it.
    field("contactsSelectionSearchField")->clear();
    click(button("okButton"));
    EXPECT_FALSE(stored().contains("SyncAddressbookVLSelectionDict"));
}

TEST_F(PreferencesWindowTest, SavingKeepsWhatOtherThreadsStoredMeanwhile)
{
    syncableSite();
    open();
    const QDateTime synced = clock.now().addSecs(-30);
    // Another thread writes a fresh ticket and sync time while the window is open. The join makes
    // sure the write has finished before the window saves.
    std::thread writer([this, synced] {
        store->updateSiteKeys(siteName(), {{"Ticket", "7T-fresh"}, {"CalendarLastSync", synced}});
    });
    writer.join();
    box("askForCheckinCheckbox")->setChecked(true);
    click(button("okButton"));
    // The window writes back only what it changed, so the other thread's ticket and sync time
    // survive next to the new AskForCheckin.
    EXPECT_EQ(stored().value("Ticket").toString(), "7T-fresh");
    EXPECT_EQ(stored().value("CalendarLastSync").toDateTime(), synced);
    EXPECT_TRUE(stored().value("AskForCheckin").toBool());
}

// ---- Synchronization ----

TEST_F(PreferencesWindowTest, ChangingTheSelectionRemovesTheOldCopyBeforeCopyingTheNew)
{
    syncableSite({{"SyncAddressbook", true}, {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}}}});
    manager->syncAddressbookNowForSite(stored());
    settle();
    ASSERT_EQ(groupMembers().size(), 2);

    QList<int> membersWhenStarted;
    // The observer records how many cards the group holds each time a contacts copy starts. A
    // recorded 0 shows the old selection's cards were gone before the new copy began.
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(TASynchronizationManager::kCopyContactsStartedNotification),
        [&](const Notification&) { membersWhenStarted << int(groupMembers().size()); });

    open();
    field("contactsSelectionSearchField")->setText("Partners");
    click(button("okButton"));
    settle();
    // Only one copy started. "Partners" is selection 6, and its only member is Eva.
    EXPECT_EQ(membersWhenStarted, QList<int>{0});
    EXPECT_EQ(stored().value("SyncAddressbookVLSelectionDict").toMap().value("SelectionId").toInt(), 6);
    ASSERT_EQ(groupMembers().size(), 1);
    EXPECT_EQ(groupMembers().first().givenName, "Eva");

    // The same selection again starts nothing.
    open();
    // Saving an unchanged selection starts no copy; the observer's list stays at one entry.
    click(button("okButton"));
    settle();
    EXPECT_EQ(membersWhenStarted, QList<int>{0});
    NotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(PreferencesWindowTest, SwitchingACopyOffClearsItsTimerAndWhatItCopied)
{
    offerOneAppointment();
    syncableSite({{"SyncCalendar", true}, {"SyncAddressbook", true},
                  {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}}}});
    manager->syncAddressbookNowForSite(stored());
    manager->syncCalendarNowForSite(stored());
    settle();
    ASSERT_EQ(groupMembers().size(), 2);
    ASSERT_EQ(events().size(), 1);

    open();
    // Unticking acts at once, without OK: the timer stops, the copied cards go, the key leaves the
    // record and the rate pop-up turns off.
    click(box("syncAddressbookCheckbox"));
    settle();
    EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Addressbook));
    EXPECT_TRUE(groupMembers().isEmpty());
    EXPECT_FALSE(stored().contains("SyncAddressbook"));
    EXPECT_FALSE(control<QComboBox>("addressbookSyncRatePopupButton")->isEnabled());

    click(box("syncCalendarCheckbox"));
    settle();
    EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Calendar));
    EXPECT_TRUE(events().isEmpty());

    // Ticking arms the timer at the chosen rate.
    store->updateSiteKeys(siteName(), {{"CalendarLastSync", clock.now()}});
    control<QComboBox>("calendarSyncRatePopupButton")->setCurrentIndex(2);
    click(box("syncCalendarCheckbox"));
    settle();
    EXPECT_EQ(manager->pendingTimerInterval(siteName(), Kind::Calendar), 1800.0);
    EXPECT_TRUE(control<QComboBox>("calendarSyncRatePopupButton")->isEnabled());
}

// Calendar and contacts are copied with the participants of the appointments. Unticking the calendar
// copy takes with its events the cards that only their participants used; the card of a member of the
// selection stays, and so do a card another site's copy uses and one the user took out of "Velmora",
// all of them byte for byte.
TEST_F(PreferencesWindowTest, SwitchingTheCalendarCopyOffTakesTheCardsOnlyItsParticipantsUsed)
{
    openSyncRange();
    // Builds one participant entry in the form the server sends with an appointment.
    const auto participant = [](qint64 id, const QString& first, const QString& last) {
        return QVariantMap{{"PersonId", id}, {"PersonFirstName", first}, {"PersonLastName", last},
                           {"PersonFullName", first + " " + last}};
    };
    const QDateTime start = clock.now().addDays(1);
    // Carl is a member of the selection; Pia, Olle and Rut attend only.
    setAppointments({{{"AppointmentId", qint64(1)}, {"TaskName", "Meeting"}, {"StartTime", start}, {"EndDate", start.addSecs(3600)},
                      {"Participants", QVariantList{participant(12, "Carl", "Dahl"), participant(31, "Pia", "Ek"),
                                                    participant(32, "Olle", "Lind"), participant(33, "Rut", "Sand")}}}});
    syncableSite({{"SyncCalendar", true}, {"SyncParticipants", true}, {"SyncAddressbook", true},
                  {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}}}});
    const QString other = "http://zz.example.test:80/";
    addOtherSite(other, "Zeta");
    manager->syncAddressbookNowForSite(stored());
    manager->syncCalendarNowForSite(stored());
    settle();
    ASSERT_EQ(events().size(), 1);
    QHash<QString, QString> cardOf;  // given name -> file
    for (const Contact& card : groupMembers())
        cardOf.insert(card.givenName, contactsFolder() + "/" + card.id + ".vcf");
    // Five cards: Anna and Carl from the "Customers" selection, and Pia, Olle and Rut, who only
    // attend.
    ASSERT_EQ(cardOf.size(), 5);
    // The other site's copy found Olle's card and uses it as well.
    manager->insertAddressBindingDictForSite(
        {{"PersonId", qint64(32)}, {"ABPersonID", QFileInfo(cardOf["Olle"]).completeBaseName()}, {"PersonBindingUsedInEvent", 2}},
        {{"Sitename", other}});
    // The user takes Rut's card out of "Velmora": it is the user's now.
    QByteArray rut = TestSupport::readFile(cardOf["Rut"]);
    ASSERT_TRUE(rut.contains("CATEGORIES:Velmora\r\n"));
    // Without the "Velmora" category line, Rut's card no longer counts as one of the
    // synchronization's copies.
    ASSERT_TRUE(TestSupport::writeFile(cardOf["Rut"], rut.replace("CATEGORIES:Velmora\r\n", "")));
    QHash<QString, QByteArray> staying;
    // The exact bytes of the four cards that must survive: two selection members, Olle (used by
    // another site) and Rut (the user's own now).
    for (const QString given : {"Anna", "Carl", "Olle", "Rut"}) {
        staying.insert(given, TestSupport::readFile(cardOf[given]));
        ASSERT_FALSE(staying[given].isEmpty()) << given.toStdString();
    }

    open();
    click(box("syncCalendarCheckbox"));
    click(button("okButton"));
    settle();
    EXPECT_TRUE(events().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cardOf["Pia"])) << "Pia attends only; her card goes with the meeting's event";
    for (auto it = staying.cbegin(); it != staying.cend(); ++it)
        EXPECT_EQ(TestSupport::readFile(cardOf[it.key()]), it.value()) << it.key().toStdString();
    QStringList bound;
    for (const QVariant& binding : personBindings())
        bound << binding.toMap().value("PersonId").toString();
    bound.sort();
    // This site keeps only the bindings of persons 11 and 12, the selection's members. The other
    // site keeps its one binding to Olle.
    EXPECT_EQ(bound.join(' ').toStdString(), "11 12") << "this site keeps only the selection's bindings";
    ASSERT_EQ(manager->syncedABPersonsForSite({{"Sitename", other}}).size(), 1);
    EXPECT_FALSE(stored().contains("SyncCalendar"));
}

TEST_F(PreferencesWindowTest, SitesThatCannotSynchronizeHaveTheControlsOff)
{
    const char* const controls[] = {"syncAddressbookCheckbox", "syncCalendarCheckbox", "contactsSelectionSearchField",
                                    "syncAddressbookNowButton", "clearSyncedAppointmentsButton",
                                    "syncAppointmentsNowButton", "previewSelectionButton", "syncParticipantsCheckbox",
                                    "calendarSyncRatePopupButton", "addressbookSyncRatePopupButton"};
    struct Case {
        const char* name;
        QVariantMap site;
    };
    // One site the server marked as lacking the operations, and one without automatic log-in. Both
    // stay unable to synchronize even though SyncCalendar is set.
    const Case cases[] = {{"not supported", {{"AutoLogin", true}, {"ZerAvozAPINotSupported", true}, {"SyncCalendar", true}}},
                          {"no automatic log-in", {{"AutoLogin", QVariant()}, {"SyncCalendar", true}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addSite({{"CompanyName", "Acme"}});
        store->updateSiteKeys(siteName(), c.site);
        open();
        for (const char* name : controls)
            EXPECT_FALSE(window->findChild<QWidget*>(name)->isEnabled()) << name;
        // Ending a copy would normally enable the copy-now buttons again. Here they must stay off.
        window->copyContactsEnded({{"SyncedPersonsCount", 0}});
        window->copyAppointmentsEnded({});
        EXPECT_FALSE(button("syncAddressbookNowButton")->isEnabled());
        EXPECT_FALSE(button("syncAppointmentsNowButton")->isEnabled());
        // The selection label does not use the active text colour, so it looks as disabled as its
        // controls.
        EXPECT_NE(control<QLabel>("selectionLabel")->palette().color(QPalette::WindowText),
                  window->palette().color(QPalette::Active, QPalette::WindowText));
        window.reset();
    }
}

// ---- The selection search ----

TEST_F(PreferencesWindowTest, SearchCompletesAfterTypingStopsAndReturnOpensThePreview)
{
    syncableSite();
    open();
    QLineEdit* search = field("contactsSelectionSearchField");
    QTest::keyClicks(search, "cu");
    // Typing only arms the completion timer. The model is filled later, once the timer has fired
    // and the server has answered.
    EXPECT_TRUE(window->autoCompleteTimer()->isActive());
    auto* model = qobject_cast<QStringListModel*>(window->completer()->model());
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return !model->stringList().isEmpty();
    }));
    // Names containing the text come from the server; only those starting with it are offered,
    // sorted with capitals first.
    EXPECT_EQ(model->stringList(), (QStringList{"Customers", "customer care"}));

    // Return previews instead of completing.
    search->setText("Partners");
    // Return stops the pending completion and opens the preview for "Partners", selection 6. It
    // also records the text as a recent search.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(window->autoCompleteTimer()->isActive());
    AddressesPreviewWindowController* preview = window->addressesPreviewWindowController();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->siteDict().value("Sitename").toString(), siteName());
    EXPECT_EQ(preview->currentSelectionDict()->value("SelectionId").toInt(), 6);
    EXPECT_EQ(window->logic().recentSearches(), QStringList{"Partners"});
    preview->close();
}

TEST_F(PreferencesWindowTest, RecentSearchesAreUniqueBoundedAndKeptPerSite)
{
    syncableSite();
    addOtherSite("http://zz.example.test:80/", "Zeta");
    open();
    PreferencesLogic& logic = window->logic();
    // Twenty-five adds of i % 22 give 22 distinct texts, "search 0" to "search 21". The list keeps
    // no duplicates and at most kMaximumRecentSearches entries.
    for (int i = 0; i < 25; ++i)
        logic.addRecentSearch(QStringLiteral("search %1").arg(i % 22));
    EXPECT_EQ(logic.recentSearches().size(), PreferencesLogic::kMaximumRecentSearches);
    QStringList recents = logic.recentSearches();
    EXPECT_EQ(recents.removeDuplicates(), 0);
    // The menu: header, recents, separator, Clear.
    QMenu* menu = window->searchMenu();
    EXPECT_EQ(menu->title(), "Search Menu");
    // A disabled header, the 20 recent searches, then a separator and "Clear": 23 actions in all.
    ASSERT_EQ(menu->actions().size(), 1 + 20 + 2);
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    EXPECT_EQ(menu->actions().last()->text(), "Clear");
    logic.addRecentSearch("Smith & Sons");
    menu = window->searchMenu();
    // The ampersand is doubled in the menu so it is not read as a shortcut mark. Triggering the
    // entry puts the text back as typed.
    EXPECT_EQ(menu->actions().at(1)->text(), "Smith && Sons") << "shown as typed, not as a shortcut";
    menu->actions().at(1)->trigger();
    EXPECT_EQ(field("contactsSelectionSearchField")->text(), "Smith & Sons");

    // The same site again keeps them; another site empties them.
    logic.setSelectedSite(logic.selectedSite());
    EXPECT_EQ(logic.recentSearches().size(), 20);
    EXPECT_EQ(logic.recentSearches().first(), "Smith & Sons");
    auto* popup = control<QComboBox>("sitesPopupButton");
    popup->setCurrentIndex(1);
    emit popup->activated(1);
    EXPECT_TRUE(logic.recentSearches().isEmpty());
    menu = window->searchMenu();
    // An empty list shows header, "No recent searches", separator and "Clear": 4 actions.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions().at(1)->text(), "No recent searches");
}

TEST_F(PreferencesWindowTest, OnlyTheServersAnswerMarksTheSiteAsLackingTheOperations)
{
    syncableSite();
    open();
    NotificationLog log({TASynchronizationManager::kAPINotSupportedNotification});
    // A SOAP fault with status 500 is the server's answer that the operation is missing. It stores
    // the mark, posts one notification and turns the contacts copy off.
    server.failNext(Fixtures::CrmFailure::SoapFault500, "GetSelections");
    EXPECT_TRUE(window->logic().keywordsForSearchString("cu").isEmpty());
    drainMainQueue();
    EXPECT_TRUE(stored().value("ZerAvozAPINotSupported").toBool());
    EXPECT_EQ(log.entries().size(), 1);
    EXPECT_FALSE(box("syncAddressbookCheckbox")->isEnabled());

    // A call that gets no answer says nothing about what the server offers: it takes the mark away
    // like any other error and sets none.
    server.failNextByClosing("GetSelections");
    EXPECT_TRUE(window->logic().keywordsForSearchString("cu").isEmpty());
    server.clearFailures();
    EXPECT_FALSE(stored().contains("ZerAvozAPINotSupported"));
    server.failNextByClosing("GetSelections");
    EXPECT_TRUE(window->logic().keywordsForSearchString("cu").isEmpty());
    server.clearFailures();
    drainMainQueue();
    EXPECT_FALSE(stored().contains("ZerAvozAPINotSupported"));
    EXPECT_EQ(log.entries().size(), 1);
    // Once the failures are cleared, a search for "Partners" returns that name.
    EXPECT_EQ(window->logic().keywordsForSearchString("Partners"), QStringList{"Partners"});
}

// ---- Copy now ----

TEST_F(PreferencesWindowTest, CopyNowNeedsTheNetworkAndReportsItsCount)
{
    openSyncRange();
    syncableSite();
    open();
    // With the network reported unreachable, each of the three actions shows the same no-internet
    // alert and sends no request to the server.
    Reachability::setStatusOverride(Reachability::NotReachable);
    server.clearCalls();
    click(button("syncAppointmentsNowButton"));
    field("contactsSelectionSearchField")->setText("Customers");
    click(button("syncAddressbookNowButton"));
    click(button("previewSelectionButton"));
    settle();
    EXPECT_EQ(alerts->alerts(), QStringList(3, qtTrId("NO_INTERNET_ACCESS_ERROR")));
    EXPECT_TRUE(server.calls().isEmpty());
    Reachability::setStatusOverride(Reachability::Reachable);

    click(button("syncAddressbookNowButton"));
    settle();
    // The completion alert reports the copied count, 2 for "Customers". The button is enabled
    // again and its indicator hidden.
    EXPECT_EQ(alerts->alerts().last(), PreferencesLogic::countMessage("IMPORT_CONTACTS_COMPLETE_MSG", 2));
    EXPECT_EQ(groupMembers().size(), 2);
    EXPECT_TRUE(button("syncAddressbookNowButton")->isEnabled());
    EXPECT_TRUE(control<QProgressBar>("importContactsProgressIndicator")->isHidden());

    // A completion without a count shows nothing, but still uses up the request.
    click(button("syncAppointmentsNowButton"));
    EXPECT_TRUE(window->logic().showMessageForImportedAppointments());
    const int shown = int(alerts->alerts().size());
    // Calling copyEnded by hand uses up the one-message flag. The real completion that arrives
    // later then shows no alert.
    window->logic().copyEnded(PreferencesLogic::SyncKind::Calendar, {});
    EXPECT_FALSE(window->logic().showMessageForImportedAppointments());
    settle();
    EXPECT_EQ(alerts->alerts().size(), shown) << "the real completion came after the flag was used up";

    // An unknown selection name.
    field("contactsSelectionSearchField")->setText("Nobody");
    click(button("syncAddressbookNowButton"));
    // A name that matches no selection gives an error alert.
    EXPECT_EQ(alerts->alerts().last(), qtTrId("NO_ADDRESS_SELECTION_NAME_ERROR"));
}

TEST_F(PreferencesWindowTest, OpenDocumentsListsTheTasks)
{
    syncableSite();
    open();
    click(button("previewDocumentsButton"));
    OpenDocumentsWindowController* documents = window->openDocumentsWindowController();
    ASSERT_TRUE(documents);
    EXPECT_TRUE(documents->window()->isVisible());
    // Cancel closes the documents window along with the preferences.
    click(button("cancelButton"));
    EXPECT_FALSE(documents->window()->isVisible());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(PreferencesWindowTest, ClearingTheCopiedAppointmentsEmptiesTheCalendarAndStopsItsTimer)
{
    offerOneAppointment();
    syncableSite({{"SyncCalendar", true}, {"CalendarLastSync", clock.now()}});
    manager->syncCalendarNowForSite(stored());
    manager->setCalendarSynchronizationForSite(stored());
    settle();
    ASSERT_EQ(events().size(), 1);
    ASSERT_TRUE(manager->pendingTimerInterval(siteName(), Kind::Calendar));

    open();
    // Clearing removes the copied events and stops the calendar timer.
    click(button("clearSyncedAppointmentsButton"));
    settle();
    EXPECT_TRUE(events().isEmpty());
    EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Calendar));
}

TEST_F(PreferencesWindowTest, DiagnosticButtonsShowOnlyWhenTheyApply)
{
    syncableSite();
    open();
    EXPECT_FALSE(button("zeroErrorContersButton")->isVisible());
    EXPECT_FALSE(button("resetLoginDelayButton")->isVisible());
    window.reset();

    // Debug mode (a file "debug" in the application-support folder) and a log-in prompt put off.
    QFile debug(TATaskManager::sharedTaskManager().applicationSupportPath() + "/debug");
    ASSERT_TRUE(debug.open(QIODevice::WriteOnly));
    debug.close();
    center->setCanceledLoginCounter(2.0);
    center->incrementCheckHelloErrorCounterForSite(siteName());
    ASSERT_GT(center->checkHelloErrorCounterForSite(siteName())->countLastSecs(60), 0);
    open();
    EXPECT_TRUE(button("zeroErrorContersButton")->isVisible());
    EXPECT_TRUE(button("resetLoginDelayButton")->isVisible());
    click(button("zeroErrorContersButton"));
    EXPECT_EQ(center->checkHelloErrorCounterForSite(siteName())->countLastSecs(60), 0);
    click(button("resetLoginDelayButton"));
    // After the reset the delay is 0, so its button hides itself.
    EXPECT_EQ(center->CanceledLoginCounter(), 0.0);
    EXPECT_FALSE(button("resetLoginDelayButton")->isVisible());
    debug.remove();
}

// ---- Deleting a site ----

TEST_F(PreferencesWindowTest, DeletingASiteRemovesItsRecordPasswordAndTimers)
{
    // The same deletion runs once by the delete button and once by the Delete key on the focused
    // table. Each run starts with its own site, password and timers.
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Delete key" : "delete button");
        syncableSite({{"SyncCalendar", true}, {"PollingInterval", 5}, {"CalendarLastSync", clock.now()}});
        addOtherSite("http://zz.example.test:80/", "Zeta");
        ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "s3cret", siteName(), true));
        TATaskManager::sharedTaskManager().registerCheckAlarmTimerForSite(stored());
        manager->setCalendarSynchronizationForSite(stored());
        drainMainQueue();
        ASSERT_GT(TATaskManager::sharedTaskManager().checkAlarmTimerIntervalForSitename(siteName()), 0);
        ASSERT_TRUE(manager->pendingTimerInterval(siteName(), Kind::Calendar));

        open();
        auto* table = control<QTableView>("sitesTableView");
        ASSERT_EQ(table->selectionModel()->selectedRows().value(0).row(), 0);
        if (byKey) {
            table->setFocus();
            QTest::keyClick(table, Qt::Key_Delete);
        } else {
            click(button("siteDeleteButton"));
        }
        drainMainQueue();
        EXPECT_TRUE(store->siteWithName(siteName()).isEmpty());
        // The site's record, keyring password, alarm check timer and both synchronization timers
        // all go with it.
        EXPECT_TRUE(password("anna").isNull());
        EXPECT_EQ(TATaskManager::sharedTaskManager().checkAlarmTimerIntervalForSitename(siteName()), 0);
        EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Calendar));
        EXPECT_FALSE(manager->pendingTimerInterval(siteName(), Kind::Addressbook));
        // The other site is shown now, alone.
        EXPECT_EQ(control<QLabel>("organizationField")->text(), "Zeta");
        EXPECT_FALSE(button("siteDeleteButton")->isEnabled());
        window.reset();
        // The other site is removed too, so the second pass starts again from the same two sites.
        store->removeSite({{"Sitename", "http://zz.example.test:80/"}});
    }
}

// Answers each question with `answer` and keeps what was asked.
class AnsweringAlertPresenter : public RecordingAlertPresenter {
public:
    // Answers each question at once, inside ask(), with nextAnswer. The default -1 is the index a
    // question closed without a choice reports.
    void ask(const QString& text, const QStringList& buttons, std::function<void(int)> answer) override
    {
        questions.append(text);
        buttonsShown = buttons;
        // A question asked without a callback is only recorded.
        if (answer)
            answer(nextAnswer);
    }
    QStringList questions;
    QStringList buttonsShown;
    int nextAnswer = -1;
};

TEST_F(PreferencesWindowTest, DeletingASiteWithAnOpenDocumentAsksFirstNamingIt)
{
    syncableSite();
    addOtherSite("http://zz.example.test:80/", "Zeta");
    // A document of the site holding an edit the server has not got, as a start finds it.
    TATaskManager& tasks = TATaskManager::sharedTaskManager();
    // A random upper-case task id names the task folder that holds the document copy and
    // task.plist.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString copy = tasks.applicationSupportPath() + "/" + id + "/Offer.docx";
    ASSERT_TRUE(TestSupport::writeFile(copy, "version 2"));
    ASSERT_TRUE(PropertyList::write(tasks.applicationSupportPath() + "/" + id + "/task.plist",
        QVariantMap{{"TaskId", id}, {"State", qint64(3)}, {"Type", qint64(1)}, {"Filename", "Offer.docx"},
                    {"CreatedDate", QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)},
                    {"LastUploadedMTime", qint64(1000000000)}, {"TaskURL", server.serviceUrl() + "?Module=VlDwa&DocumentId=42"},
                    {"Attributes", QVariantMap{{"Module", "VlDwa"}, {"DocumentId", "42"}}}}));
    // The task is read back from disk the way a start finds it, which makes it a document of this
    // site.
    tasks.reinstateSerializedTasks();
    ASSERT_EQ(tasks.documentsOfSite(siteName()).size(), 1);
    auto asking = std::make_shared<AnsweringAlertPresenter>();

    open();
    // Only when a screenshot folder is named does the real message box show, so the question and
    // the alert can be saved as images; the site must survive the closed question.
    if (const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR"); !folder.isEmpty()) {
        // The question as the user sees it, over the window.
        AlertPresenter::setInstance(std::make_shared<MessageBoxAlertPresenter>());
        click(button("siteDeleteButton"));
        drainMainQueue();
        QMessageBox* box = nullptr;
        for (QWidget* shown : QApplication::topLevelWidgets())
            box = box ? box : qobject_cast<QMessageBox*>(shown);
        ASSERT_TRUE(box);
        box->grab().save(folder + "/preferences-delete-site-question.png");
        box->close();
        drainMainQueue();
        // And what a deletion says of a copy left under its editor.
        AlertPresenter::instance().showAlert(qtTrId("DOCUMENT_SITE_GONE_WHILE_OPEN").arg("Offer.docx", siteName(), copy));
        drainMainQueue();
        for (QWidget* shown : QApplication::topLevelWidgets()) {
            if (auto* alert = qobject_cast<QMessageBox*>(shown); alert && alert->isVisible()) {
                alert->grab().save(folder + "/document-site-gone-while-open.png");
                alert->close();
            }
        }
        drainMainQueue();
        ASSERT_FALSE(store->siteWithName(siteName()).isEmpty());
    }
    AlertPresenter::setInstance(asking);
    // Cancel, then closing the question, keep everything; "Delete Site" goes ahead.
    for (const int answer : {1, -1, 0}) {
        SCOPED_TRACE(answer);
        asking->nextAnswer = answer;
        click(button("siteDeleteButton"));
        drainMainQueue();
        ASSERT_FALSE(asking->questions.isEmpty());
        EXPECT_TRUE(asking->questions.last().contains("Offer.docx")) << asking->questions.last().toStdString();
        EXPECT_TRUE(asking->questions.last().contains(siteName())) << asking->questions.last().toStdString();
        EXPECT_EQ(asking->buttonsShown, (QStringList{qtTrId("PREFERENCES_DELETE_SITE"), "Cancel"}));
        EXPECT_EQ(store->siteWithName(siteName()).isEmpty(), answer == 0);
        // In every case, deleting or not, the local copy with the edit stays untouched on disk.
        EXPECT_EQ(TestSupport::readFile(copy), "version 2");
    }
    EXPECT_EQ(asking->questions.size(), 3);
    // The edit stays, and the user is told where as soon as the document has let go of its site (off
    // the window's thread).
    ASSERT_TRUE(TestSupport::waitUntil([&] { return tasks.documentsOfSite(siteName()).isEmpty(); }, 20000));
    drainMainQueue();
    EXPECT_EQ(asking->alerts(), QStringList{qtTrId("DOCUMENT_UPLOAD_SITE_GONE").arg("Offer.docx", siteName(), copy)});
    EXPECT_EQ(control<QLabel>("organizationField")->text(), "Zeta");
}

TEST_F(PreferencesWindowTest, DeletingTheLastSiteLeavesNothingOfItOnScreen)
{
    syncableSite({{"AskForCheckin", true}, {"MinutesBefore", 15}});
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "s3cret", siteName(), true));
    open();
    ASSERT_EQ(field("usernameField")->text(), "anna");
    ASSERT_EQ(field("passwordField")->text(), "s3cret");
    auto* table = control<QTableView>("sitesTableView");
    table->setFocus();
    // Deleting the last site clears every field and box the deleted site filled, the password
    // included, and disables the user name field.
    QTest::keyClick(table, Qt::Key_Delete);
    drainMainQueue();
    ASSERT_TRUE(store->siteList().isEmpty());
    EXPECT_TRUE(field("usernameField")->text().isEmpty());
    EXPECT_TRUE(field("passwordField")->text().isEmpty()) << "no password dots of the deleted site";
    EXPECT_FALSE(box("askForCheckinCheckbox")->isChecked());
    EXPECT_FALSE(box("rememberPasswordCheckbox")->isChecked());
    EXPECT_FALSE(field("usernameField")->isEnabled());
    EXPECT_EQ(control<QLabel>("organizationField")->text(), qtTrId("NO_SITES_DEFINED_MESSAGE_TEXT"));
    const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        window->grab().save(folder + "/preferences-without-sites.png");
}

TEST_F(PreferencesWindowTest, DeletingASiteRemovesItsCopiesAndLeavesTheUsersOwnFiles)
{
    // A user's own event and card sit in the synchronized folders. The card even carries the
    // "Velmora" category, yet it belongs to no site.
    const QByteArray userEvent = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//khal//EN\r\nBEGIN:VEVENT\r\nUID:dentist\r\n"
                                 "DTSTART:20260303T100000Z\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const QByteArray userCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:mine\r\nN:Berg;Anna;;;\r\nFN:Anna Berg\r\n"
                                "CATEGORIES:Velmora\r\nEND:VCARD\r\n";
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Delete key" : "delete button");
        offerOneAppointment();
        syncableSite({{"SyncCalendar", true}, {"SyncAddressbook", true},
                      {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 6}, {"SelectionName", "Partners"}}}});
        addOtherSite("http://zz.example.test:80/", "Zeta");  // a site stays: deleting is possible
        ASSERT_TRUE(TestSupport::writeFile(calendarFolder() + "/dentist.ics", userEvent));
        ASSERT_TRUE(TestSupport::writeFile(contactsFolder() + "/mine.vcf", userCard));
        manager->syncCalendarNowForSite(stored());
        manager->syncAddressbookNowForSite(stored());
        settle();
        // Two events (the dentist and the copied appointment) and two cards (the user's and Eva's
        // from "Partners"), with both timers recorded for the site.
        ASSERT_EQ(events().size(), 2);
        ASSERT_EQ(groupMembers().size(), 2);
        ASSERT_TRUE(timersFile().contains("calsync_" + siteName()));
        ASSERT_TRUE(timersFile().contains("adrsync_" + siteName()));

        open();
        auto* table = control<QTableView>("sitesTableView");
        if (byKey) {
            table->setFocus();
            QTest::keyClick(table, Qt::Key_Delete);
        } else {
            click(button("siteDeleteButton"));
        }
        settle();
        // After deletion only the user's own files remain, byte for byte, and both timers are gone
        // from the timers file.
        ASSERT_EQ(events().size(), 1);
        EXPECT_EQ(events().first().summary, "Dentist");
        EXPECT_EQ(TestSupport::readFile(calendarFolder() + "/dentist.ics"), userEvent);
        ASSERT_EQ(groupMembers().size(), 1);
        EXPECT_EQ(TestSupport::readFile(contactsFolder() + "/mine.vcf"), userCard);
        EXPECT_FALSE(timersFile().contains("calsync_" + siteName()));
        EXPECT_FALSE(timersFile().contains("adrsync_" + siteName()));
        window.reset();
        store->removeSite({{"Sitename", "http://zz.example.test:80/"}});
    }
}

} // namespace

namespace {

// Run with the session bus pointing nowhere (its own CTest entry): the keyring cannot be reached.
class PreferencesKeyringUnavailableTest : public PreferencesWindowTest {
protected:
    void SetUp() override
    {
        // Runs only where the session bus address carries the marker, so no Secret Service can
        // answer. Anywhere else the test is skipped.
        if (!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains("velmora-no-bus"))
            GTEST_SKIP() << "needs a session bus without a Secret Service";
        // gtest still calls TearDown after a skip in SetUp. The flag stops it from tearing down a
        // fixture that was never set up.
        m_setUp = true;
        PreferencesWindowTest::SetUp();
    }
    void TearDown() override
    {
        if (m_setUp)
            PreferencesWindowTest::TearDown();
    }

private:
    // Set only once the base SetUp is about to run.
    bool m_setUp = false;
};

TEST_F(PreferencesKeyringUnavailableTest, AFailedPasswordChangeIsShown)
{
    syncableSite();
    open();
    field("passwordField")->setText("s3cret");
    click(button("okButton"));
    // With the keyring unreachable, saving a password shows exactly one alert.
    ASSERT_EQ(alerts->alerts().size(), 1);
    const QString stored = qtTrId("PREFERENCES_PASSWORD_NOT_STORED");
    // The translated text up to its %1 placeholder must open the alert.
    EXPECT_TRUE(alerts->alerts().first().startsWith(stored.left(stored.indexOf("%1")))) << alerts->alerts().first().toStdString();
    // The alert is longer than the template without its two placeholder characters, so a reason
    // was put in place of %1.
    EXPECT_GT(alerts->alerts().first().size(), stored.size() - 2) << "the reason is in the text";

}

} // namespace
