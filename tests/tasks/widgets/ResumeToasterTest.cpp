// The resume toaster of a document reloaded with unsent edits, against the loopback CRM server: its
// message and size, and where each button leads, and that the task watches its copy again after
// each button that keeps it. The copy is open while the fake editor (the documents' default
// application) holds it.
#include "DocumentTestSupport.h"

#include "FileUtility.h"
#include "HeldKeys.h"
#include "PropertyList.h"
#include "ResumeTaskToasterPanelController.h"
#include "Resources.h"
#include "TADocumentTask.h"
#include "ToasterPresenter.h"
#include "UploadFailedToasterPanelController.h"
#include "Workspace.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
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
        toasters = std::make_shared<ToasterPresenter>();
        TaskPresenter::setInstance(toasters);
    }

    void TearDown() override
    {
        editor.reset();
        DocumentTest::TearDown();
        toasters.reset();
    }

    // The user opens the copy in its application.
    void openCopy(const QString& copy)
    {
        editor = std::make_unique<FakeEditor>(editorProgram, copy);
        ASSERT_TRUE(editor->waitOpen());
    }

    // A task folder as an earlier run left it: the copy was changed after its last upload. Returns
    // the task's identifier.
    QString writeSavedTask(const QString& filename = QStringLiteral("Report 1.docx"))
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
        return id;
    }
    // The saved task read back at a start.
    std::shared_ptr<TADocumentTask> reloadSavedTask(const QString& filename = QStringLiteral("Report 1.docx"))
    {
        return reinstate(writeSavedTask(filename));
    }
    std::shared_ptr<TADocumentTask> reinstate(const QString& id)
    {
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
    std::unique_ptr<FakeEditor> editor;
};

TEST_F(ResumeToaster, NamesTheFileAndGrowsWithTheMessage)
{
    const auto task = reloadSavedTask();
    ASSERT_TRUE(task);
    ResumeTaskToasterPanelController* toaster = toasterOf(task);
    ASSERT_TRUE(toaster);
    EXPECT_EQ(toaster->taskDescriptionLabel()->text(),
              "The last modifications to the file Report 1.docx have not been uploaded to the server.");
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

// The toaster comes unasked at a start, while the user types elsewhere. Where the window system gives
// it the keyboard all the same (a Wayland compositor does), no key reaches its buttons (Discard, the
// first of them, drops the edit) until the user clicks into it.
TEST_F(ResumeToaster, KeysReachNoButtonUntilTheUserClicksIntoIt)
{
    const auto task = reloadSavedTask();
    ASSERT_TRUE(task);
    ResumeTaskToasterPanelController* toaster = toasterOf(task);
    ASSERT_TRUE(toaster);
    // Watched: an answer closes the toaster, which then goes.
    const QPointer<QWidget> window = toaster->window();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(window->isActiveWindow());
    EXPECT_FALSE(qobject_cast<QPushButton*>(QApplication::focusWidget())) << "a button holds the keyboard focus";
    const QList<QList<Qt::Key>> typed { { Qt::Key_Space }, { Qt::Key_Return }, { Qt::Key_Tab, Qt::Key_Space },
                                        { Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return },
                                        { Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space } };
    for (const QList<Qt::Key>& keys : typed) {
        for (const Qt::Key key : keys)
            if (window)
                HeldKeys::click(window->windowHandle(), key);
        settle();
    }
    ASSERT_TRUE(toasters->isToasterShown("rp-" + task->taskID())) << "a key answered the toaster";
    EXPECT_TRUE(manager->isRegistered(task));
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(uploads(), 0);

    // Clicked into (on its text), it takes keys: Tab Space is its first button, Discard.
    const QLabel* text = toaster->taskDescriptionLabel();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, text->mapTo(window, text->rect().center()));
    for (const Qt::Key key : { Qt::Key_Tab, Qt::Key_Space })
        HeldKeys::click(window->windowHandle(), key);
    EXPECT_FALSE(toasters->isToasterShown("rp-" + task->taskID()));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return !manager->isRegistered(task);
    }, 20000)) << "Discard did not drop the task";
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
    const QString copy = task->filePath();
    if (c.copyOpen)
        openCopy(copy);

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
    if (!c.staysRegistered)
        return;
    // The task watches again: a save is sent, and closing the editor ends the task.
    if (!editor)
        openCopy(copy);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 15000));
    ASSERT_EQ(editor->command("inplace version 3"), "ok");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 3"; }, 20000));
    ASSERT_EQ(editor->command("close"), "ok");
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return !manager->isRegistered(task) && !QFileInfo::exists(task->taskPath());
    }, 20000));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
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

TEST_F(ResumeToaster, DeletingTheSiteClosesItsDocumentsToasterAndKeepsTheEdit)
{
    const auto task = reloadSavedTask();
    ASSERT_TRUE(task);
    ASSERT_TRUE(toasterOf(task));
    const QString copy = task->filePath();
    // What the preferences window's Delete Site does; the document lets go of its site off the
    // window's thread.
    store->removeSite(store->siteWithName(siteName()));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !manager->isRegistered(task); }, 20000));
    settle();
    EXPECT_FALSE(toasters->isToasterShown("rp-" + task->taskID()));
    EXPECT_TRUE(toasters->taskPanelIDs().isEmpty());
    EXPECT_EQ(TestSupport::readFile(copy), "version 2") << "the unsent edit stays on disk";
    EXPECT_EQ(uploads(), 0);
}

TEST_F(ResumeToaster, UploadOfACopyReplacedByALinkSaysWhyNothingIsSent)
{
    static const QStringList translations = Resources::installTranslations(*QCoreApplication::instance());
    const auto task = reloadSavedTask();
    ASSERT_TRUE(task);
    const QString secret = replaceCopyWithLink(task);
    ASSERT_FALSE(secret.isEmpty());

    toasterOf(task)->uploadButton()->click();
    const QString notice = "uf-" + task->taskID();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return toasters->isToasterShown(notice) && toasterOf(task);
    }, 20000)) << "the notice, and the resume toaster again for the user's decision";
    auto* shown = qobject_cast<UploadFailedToasterPanelController*>(toasters->toaster(notice));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->messageTextField()->text(),
              UploadFailedToasterPanelController::messageFor(task->filename(), TaskPresenter::UploadProblem::NotARegularFile));
    EXPECT_TRUE(shown->messageTextField()->text().contains(task->filename()));
    EXPECT_TRUE(alerts->alerts().isEmpty());
    EXPECT_EQ(callCount("BeginWriteStream"), 0);
    EXPECT_EQ(TestSupport::readFile(secret), "private bytes");
    EXPECT_TRUE(manager->isRegistered(task));
    QFile::remove(secret);
}

TEST_F(ResumeToaster, UploadForASiteThatNoLongerExistsSaysSoAndWhereTheEditIsKept)
{
    static const QStringList translations = Resources::installTranslations(*QCoreApplication::instance());
    // The site was deleted in an earlier run; its document's edit was never sent.
    const QString id = writeSavedTask();
    store->removeSite(store->siteWithName(siteName()));
    const auto task = reinstate(id);
    ASSERT_TRUE(task);
    ASSERT_TRUE(toasterOf(task));
    const QString copy = task->filePath();
    server.clearCalls();

    toasterOf(task)->uploadButton()->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return !alerts->alerts().isEmpty();
    }, 20000));
    ASSERT_EQ(alerts->alerts().size(), 1);
    const QString notice = alerts->alerts().first();
    for (const QString& part : { task->filename(), siteName(), copy, QStringLiteral("no longer exists") })
        EXPECT_TRUE(notice.contains(part)) << qPrintable(part) << " in " << qPrintable(notice);
    settle();
    EXPECT_TRUE(server.calls().isEmpty()) << "nothing is sent anywhere";
    EXPECT_EQ(TestSupport::readFile(copy), "version 2") << "the edited copy stays where the notice says";
    EXPECT_FALSE(toasters->isToasterShown("rp-" + task->taskID()));
}

// The server reports its site under another address: "/crm" added to the path, which the loopback
// server answers at too. After a restart the resume toaster's Upload reaches the server there.
struct RenameCase {
    const char* name;
    bool renamedWhileWaiting; // else: by the first ticket check of the start, before the tasks are read
};

class ResumeAfterRename : public ResumeToaster, public ::testing::WithParamInterface<RenameCase> {
protected:
    void SetUp() override
    {
        ResumeToaster::SetUp();
        // A store of its own folder, so that a restart reads the written file afresh.
        ASSERT_TRUE(m_configuration.isValid());
        store = &TestConfigurationStore::install(m_configuration.path());
        addSite();
        server.serveAt("/crm/Services/RodoRod2.svc");
        server.withModel([this](Fixtures::CrmModel& model) { model.siteUrl = server.siteUrl() + "crm/"; });
    }
    QString movedSiteName() const { return siteName() + "crm"; }
    // The first ticket check of a run: the server's Hello renames the site.
    void checkTicket()
    {
        ASSERT_TRUE(center->checkHello(ticket, siteName(), false));
        ASSERT_FALSE(store->siteWithName(movedSiteName()).isEmpty());
    }
    // A new run: the configuration file, the task folders and the windows are read and made afresh.
    void restart()
    {
        for (const TATaskPtr& task : manager->tasks())
            task->end();
        manager->taskQueue().sync([] {});
        drainMainQueue();
        auto fresh = std::make_shared<ToasterPresenter>();
        TaskPresenter::setInstance(fresh);
        toasters = fresh;
        store = &TestConfigurationStore::install(m_configuration.path());
        manager = &TestTaskManager::install(m_support.path());
    }

    QTemporaryDir m_configuration;
};

TEST_P(ResumeAfterRename, UploadReachesTheCrmUnderTheNewAddress)
{
    QString id;
    if (GetParam().renamedWhileWaiting) {
        const auto waiting = reloadSavedTask();
        ASSERT_TRUE(waiting);
        id = waiting->taskID();
        checkTicket();
        EXPECT_EQ(waiting->sitename(), movedSiteName());
        restart();
    } else {
        id = writeSavedTask();
        restart();
        checkTicket();
    }
    const auto task = reinstate(id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->sitename(), movedSiteName());
    ResumeTaskToasterPanelController* toaster = toasterOf(task);
    ASSERT_TRUE(toaster);
    server.clearCalls();

    toaster->uploadButton()->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return !manager->isRegistered(task) && !QFileInfo::exists(task->taskPath());
    }, 20000));
    EXPECT_EQ(serverContent(), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    for (const Fixtures::CrmCall& call : server.calls())
        EXPECT_EQ(call.http.path, "/crm/Services/RodoRod2.svc") << call.operation.toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return toasters->taskPanelIDs().isEmpty();
    }, 5000)) << "no progress toaster stays behind";
}

INSTANTIATE_TEST_SUITE_P(
    Renames, ResumeAfterRename,
    ::testing::Values(RenameCase{"WhileTheDocumentWaited", true}, RenameCase{"ByTheFirstTicketCheckOfTheStart", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
