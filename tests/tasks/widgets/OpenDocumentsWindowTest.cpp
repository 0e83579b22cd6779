// The open-documents window, offscreen: which tasks it lists, how it names them, and the double click.
#include "TaskTestSupport.h"

#include "OpenDocumentsWindowController.h"
#include "Workspace.h"

#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Makes a counting task with the given state, type and filename as its name. Every such task gets
// the same service URL, and the window's site column shows its host with the scheme and port 443.
std::shared_ptr<CountingTask> document(TaTaskStatus state, const QString& filename, qint32 type = 1)
{
    auto task = std::make_shared<CountingTask>();
    task->setType(type);
    task->setState(state);
    task->name = filename;
    task->setTaskURL(QUrl("https://crm.example/Services/RodoRod2.svc?Module=VlDwa"));
    return task;
}

// One row per case. The name becomes the test's suffix, and listed says whether the window keeps
// the task.
struct FilterCase {
    const char* name;
    TaTaskStatus state;
    qint32 type;
    bool listed;
};

class OpenDocumentsFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(OpenDocumentsFilter, ListsOnlyDocumentsBeingEditedOrResumed)
{
    OpenDocumentsWindowController controller;
    controller.setTaskList(QList<TATaskPtr>{document(GetParam().state, "a.docx", GetParam().type)});
    // The filter has to act on both the controller's kept list and the table's rows.
    EXPECT_EQ(controller.taskList().size(), GetParam().listed ? 1 : 0);
    EXPECT_EQ(controller.documentsTableView()->rowCount(), GetParam().listed ? 1 : 0);
}

// A task is listed only when its state is editing or resumed and its type is 1. Type 2 and type 0
// are left out even while editing.
INSTANTIATE_TEST_SUITE_P(Tasks, OpenDocumentsFilter,
                         ::testing::Values(FilterCase{"Editing", TaTaskStatus::editing, 1, true},
                                           FilterCase{"Resumed", TaTaskStatus::resumed, 1, true},
                                           FilterCase{"Downloading", TaTaskStatus::downloading, 1, false},
                                           FilterCase{"Uploading", TaTaskStatus::uploading, 1, false},
                                           FilterCase{"Marked", TaTaskStatus::markedForInvestigation, 1, false},
                                           FilterCase{"AlarmTask", TaTaskStatus::editing, 2, false},
                                           FilterCase{"PlainTask", TaTaskStatus::editing, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class OpenDocumentsWindow : public TaskEngineTest {
protected:
    void SetUp() override
    {
        TaskEngineTest::SetUp();
        // Replaces the opener with one that records each URL and reports success instead of
        // launching an application. The previous opener is kept so TearDown can put it back.
        m_previousOpener = Workspace::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        // Whether a task counts as open depends only on the openTasks list that each test fills.
        OpenDocumentsWindowController::setOpenCheck([this](const TATaskPtr& task) { return openTasks.contains(task); });
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order, so no later test sees either stub.
        OpenDocumentsWindowController::setOpenCheck({});
        Workspace::setOpener(m_previousOpener);
        TaskEngineTest::TearDown();
    }

    // Creates the task's folder and an empty file with the task's filename in it, then returns the
    // full path. The file closes when the QFile goes out of scope.
    QString makeCopy(const TATaskPtr& task)
    {
        QDir().mkpath(task->taskPath());
        QFile file(task->taskPath() + "/" + task->filename());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    }

    void doubleClick(OpenDocumentsWindowController& controller, int row)
    {
        QTableWidget* table = controller.documentsTableView();
        const QPoint centre = table->visualItemRect(table->item(row, 0)).center();
        // A single click first selects the row, then the double click follows at the same centre
        // of the first cell. Both use viewport coordinates.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);
    }

    QList<QUrl> opened;
    QList<TATaskPtr> openTasks;

private:
    Workspace::Opener m_previousOpener;
};

TEST_F(OpenDocumentsWindow, NamesAreShownWithoutPercentEncoding)
{
    OpenDocumentsWindowController controller;
    // The %20 in the name is decoded for display, so the cell reads "My File.docx".
    controller.setTaskList(QList<TATaskPtr>{document(TaTaskStatus::editing, "My%20File.docx")});
    EXPECT_EQ(controller.documentsTableView()->item(0, 0)->text(), "My File.docx");
    EXPECT_EQ(controller.documentsTableView()->item(0, 1)->text(), "https://crm.example:443/");
    // An empty optional does not clear the rows: the table still holds the one row set before.
    controller.setTaskList(std::nullopt);
    EXPECT_EQ(controller.documentsTableView()->rowCount(), 1) << "nothing keeps the previous list";
}

TEST_F(OpenDocumentsWindow, DoubleClickBringsUpOnlyAnOpenDocument)
{
    const auto open = document(TaTaskStatus::editing, "Report 1.docx");
    const auto closed = document(TaTaskStatus::resumed, "Old.docx");
    const QString openCopy = makeCopy(open);
    makeCopy(closed);
    // Both tasks have a copy on disk, so only the open check tells them apart.
    openTasks = {open};
    OpenDocumentsWindowController controller;
    controller.setTaskList(QList<TATaskPtr>{open, closed});
    controller.showWindow();

    // Row 1 is the closed task, since rows follow the order given to setTaskList.
    doubleClick(controller, 1);
    EXPECT_TRUE(opened.isEmpty()) << "a closed document is left alone";
    doubleClick(controller, 0);
    // The opener receives the local file URL of the copy made for the open task, and nothing else.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(openCopy)});
    controller.closeButton()->click();
    EXPECT_FALSE(controller.window()->isVisible());
}

} // namespace
