// The resume toaster of a document reloaded with unsent edits, against the loopback CRM server: its
// message and size, and where each button leads. Whether the copy is open is answered by a stand-in
// for lsof.
#include "DocumentTestSupport.h"

#include "FileUtility.h"
#include "PropertyList.h"
#include "ResumeTaskToasterPanelController.h"
#include "TADocumentTask.h"
#include "ToasterPresenter.h"
#include "Workspace.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

class ResumeToaster : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        ASSERT_TRUE(m_tools.isValid());
        toasters = std::make_shared<ToasterPresenter>();
        TaskPresenter::setInstance(toasters);
        // "lsof" answers with the exit status written in the file "open" (0: open).
        QFile lsof(m_tools.filePath("lsof"));
        ASSERT_TRUE(lsof.open(QIODevice::WriteOnly));
        lsof.write(QStringLiteral("#!/bin/sh\nexit $(cat '%1')\n").arg(m_tools.filePath("open")).toUtf8());
        lsof.close();
        lsof.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setLsofPath(lsof.fileName());
        setCopyOpen(false);
    }

    void TearDown() override
    {
        DocumentTest::TearDown();
        toasters.reset();
        setLsofPath(QString());
    }

    void setCopyOpen(bool open)
    {
        QFile flag(m_tools.filePath("open"));
        ASSERT_TRUE(flag.open(QIODevice::WriteOnly | QIODevice::Truncate));
        flag.write(open ? "0\n" : "1\n");
    }

    // A task folder as an earlier run left it: the copy was changed after its last upload.
    std::shared_ptr<TADocumentTask> reloadSavedTask(const QString& filename = QStringLiteral("Report 1.docx"))
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString folder = m_support.path() + "/" + id;
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile copy(folder + "/" + filename);
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("version 2");
        copy.close();
        const QVariantMap record{
            {"TaskId", id},
            {"State", qint64(3)},
            {"Type", qint64(1)},
            {"CreatedDate", QDateTime::currentDateTimeUtc()},
            {"Filename", filename},
            {"LastUploadedMTime", qint64(1000000000)},
            {"TaskURL", server.serviceUrl() + "?Module=VlDwa&DocumentId=42"},
            {"Attributes", QVariantMap{{"Module", "VlDwa"}, {"DocumentId", "42"}}}};
        EXPECT_TRUE(PropertyList::write(folder + "/task.plist", record, nullptr));
        manager->reinstateSerializedTasks();
        settle();
        for (const TATaskPtr& task : manager->tasks()) {
            if (task->taskID() == id)
                return std::dynamic_pointer_cast<TADocumentTask>(task);
        }
        return nullptr;
    }

    ResumeTaskToasterPanelController* toasterOf(const TATaskPtr& task) const
    {
        return qobject_cast<ResumeTaskToasterPanelController*>(toasters->toaster("rp-" + task->taskID()));
    }

    void settle()
    {
        manager->taskQueue().sync([] {});
        drainMainQueue();
    }

    std::shared_ptr<ToasterPresenter> toasters;

private:
    QTemporaryDir m_tools;
};

TEST_F(ResumeToaster, NamesTheFileAndGrowsWithTheMessage)
{
    const auto task = reloadSavedTask();
    ASSERT_TRUE(task);
    ResumeTaskToasterPanelController* toaster = toasterOf(task);
    ASSERT_TRUE(toaster);
    EXPECT_EQ(toaster->taskDescriptionLabel()->text(),
              "The last modifications to the file Report 1.docx have not been uploaded to server");
    EXPECT_EQ(toaster->taskDescriptionLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(toaster->discardButton()->isEnabled());
    const int shortHeight = toaster->window()->height();
    EXPECT_EQ(shortHeight - toaster->taskDescriptionLabel()->height(),
              ResumeTaskToasterPanelController::kExtraHeight + 2 * 20);

    const auto longer = reloadSavedTask("A rather long name of a quarterly report with many words in it.docx");
    ASSERT_TRUE(longer);
    ResumeTaskToasterPanelController* tall = toasterOf(longer);
    ASSERT_TRUE(tall);
    EXPECT_GT(tall->window()->height(), shortHeight);
    EXPECT_EQ(tall->window()->height() - tall->taskDescriptionLabel()->height(),
              shortHeight - toaster->taskDescriptionLabel()->height());
}

enum class Button { Upload, Open, Discard };

struct ButtonCase {
    const char* name;
    Button button;
    bool copyOpen;
    bool uploads;      // the edits reach the server
    bool staysRegistered;
    bool opensCopy;
};

class ResumeButtons : public ResumeToaster, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ResumeButtons, ReachTheTaskAndLeaveTheStack)
{
    const ButtonCase& c = GetParam();
    const auto task = reloadSavedTask();
    ASSERT_TRUE(task);
    ResumeTaskToasterPanelController* toaster = toasterOf(task);
    ASSERT_TRUE(toaster);
    setCopyOpen(c.copyOpen);
    const QString copy = task->filePath();

    QPushButton* button = c.button == Button::Upload ? toaster->uploadButton()
        : c.button == Button::Open                  ? toaster->openButton()
                                                     : toaster->discardButton();
    button->click();
    EXPECT_FALSE(toasters->isToasterShown("rp-" + task->taskID()));

    if (c.uploads) {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return uploads() == 1; }, 20000));
    }
    if (c.staysRegistered) {
        settle();
        EXPECT_TRUE(manager->isRegistered(task));
    } else {
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            QCoreApplication::processEvents();
            return !manager->isRegistered(task) && !QFileInfo::exists(task->taskPath());
        }, 20000));
    }
    if (c.opensCopy) {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return opened().contains(copy); }, 20000));
    }
    settle();
    if (!c.uploads) {
        EXPECT_EQ(uploads(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ResumeButtons,
    ::testing::Values(ButtonCase{"UploadClosedSendsThenEnds", Button::Upload, false, true, false, false},
                      ButtonCase{"UploadOpenSendsAndKeepsEditing", Button::Upload, true, true, true, false},
                      ButtonCase{"OpenWhileOpenBringsTheCopyUp", Button::Open, true, false, true, true},
                      ButtonCase{"OpenClosedResumesTheTask", Button::Open, false, false, true, true},
                      ButtonCase{"DiscardClosedDropsTheTask", Button::Discard, false, false, false, false},
                      ButtonCase{"DiscardWhileOpenOnlyDropsTheToaster", Button::Discard, true, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
