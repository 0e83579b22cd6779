// The task engine's windows on a real X display (Xvfb, 1024 x 768; the toaster stack also on 1280 x 800): where the toaster stack lands and
// what the alarm toaster, the tasks window and the check-in question look like. With
// VELMORA_SCREENSHOT_DIR set, the screen grabs are saved there for review; nothing is compared pixel
// by pixel.
#include "TaskTestSupport.h"

#include "AlarmPanelController.h"
#include "AskForCheckinViewController.h"
#include "OpenDocumentsWindowController.h"
#include "ResumeTaskToasterPanelController.h"
#include "TADocumentTask.h"
#include "ScreenGrab.h"
#include "TasksUIWindowController.h"
#include "TestSupport.h"
#include "ToasterLayout.h"
#include "ToasterPanelController.h"
#include "ToasterPresenter.h"
#include "UploadAddressesToaster.h"
#include "UploadFailedToasterPanelController.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTableWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// A document task that the manager may register without it starting a download.
class IdleDocumentTask : public TADocumentTask {
public:
    using TADocumentTask::TADocumentTask;
    // Does nothing, so the task keeps whatever state the test sets on it.
    void start() override {}
};

using ScreenGrab::grabScreenWhenDrawn;

using ScreenGrab::waitExposed;

// Installs a real ToasterPresenter as the task presenter, with the alarm and address-upload
// factories, so the manager's toasters become real windows whose frame geometry can be measured.
class TaskWindowsOnScreen : public TaskEngineTest {
protected:
    void SetUp() override
    {
        // The checks read the frames of real windows, so any platform but xcb stops the fixture
        // here; a fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under tests/support/with-xvfb";
        TaskEngineTest::SetUp();
        toasters = std::make_shared<ToasterPresenter>();
        toasters->setAlarmToasterFactory(&AlarmPanelController::forTask);
        toasters->setAddressUploadToasterFactory(&uploadAddressesToasterForTask);
        // The factories are set before the presenter is installed, so the first toaster the engine
        // asks for already has them.
        TaskPresenter::setInstance(toasters);
    }
    void TearDown() override
    {
        // The engine is torn down while the presenter still exists; only then is the fixture's own
        // reference dropped.
        TaskEngineTest::TearDown();
        toasters.reset();
    }

    // An alarm due one minute after the manual clock's now, with every field filled so the grab
    // shows a full toaster. AppointmentId is 5 on each call, so tests that need several alarms
    // change it afterwards.
    std::shared_ptr<TAAlarmTask> alarm()
    {
        auto task = TAAlarmTask::withAlarmDictionary(QVariantMap{
            {"AlarmTime", m_clock.now().addSecs(60)}, {"StartTime", QDateTime(QDate(2026, 3, 2), QTime(13, 30), Qt::UTC)},
            {"AppointmentText", "Budget review for the northern region, second quarter"}, {"TaskName", "Meeting"},
            {"PersonFullName", "Anna Berg"}, {"ContactFullName", "Berg AS"}, {"Location", "Room 12, main building"},
            {"AppointmentId", qint64(5)}});
        task->setTaskURL(QUrl("https://crm.example/Services/RodoRod2.svc"));
        task->setAttributes({{"Sitename", "https://crm.example:443/"}, {"CompanyName", "Berg AS"}});
        return task;
    }

    // Registers the alarm task and shows its toaster.
    void fire(const std::shared_ptr<TAAlarmTask>& task)
    {
        m_manager->registerTask(task);
        // Registration is settled before firing, because a fired alarm that is not registered
        // shows no toaster; the second settle lets the toaster appear before the caller looks for
        // it.
        settle();
        m_manager->fireAlarmTask(task);
        settle();
    }

    // The keys of the stack, oldest first, once every toaster of it is on screen; then the screen is
    // grabbed as `name`.
    QStringList grabStack(const QString& name)
    {
        const QStringList keys = toasters->taskPanelIDs();
        // EXPECT rather than ASSERT, so one toaster that never shows still lets the others be
        // checked.
        for (const QString& key : keys)
            EXPECT_TRUE(waitExposed(toasters->toaster(key)->window())) << key.toStdString();
        // keys.last() needs a non-empty list; an empty stack returns with no grab.
        if (!keys.isEmpty())
            grabScreenWhenDrawn(name, toasters->toaster(keys.last())->window()->frameGeometry());
        return keys;
    }

    std::shared_ptr<ToasterPresenter> toasters;
};

TEST_F(TaskWindowsOnScreen, AlarmToaster)
{
    const auto task = alarm();
    fire(task);
    SwiftUIToasterPanelController* panel = toasters->toaster(task->taskID());
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitExposed(panel->window()));
    grabScreenWhenDrawn(QStringLiteral("alarm-toaster"), panel->window()->frameGeometry());
    const QRect area = ToasterPresenter::toasterArea();
    // The newest toaster's bottom-right corner must coincide with the toaster area's.
    EXPECT_EQ(panel->window()->frameGeometry().bottomRight(), area.bottomRight());
}

TEST_F(TaskWindowsOnScreen, ThreeToastersStackInTheCorner)
{
    const auto download = std::make_shared<CountingTask>();
    download->setType(1);
    download->setState(TaTaskStatus::downloading);
    download->name = "Quarterly report 2026.docx";
    // A progress toaster at 40, a new-version toaster and an alarm give three toasters of
    // different kinds and heights.
    toasters->showProgressToaster(download);
    toasters->setToasterProgress(download->taskID(), 40);
    toasters->showNewVersionToaster(2, "Version 14.0 of Velmora Web Extensions is available.", "https://dl.example/v14");
    fire(alarm());
    const QStringList keys = grabStack(QStringLiteral("toaster-stack"));
    ASSERT_EQ(keys.size(), 3);

    // Each older toaster sits 10 pixels above the next newer one, and none leaves the screen.
    const QRect area = ToasterPresenter::toasterArea();
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        const QRect older = toasters->toaster(keys.at(i))->window()->frameGeometry();
        const QRect newer = toasters->toaster(keys.at(i + 1))->window()->frameGeometry();
        // QRect::bottom() is top + height - 1, so the row below is bottom + 1. For example, an
        // older toaster at top 100, 200 high, has bottom 299, so the newer one must start at 299 +
        // 1 + 10 = 310.
        EXPECT_EQ(older.bottom() + 1 + ToasterLayout::kGap, newer.top()) << i;
        EXPECT_TRUE(area.contains(older)) << i;
    }
}

TEST_F(TaskWindowsOnScreen, MixedWidthsStayOnScreen)
{
    // Two 340 wide alarm toasters, then a 330 wide upload toaster below them.
    for (qint64 id : {5, 6}) {
        const auto task = alarm();
        // The record is copied, given a new AppointmentId and set back, so each fired toaster
        // belongs to a distinct appointment.
        QVariantMap record = *task->alarmDict();
        record.insert("AppointmentId", id);
        task->setAlarmDict(record);
        fire(task);
    }
    toasters->showAddressUploadToaster(std::make_shared<CountingTask>());
    const QStringList keys = grabStack(QStringLiteral("mixed-toaster-stack"));
    ASSERT_EQ(keys.size(), 3);

    const QRect area = ToasterPresenter::toasterArea();
    // The upload toaster is the newest and the narrowest.
    EXPECT_EQ(toasters->toaster(keys.last())->window()->width(), 330);
    for (const QString& key : keys) {
        const QRect frame = toasters->toaster(key)->window()->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << key.toStdString();
        // Every right edge equals the area's, so a narrower toaster is aligned to the right rather
        // than to the left.
        EXPECT_EQ(frame.right(), area.right()) << key.toStdString();
    }
}

TEST_F(TaskWindowsOnScreen, FourAlarmToastersAllStayOnScreen)
{
    // Four alarm toasters, the same kind as before, to see that a taller stack still fits the
    // area.
    for (qint64 id : {5, 6, 7, 8}) {
        const auto task = alarm();
        QVariantMap record = *task->alarmDict();
        record.insert("AppointmentId", id);
        task->setAlarmDict(record);
        fire(task);
    }
    const QStringList keys = grabStack(QStringLiteral("four-alarm-toasters"));
    ASSERT_EQ(keys.size(), 4);

    // Each can be read and answered: on screen, covered by none of the others; the newest in the corner.
    const QRect area = ToasterPresenter::toasterArea();
    QList<QRect> frames;
    for (const QString& key : keys) {
        const QRect frame = toasters->toaster(key)->window()->frameGeometry();
        // Each toaster keeps at least 250 pixels of height, so crowding does not shrink them until
        // they can no longer be read.
        EXPECT_GE(frame.height(), 250) << key.toStdString();
        EXPECT_TRUE(area.contains(frame)) << key.toStdString();
        // Each frame is compared with every earlier one, so every pair is checked once: six pairs
        // for four toasters.
        for (const QRect& other : std::as_const(frames))
            EXPECT_FALSE(frame.intersects(other)) << key.toStdString();
        frames.append(frame);
    }
    EXPECT_EQ(frames.last().bottomRight(), area.bottomRight());
}

TEST_F(TaskWindowsOnScreen, TasksWindow)
{
    const auto document = std::make_shared<CountingTask>();
    document->setType(1);
    document->setState(TaTaskStatus::editing);
    document->name = "Report 1.docx";
    document->setTaskURL(QUrl("https://crm.example/Services/RodoRod2.svc?Module=VlDwa&DocumentId=42"));
    document->setAttributes({{"CompanyName", "Berg AS"}, {"DocumentId", "42"}});
    // Reloaded at a start with an edit not sent yet, waiting in its resume toaster.
    const auto waiting = std::make_shared<IdleDocumentTask>(QVariantMap{
        {"TaskId", "0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B"}, {"State", qint64(3)}, {"Type", qint64(1)},
        {"CreatedDate", QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC)}, {"Filename", "Budget 2026.xlsx"},
        {"TaskURL", "https://crm.northern-region.example.com/tenants/berg/Services/RodoRod2.svc?Module=VlDwa&DocumentId=7"},
        {"Attributes", QVariantMap{{"Module", "VlDwa"}, {"DocumentId", "7"}, {"CompanyName", "Northern Region Holding AS"}}}});
    // Downloading; the server has not named the file yet.
    const auto downloading = std::make_shared<IdleDocumentTask>();
    downloading->setTaskURL(QUrl("https://crm.example/Services/RodoRod2.svc?Module=VlDwa&DocumentId=43"));
    downloading->setAttributes({{"CompanyName", "Berg AS"}, {"DocumentId", "43"}});
    downloading->setState(TaTaskStatus::downloading);
    // The expected texts of rows 1 and 2 below assume that the rows follow this registration
    // order.
    for (const TATaskPtr& task : QList<TATaskPtr>{document, waiting, downloading, alarm()})
        m_manager->registerTask(task);
    settle();
    TasksUIWindowController controller;
    controller.showWindow();
    ASSERT_TRUE(waitExposed(controller.window()));
    // Row 0 is selected before the grab, so the screenshot shows the selected-row look.
    controller.table()->selectRow(0);
    grabScreenWhenDrawn(QStringLiteral("tasks-window"), controller.window()->frameGeometry());
    QTableWidget* table = controller.table();
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_GE(controller.window()->width(), 700);
    // A reloaded task waiting to send its edit is labelled as not uploaded, followed by its file
    // name.
    EXPECT_EQ(table->item(1, 0)->text(), qtTrId("DOCUMENTTASK_NOT_UPLOADED") + " - Budget 2026.xlsx");
    // With no file name yet, the row falls back to "Document" and the DocumentId attribute.
    EXPECT_EQ(table->item(2, 0)->text(), qtTrId("DOCUMENTTASK_DOWNLOADING") + " - Document 43");
    // The three columns reach the right edge of the rows.
    EXPECT_EQ(table->columnWidth(0) + table->columnWidth(1) + table->columnWidth(2), table->viewport()->width());
}

TEST_F(TaskWindowsOnScreen, DocumentToasters)
{
    const auto downloading = std::make_shared<IdleDocumentTask>();
    // Only a DocumentId and no file name, so the progress toaster has to name the document from
    // that id.
    downloading->setAttributes({{"DocumentId", "43"}});
    downloading->setState(TaTaskStatus::downloading);
    toasters->showProgressToaster(downloading);
    toasters->showUploadFailedToaster(QStringLiteral("T-2"), QStringLiteral("Quarterly report for the northern region 2026.docx"),
                                      TaskPresenter::UploadProblem::NotARegularFile);
    toasters->showUploadFailedToaster(QStringLiteral("T-3"), QStringLiteral("Offer.docx"), TaskPresenter::UploadProblem::Failed);
    grabStack(QStringLiteral("document-toasters"));
    auto* progress = qobject_cast<ToasterPanelController*>(toasters->toaster(downloading->taskID()));
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->taskDescriptionLabel()->text(), "Document 43") << "no bare bar before the file name is known";
    // A long file name makes the notice taller, not cut off.
    const auto* notice = qobject_cast<UploadFailedToasterPanelController*>(toasters->toaster("uf-T-2"));
    ASSERT_TRUE(notice);
    const QLabel* message = notice->messageTextField();
    // The label is at least as tall as its text needs at its width, so no line is clipped.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    // The long name has to grow the window past its default size.
    EXPECT_GT(notice->window()->height(), UploadFailedToasterPanelController::kSize.height());
}

// Both kinds of the question, stacked in the toasters' corner.
TEST_F(TaskWindowsOnScreen, CheckinQuestion)
{
    // The two kinds are told apart by the CheckinQuestion value.
    toasters->showCheckinQuestion({{"TaskId", "T-1"}, {"Filename", "Report 1.docx"}, {"CheckinQuestion", "AfterCertainEnd"}});
    toasters->showCheckinQuestion(
        {{"TaskId", "T-2"}, {"Filename", "Quarterly figures 2026.xlsx"}, {"CheckinQuestion", "AfterUncertainEnd"}});
    const auto open = toasters->listOfAskForCheckinViewController();
    ASSERT_EQ(open.size(), 2);
    for (const AskForCheckinViewController* question : open) {
        ASSERT_TRUE(waitExposed(question->window()));
        const QLabel* text = question->dialogTextLabel();
        // Same check as for the upload notice: the label has room for all of its wrapped text.
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the text is cut off";
    }
    grabScreenWhenDrawn(QStringLiteral("checkin-question"), open.first()->window()->frameGeometry());
    // These windows are checked against the whole primary screen, not the toaster area.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(open.first()->window()->frameGeometry()));
    EXPECT_TRUE(screen.contains(open.last()->window()->frameGeometry()));
    // The two questions must not cover each other.
    EXPECT_FALSE(open.first()->window()->frameGeometry().intersects(open.last()->window()->frameGeometry()));
}

TEST_F(TaskWindowsOnScreen, ResumeToaster)
{
    const auto task = std::make_shared<TADocumentTask>(QVariantMap{
        {"TaskId", "0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B"}, {"State", qint64(3)}, {"Type", qint64(1)},
        {"CreatedDate", QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC)},
        {"Filename", "Quarterly report for the northern region 2026.docx"},
        {"TaskURL", "https://crm.example/Services/RodoRod2.svc?Module=VlDwa&DocumentId=42"},
        {"Attributes", QVariantMap{{"Module", "VlDwa"}, {"DocumentId", "42"}}}});
    toasters->showResumeToaster(task);
    // Resume toasters are keyed by "rp-" followed by the task ID.
    SwiftUIToasterPanelController* toaster = toasters->toaster("rp-" + task->taskID());
    ASSERT_TRUE(toaster);
    ASSERT_TRUE(waitExposed(toaster->window()));
    grabScreenWhenDrawn(QStringLiteral("resume-toaster"), toaster->window()->frameGeometry());
    // Like the alarm toaster, a lone resume toaster sits in the area's bottom-right corner.
    EXPECT_EQ(toaster->window()->frameGeometry().bottomRight(), ToasterPresenter::toasterArea().bottomRight());
}

TEST_F(TaskWindowsOnScreen, OpenDocumentsWindow)
{
    QList<TATaskPtr> documents;
    // The first name holds a percent sequence and is stored as given, so the grab shows how the
    // window renders such a name.
    for (const char* name : {"Report%201.docx", "Budget 2026.xlsx"}) {
        const auto document = std::make_shared<CountingTask>();
        document->setType(1);
        document->setState(TaTaskStatus::editing);
        document->name = QString::fromUtf8(name);
        document->setTaskURL(QUrl("https://crm.example/Services/RodoRod2.svc?Module=VlDwa"));
        documents.append(document);
    }
    OpenDocumentsWindowController controller;
    controller.setTaskList(documents);
    controller.showWindow();
    ASSERT_TRUE(waitExposed(controller.window()));
    grabScreenWhenDrawn(QStringLiteral("open-documents-window"), controller.window()->frameGeometry());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The window must fit on the primary screen.
    EXPECT_TRUE(screen.contains(controller.window()->frameGeometry()));
}

} // namespace
