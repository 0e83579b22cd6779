// The tasks window, offscreen: columns, buttons and the Delete key.
#include "TaskTestSupport.h"

#include "TasksUIViewModel.h"
#include "TasksUIWindowController.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The three widths always add up to the width passed in, so the columns fill the row with nothing
// left over: 390+156+234 makes 780, and 341+136+206 makes 683 even though 683 does not split
// evenly; a negative width yields three zeros rather than negative columns.
TEST(TasksWindowColumns, SplitTheWholeWidth)
{
    EXPECT_EQ(TasksUIWindowController::columnWidths(780), (std::array<int, 3>{390, 156, 234}));
    EXPECT_EQ(TasksUIWindowController::columnWidths(683), (std::array<int, 3>{341, 136, 206}));
    EXPECT_EQ(TasksUIWindowController::columnWidths(-5), (std::array<int, 3>{0, 0, 0}));
}

// Fixture with one shown window over two registered tasks, the document in row 0 and the alarm in
// row 1; the row numbers the tests use follow the order in which SetUp registers the tasks.
class TasksWindow : public TaskEngineTest {
protected:
    void SetUp() override
    {
        TaskEngineTest::SetUp();
        doc = std::make_shared<CountingTask>();
        doc->setType(1);
        doc->name = "a.docx";
        doc->setTaskURL(QUrl("https://crm.example/doc"));
        // The company name carries markup so the tests can check that the cell shows it as written
        // rather than rendered.
        doc->setAttributes({{"CompanyName", "<b>Acme</b>"}});
        // The alarm falls due an hour after the fixture clock's current time, and it has a site
        // name that the document row lacks.
        alarm = TAAlarmTask::withAlarmDictionary(
            QVariantMap{{"AlarmTime", m_clock.now().addSecs(3600)}, {"AppointmentText", "Budget"}});
        alarm->setTaskURL(QUrl("https://crm.example/alarm"));
        alarm->setAttributes({{"Sitename", "crm.example"}, {"CompanyName", "Acme"}});
        m_manager->registerTask(doc);
        m_manager->registerTask(alarm);
        // settle() runs after both registrations and before the controller is built, so the window
        // is first shown with both tasks registered.
        settle();
        controller = std::make_unique<TasksUIWindowController>();
        controller->showWindow();
    }
    void TearDown() override
    {
        // The controller and its window are released before the base fixture's TearDown runs, the
        // reverse of the order in which SetUp built them.
        controller.reset();
        TaskEngineTest::TearDown();
    }

    // Selects whole rows through the selection model after clearing any earlier selection; an
    // empty list leaves nothing selected.
    void selectRows(const QList<int>& rows)
    {
        controller->table()->clearSelection();
        for (int row : rows)
            controller->table()->selectionModel()->select(controller->table()->model()->index(row, 0),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    std::shared_ptr<CountingTask> doc;
    std::shared_ptr<TAAlarmTask> alarm;
    std::unique_ptr<TasksUIWindowController> controller;
};

TEST_F(TasksWindow, ShowsTheRowsInAWindowOfAtLeast700By400)
{
    EXPECT_EQ(controller->window()->windowTitle(), "Tasks");
    EXPECT_GE(controller->window()->width(), 700);
    EXPECT_GE(controller->window()->height(), 400);
    QTableWidget* table = controller->table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Description");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Company");
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "Site");
    // Row 0 is the document, whose company name keeps its tags as literal text.
    EXPECT_EQ(table->item(0, 1)->text(), "<b>Acme</b>");
    EXPECT_EQ(table->item(1, 2)->text(), alarm->sitename());
    // The columns reach the right edge of the rows: no empty band beside Site.
    const auto widths = TasksUIWindowController::columnWidths(table->viewport()->width());
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(table->columnWidth(column), widths[column]) << column;
    // The header's total length equals the viewport width, so the last column ends exactly at the
    // right edge of the visible rows.
    EXPECT_EQ(table->horizontalHeader()->length(), table->viewport()->width());
    EXPECT_EQ(table->item(1, 2)->toolTip(), alarm->sitename()) << "a cut-off address can be read whole";
}

// One selection, with the enabled state expected for the Open, Delete and Done buttons; name
// becomes the suffix of the generated test name.
struct ButtonCase {
    const char* name;
    QList<int> rows;
    bool open;
    bool remove;
    bool done;
};

class TasksWindowButtons : public TasksWindow, public ::testing::WithParamInterface<ButtonCase> {};

// Close stays enabled whatever is selected, while the other three follow the table: a document row
// enables all three, an alarm row only Delete, and a mixed selection all three.
TEST_P(TasksWindowButtons, FollowTheSelection)
{
    selectRows(GetParam().rows);
    EXPECT_EQ(controller->openButton()->isEnabled(), GetParam().open);
    EXPECT_EQ(controller->deleteButton()->isEnabled(), GetParam().remove);
    EXPECT_EQ(controller->doneButton()->isEnabled(), GetParam().done);
    EXPECT_TRUE(controller->closeButton()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Selections, TasksWindowButtons,
                         ::testing::Values(ButtonCase{"Nothing", {}, false, false, false},
                                           ButtonCase{"Document", {0}, true, true, true},
                                           ButtonCase{"Alarm", {1}, false, true, false},
                                           ButtonCase{"Both", {0, 1}, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Delete pressed on the table with both rows selected cancels the document once, as counted by
// CountingTask, and unregisters the alarm.
TEST_F(TasksWindow, TheDeleteKeyCancelsTheSelectedTasksAndTheSelectionFollowsTheRows)
{
    selectRows({0, 1});
    QTest::keyClick(controller->table(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(doc->cancels, 1);
    EXPECT_FALSE(m_manager->isRegistered(alarm));
    // Both tasks ended: their rows and their identifiers in the selection are gone.
    EXPECT_EQ(controller->table()->rowCount(), 0);
    EXPECT_TRUE(controller->selection().isEmpty());
    // With the selection empty, Delete is disabled again.
    EXPECT_FALSE(controller->deleteButton()->isEnabled());
}

TEST_F(TasksWindow, DoubleClickingAnAlarmRowShowsItsToaster)
{
    QTableWidget* table = controller->table();
    const QRect cell = table->visualItemRect(table->item(1, 0));
    // The single click selects the alarm row before the double click; both land on the centre of
    // its Description cell.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    settle();
    // The presenter records each call by name and task identifier, so exactly one toaster request
    // means the double click was handled once.
    EXPECT_EQ(m_presenter->count("showAlarmToaster", alarm->taskID()), 1);
}

TEST_F(TasksWindow, OffersDoneEditingForADocumentRow)
{
    selectRows({0});
    // The Done label is compared with the translated text for its identifier, so the check holds
    // whatever language is installed.
    EXPECT_EQ(controller->doneButton()->text(), qtTrId("DOCUMENT_EDITING_DONE"));
    // A screenshot is saved only when the environment variable names a folder; otherwise the test
    // checks only the label.
    const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        controller->window()->grab().save(folder + "/tasks-window.png");
}

TEST_F(TasksWindow, ShowingAgainRebuildsWithoutASecondWindow)
{
    // This third task is registered after the window was shown, so it appears only if the second
    // showWindow rebuilds the rows.
    const auto later = std::make_shared<CountingTask>();
    later->setTaskURL(QUrl("https://crm.example/later"));
    later->setAttributes({{"CompanyName", "Acme"}});
    m_manager->registerTask(later);
    settle();
    QWidget* window = controller->window();
    controller->showWindow();
    // The second showWindow returns the same window object rather than a new one.
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(controller->table()->rowCount(), 3);
}

} // namespace
