/*
 * Checks the address-preview window and the upload toaster against the loopback CRM that SyncTest
 * provides. A plain table test fixes how AddressPreviewModel picks one cell text from a person
 * record and builds the window title. The fixture tests drive a real window through setSiteDict
 * and setCurrentSelectionDict, and wait for the fetch by polling its progress bar. They then start
 * imports with syncNowAction and read the alerts, group members and bindings. Other tests show
 * that an import keeps the main event loop turning, and that copy notifications posted elsewhere
 * move the window's spinner.
 */
#include "SyncTestSupport.h"

#include "AddressPreviewModel.h"
#include "AddressesPreviewWindowController.h"
#include "UploadAddressesToasterPanelController.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <libxml/parser.h>

#include <atomic>
#include <thread>

namespace {

// Saves a picture of the widget when VELMORA_SCREENSHOTS names a folder (for looking, not testing).
void screenshot(QWidget& widget, const QString& name)
{
    // An unset or empty variable turns screenshots off, so ordinary runs write nothing.
    const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    // mkpath also creates missing parent folders; the results of mkpath and save are not checked,
    // so a failed screenshot never fails a test.
    QDir().mkpath(folder);
    widget.grab().save(folder + "/" + name + ".png");
}

TEST(AddressPreviewModelTest, Cells)
{
    // both holds private and contact phones and two e-mails, so the cases can show which phone
    // list wins and that only the first entry of a list is shown.
    const QVariantMap both{{"PhonePrivate", QStringList{"1", "2"}}, {"PhoneContact", QStringList{"3"}},
                           {"EMail", QStringList{"a@x.test", "b@x.test"}}, {"PersonFirstName", "Ann"}};
    // An empty PhonePrivate list counts as absent, so the contact phone "3" is shown.
    const QVariantMap contactOnly{{"PhoneContact", QStringList{"3"}}, {"PhonePrivate", QStringList{}}};
    struct Case {
        const char* name;
        QVariantMap person;
        const char* column;
        const char* value;
    };
    // For the PhoneContact column, the first PhonePrivate entry beats PhoneContact ("1", not "3").
    // An absent key or an empty person gives an empty string rather than an error.
    const Case cases[] = {{"private first", both, "PhoneContact", "1"},
                          {"contact when no private", contactOnly, "PhoneContact", "3"},
                          {"neither", {}, "PhoneContact", ""},
                          {"first e-mail", both, "EMail", "a@x.test"},
                          {"no e-mail", {}, "EMail", ""},
                          {"plain key", both, "PersonFirstName", "Ann"},
                          {"missing key", both, "ContactFullName", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(AddressPreviewModel::cellValue(c.person, c.column), QString(c.value)) << c.name;
    EXPECT_EQ(AddressPreviewModel::windowTitle({{"SelectionName", "Customers"}}), "Preview selection - Customers");
    // The title comes only from SelectionName; an id alone gives an empty title.
    EXPECT_EQ(AddressPreviewModel::windowTitle({{"SelectionId", 5}}), "");
}

class PreviewWindowTest : public SyncTest {
protected:
    // Person 11 has only a contact phone and person 12 only a private phone plus a company name,
    // so the phone column and the name columns draw on different keys in each row.
    void SetUp() override
    {
        SyncTest::SetUp();
        server.withModel([](Fixtures::CrmModel& model) {
            model.persons.insert(11, {{"PersonId", qint64(11)}, {"PersonFirstName", "Anna"}, {"PersonLastName", "Berg"},
                                      {"EMail", QStringList{"anna@example.test"}}, {"PhoneContact", QStringList{"+49 30 1"}}});
            model.persons.insert(12, {{"PersonId", qint64(12)}, {"PersonFirstName", "Carl"}, {"PersonLastName", "Dahl"},
                                      {"ContactFullName", "Dahl & Sons"}, {"PhonePrivate", QStringList{"+49 30 2"}}});
            model.selections = {{5, "Customers", {11, 12}}};
        });
        // The site is added before start so that stored() returns a full site record to hand to
        // the window.
        addSite();
        start();
    }

    // Lets the fetch on the window's queue end and its answer arrive.
    void waitForRows(AddressesPreviewWindowController& window)
    {
        // The window hides updatingProgressIndicator once its fetch has been answered;
        // processEvents runs queued main-thread work on each poll so that the hiding can happen.
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            QCoreApplication::processEvents();
            return window.findChild<QProgressBar*>("updatingProgressIndicator")->isHidden();
        }));
        // Anything still queued for the main thread after the bar hid is run, so the table is read
        // in its final state.
        drainMainQueue();
    }
};

TEST_F(PreviewWindowTest, LoadsTheSelectionAndCopiesIt)
{
    AddressesPreviewWindowController window;
    // The five columns exist from construction, before any data.
    EXPECT_EQ(window.findChild<QTableWidget*>("addressSelectionTableView")->columnCount(), 5);
    window.setCurrentSelectionDict(QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}});
    // Without a site the selection is only recorded: there is no person array, no title change and
    // no fetch.
    EXPECT_FALSE(window.personsArray()) << "without a site only the record is stored";
    EXPECT_NE(window.windowTitle(), "Preview selection - Customers");

    window.setSiteDict(stored());
    // The selection is handed over again after the site, so the load runs with both set.
    window.setCurrentSelectionDict(QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}});
    EXPECT_EQ(window.windowTitle(), "Preview selection - Customers");
    // Import stays disabled while the rows are loading.
    EXPECT_FALSE(window.findChild<QPushButton*>("importNowButton")->isEnabled());
    waitForRows(window);
    auto* table = window.findChild<QTableWidget*>("addressSelectionTableView");
    ASSERT_EQ(table->rowCount(), 2);
    // Column 4 shows the phone picked by cellValue: the contact phone for person 11 and the
    // private phone for person 12.
    EXPECT_EQ(table->item(0, 4)->text(), "+49 30 1");
    EXPECT_EQ(table->item(1, 4)->text(), "+49 30 2");
    // Column 2 shows person 12's ContactFullName.
    EXPECT_EQ(table->item(1, 2)->text(), "Dahl & Sons");
    EXPECT_TRUE(window.findChild<QPushButton*>("importNowButton")->isEnabled());
    window.show();
    screenshot(window, "address-preview");

    // settle runs the import and main queues dry, so the alert and the stored contacts can be read
    // straight after.
    window.syncNowAction();
    settle();
    // The alert key is followed by the number of persons imported, here 2.
    EXPECT_EQ(alerts->alerts(), QStringList({"IMPORT_CONTACTS_COMPLETE_MSG 2"}));
    // Each imported person becomes one group member and one binding.
    EXPECT_EQ(groupMembers().size(), 2);
    EXPECT_EQ(personBindings().size(), 2);
    EXPECT_TRUE(window.findChild<QPushButton*>("importNowButton")->isEnabled());

    // A selection without a name keeps the title and still loads.
    window.setCurrentSelectionDict(QVariantMap{{"SelectionId", 6}});
    // A record without SelectionName gives an empty title, and the window keeps the title it had.
    EXPECT_EQ(window.windowTitle(), "Preview selection - Customers");
    waitForRows(window);
    // Selection 6 is not in the fixture model, so the fetch returns nothing and the table is
    // emptied.
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(PreviewWindowTest, OfflineImportOnlyShowsTheAlert)
{
    AddressesPreviewWindowController window;
    window.setSiteDict(stored());
    window.setCurrentSelectionDict(QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}});
    waitForRows(window);
    // With reachability forced to NotReachable, the import stops at the alert and writes no
    // contacts.
    Reachability::setStatusOverride(Reachability::NotReachable);
    window.syncNowAction();
    settle();
    EXPECT_EQ(alerts->alerts(), QStringList({"NO_INTERNET_ACCESS_ERROR"}));
    EXPECT_TRUE(groupMembers().isEmpty());
}

TEST_F(PreviewWindowTest, TheImportNeverWaitsOnTheMainThread)
{
    AddressesPreviewWindowController window;
    window.setSiteDict(stored());
    window.setCurrentSelectionDict(QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}});
    waitForRows(window);

    // A long run holds the sync queue until the main thread lets it go.
    std::atomic<bool> release{false};
    std::atomic<bool> gaveUp{false};
    // The item holds calendarAndAddressbookQueue for at most 2000 × 5 ms = 10 s, polling release;
    // gaveUp records whether it ran out of time first.
    manager->calendarAndAddressbookQueue().async([&] {
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gaveUp = !release;
    });
    int ticks = 0;
    // A 1 ms timer counts event-loop turns. It can only tick if syncNowAction returned and nothing
    // on the main thread waits on the busy queue.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    window.syncNowAction();
    // A QProgressBar with maximum 0 is indeterminate, so the spinner runs while the import is
    // queued.
    EXPECT_TRUE(window.findChild<QProgressBar*>("importProgressIndicator")->maximum() == 0) << "spinning";
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return ticks >= 3;
    }));
    // Releasing lets the queued import run; gaveUp stays false because release came before the 10
    // s limit.
    release = true;
    settle();
    EXPECT_FALSE(gaveUp);
    EXPECT_EQ(alerts->alerts(), QStringList({"IMPORT_CONTACTS_COMPLETE_MSG 2"}));
}

TEST_F(PreviewWindowTest, SyncsElsewhereMoveTheSpinner)
{
    AddressesPreviewWindowController window;
    auto* spinner = window.findChild<QProgressBar*>("importProgressIndicator");
    // A contacts-started notification for the stored site sets the spinner going and disables
    // import, even though the window has no site or selection.
    NotificationCenter::defaultCenter().post(TASynchronizationManager::kCopyContactsStartedNotification, stored(), {});
    drainMainQueue();
    EXPECT_EQ(spinner->maximum(), 0);
    EXPECT_FALSE(window.findChild<QPushButton*>("importNowButton")->isEnabled());
    // The appointments completion, posted with no object, stops the spinner (maximum 1) and
    // enables import again.
    NotificationCenter::defaultCenter().post(TASynchronizationManager::kCopyAppointmentsCompletedNotification, {}, {});
    drainMainQueue();
    EXPECT_EQ(spinner->maximum(), 1);
    EXPECT_TRUE(window.findChild<QPushButton*>("importNowButton")->isEnabled());
}

TEST(UploadToasterTest, ShowsSpinsAndHides)
{
    UploadAddressesToasterPanelController toaster;
    auto task = std::make_shared<TATask>();
    toaster.setTask(task);
    TATaskPtr hidden;
    // hidePanel passes the task given to setTask to this handler.
    toaster.setHiddenHandler([&](const TATaskPtr& t) { hidden = t; });
    EXPECT_TRUE(toaster.findChild<QLabel*>("taskDescriptionLabel"));
    toaster.showPanel();
    EXPECT_TRUE(toaster.isVisible());
    // The spinner is indeterminate while the panel is shown.
    EXPECT_EQ(toaster.findChild<QProgressBar*>("taskProgressIndicator")->maximum(), 0);
    // The text is set only for the screenshot.
    toaster.taskDescriptionLabel()->setText("Uploading the address book to crm.example.test");
    screenshot(toaster, "upload-toaster");
    toaster.hidePanel();
    EXPECT_FALSE(toaster.isVisible());
    EXPECT_EQ(hidden, task);
}

} // namespace

int main(int argc, char** argv)
{
    // InitGoogleTest removes the flags it recognises from argv before QApplication reads the rest.
    testing::InitGoogleTest(&argc, argv);
    // Widgets can only be built once the QApplication exists, so it is created before any test
    // runs.
    QApplication app(argc, argv);
    // libxml2's global parser state is set up once, before all tests, and freed after the last
    // one.
    xmlInitParser();
    const int result = RUN_ALL_TESTS();
    xmlCleanupParser();
    return result;
}
