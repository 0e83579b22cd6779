// The document task end to end: a "VlDwa" command against the loopback CRM server through the real
// communication center, with real inotify, real lsof and the fake editor.
#include "DocumentTestSupport.h"

#include "FileUtility.h"
#include "NotificationCenter.h"
#include "TaskNotifications.h"
#include "TasksUIViewModel.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QUuid>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

namespace {

struct SaveKind {
    const char* name;
    const char* command;
};

class DocumentSave : public DocumentTest, public testing::WithParamInterface<SaveKind> {};

TEST_P(DocumentSave, EachSaveIsUploadedOnceAndCloseChecksTheDocumentIn)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 1");
    EXPECT_TRUE(isFileOpen(task->filePath()));
    EXPECT_TRUE(task->windowForDocumentTaskIsOpen());
    EXPECT_EQ(task->description(), qtTrId("DOCUMENTTASK_EDITING") + " - Offer.docx");
    const QVariantMap saved = record(task);
    EXPECT_EQ(saved.value("Filename"), "Offer.docx");
    EXPECT_EQ(saved.value("State"), 3);
    EXPECT_TRUE(saved.contains("LastUploadedMTime"));

    ASSERT_EQ(editor->command(QByteArray(GetParam().command) + " version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return uploads() == 1; }, 15000));
    EXPECT_EQ(serverContent(), "version 2");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing; }));
    EXPECT_FALSE(QFileInfo::exists(task->filePath() + ".uploadfile"));
    EXPECT_FALSE(TestSupport::readFile(task->taskPath() + "/task.plist").contains(ticket.toUtf8()));

    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(uploads(), 1) << "nothing new to send on close";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(server.model().documents.value(kDocumentId).checkoutStatus, "NotCheckedOut");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DocumentSave,
                         testing::Values(SaveKind { "InPlace", "inplace" }, SaveKind { "ByRename", "rename" },
                                         SaveKind { "ByUnlinkAndRecreate", "recreate" }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, ABurstOfSavesSendsTheLastOneAndCloseAsksBeforeCheckIn)
{
    setSiteSetting("AskForCheckin", true);
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    for (int i = 2; i <= 11; ++i)
        ASSERT_EQ(editor->command("inplace version " + QByteArray::number(i)), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 11"; }, 20000));
    EXPECT_LT(uploads(), 10);

    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitAsked(task));
    EXPECT_TRUE(QFileInfo::exists(task->filePath())) << "the copy stays until the user answered";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "the question decides";
    answerCheckinQuestion(task, true);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 1);
}

// The first call of `operation` that `which` picks (any, without it) the server holds until let go;
// the others go through. However the test ends, the held call goes and no server thread waits for
// ever.
class FirstCallHeld {
public:
    FirstCallHeld(Fixtures::CrmServer& server, const QString& operation,
                  std::function<bool(const Fixtures::CrmCall&)> which = {})
    {
        auto standard = Fixtures::defaultCrmOperationHandlers().value(operation);
        auto held = std::make_shared<std::atomic<bool>>(false);
        server.setOperationHandler(operation, [=, entered = m_entered, release = m_release](
                                                  const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
            if ((!which || which(call)) && !held->exchange(true)) {
                entered->release();
                release->acquire();
            }
            return standard(call, model);
        });
    }
    ~FirstCallHeld() { letGo(); }
    FirstCallHeld(const FirstCallHeld&) = delete;
    FirstCallHeld& operator=(const FirstCallHeld&) = delete;
    bool waitEntered() { return TestSupport::waitUntil([this] { return m_entered->available() > 0; }, 15000); }
    void letGo() { m_release->release(); }

private:
    std::shared_ptr<QSemaphore> m_entered = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_release = std::make_shared<QSemaphore>();
};

// The editor saves and quits while the save is still on its way: the end, decided then, sends the
// edits the server has not accepted yet, and they are that very save. It is sent once.
TEST_F(DocumentTest, AnEndDecidedWhileASaveIsSentSendsItOnce)
{
    // The save's upload waits at the server until the end is decided.
    FirstCallHeld upload(server, "BeginWriteStream");
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    ASSERT_TRUE(upload.waitEntered()) << "the save was not sent";
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->sessionState() == EditingSession::State::Ending; }, 60000))
        << "the end was not decided after the editor quit";
    upload.letGo();
    ASSERT_TRUE(waitGone(task, 60000));
    EXPECT_EQ(serverContent(), "version 2");
    EXPECT_EQ(uploads(), 1) << "the same version was sent twice";
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

TEST_F(DocumentTest, AnEndTheProgramSeesAsksAndKeepsTheCopyWhileSavesGoOn)
{
    // The editor that kept the copy open lets go of it and keeps running: the program asks, and takes
    // nothing away before the answer; a save meanwhile is sent and takes the question away.
    setSiteSetting("AskForCheckin", true);
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    keepsThenLetsGo(*editor, task);
    ASSERT_TRUE(waitAsked(task));
    EXPECT_TRUE(task->awaitsCheckinAnswer());
    EXPECT_TRUE(registered(task));
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));

    ASSERT_EQ(editor->command("inplace version 3"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 3"; }, 15000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("hideCheckinQuestion", task->taskID()) == 1; }));
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_TRUE(registered(task)) << "the editing goes on";
    EXPECT_FALSE(task->awaitsCheckinAnswer());

    // Asked again when the editor quits, now for certain; "No": the document stays checked out and
    // the local editing ends, its every save sent, and nothing is asked any more.
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitAsked(task, 2));
    answerCheckinQuestion(task, false);
    ASSERT_TRUE(waitGone(task));
    EXPECT_FALSE(QFileInfo::exists(task->taskPath()));
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_EQ(uploads(), 2);
    drainMainQueue();
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 2);
}

TEST_F(DocumentTest, DoneEditingWhileTheEditorHoldsTheCopyTellsTheUserAndEndsWhenItLetsGo)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 15000));

    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts->alerts().size() == 1; })) << "the user is told to close it first";
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_TRUE(registered(task)) << "the document went back while its editor shows it";
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    // The user closes the document; the editor keeps running. The site does not ask before a
    // check-in: the user's word is enough.
    ASSERT_EQ(editor->command("leave"), "ok");
    ASSERT_TRUE(waitGone(task));
    drainMainQueue();
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 0);
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(uploads(), 1);
}

// A download of a 3 MiB document whose first part the server holds until let go. The parts are asked
// for together and arrive in any order; the download takes them in order, so it waits for the first
// one.
class FirstPartHeld : public FirstCallHeld {
public:
    explicit FirstPartHeld(Fixtures::CrmServer& server)
        : FirstCallHeld(server, "ReadStreamPart",
                        [](const Fixtures::CrmCall& call) { return call.integerField("StreamPosition") == 0; })
    {
        server.withModel([](Fixtures::CrmModel& model) { model.documents[42].content = QByteArray(3 * 1048576, 'x'); });
    }
};

// Done editing while the editor started for the copy shows it (it read it and holds nothing): the
// user is told to close it there first, in words that say what follows on the document's site, and the
// alert goes once the document has ended.
struct CloseFirstCase {
    const char* name;
    bool askForCheckin;
};

class DocumentCloseFirst : public DocumentTest, public testing::WithParamInterface<CloseFirstCase> {};

TEST_P(DocumentCloseFirst, DoneEditingWhileTheEditorShowsTheCopyWaitsForItToQuit)
{
    setSiteSetting("AskForCheckin", GetParam().askForCheckin);
    const auto shown = commandShownByItsLaunch();
    const auto task = shown.first;
    FakeEditor* editor = shown.second;
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitForProbes(task, 2));

    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts->alerts().size() == 1; })) << "the user is not told to close it first";
    EXPECT_EQ(alerts->alerts().first(),
              qtTrId(GetParam().askForCheckin ? "DOCUMENT_STILL_OPEN_IN_EDITOR" : "DOCUMENT_STILL_OPEN_IN_EDITOR_CHECKIN").arg("Offer.docx"));
    EXPECT_EQ(alerts->keysUp().size(), 1) << "the alert cannot be taken away";
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_TRUE(registered(task)) << "the document went back while its editor shows it";
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    // A save before closing is sent; quitting the editor ends it as the user said.
    ASSERT_EQ(editor->command("rename version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 15000));
    ASSERT_EQ(editor->command("close"), "ok");
    if (GetParam().askForCheckin) {
        ASSERT_TRUE(waitAsked(task));
        answerCheckinQuestion(task, true);
    }
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_TRUE(alerts->keysUp().isEmpty()) << "the alert stays after its document has ended";
    EXPECT_EQ(alerts->alerts().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sites, DocumentCloseFirst,
                         testing::Values(CloseFirstCase { "CheckingInWithoutAsking", false },
                                         CloseFirstCase { "AskingFirst", true }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, TheCloseFirstAlertGoesWithItsTask)
{
    const auto [task, editor] = editedWithoutSending();
    ASSERT_TRUE(editor && task->hasUnsentEdits());
    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts->keysUp().size() == 1; })) << "no alert that can be taken away";
    // The task ends by another road while its end waits for the editor: the site is deleted.
    store->removeSite(store->siteWithName(siteName()));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !registered(task); }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return alerts->keysUp().isEmpty(); })) << "the alert stays after its task ended";
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 2");
}

TEST_F(DocumentTest, DoneEditingDuringTheDownloadOpensNothingAndGivesTheDocumentBack)
{
    FirstPartHeld download(server);
    const auto task = command();
    ASSERT_TRUE(download.waitEntered());
    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->sessionState() == EditingSession::State::Ending; }));
    download.letGo();
    ASSERT_TRUE(waitGone(task));
    manager->taskQueue().sync([] {});
    drainMainQueue();
    EXPECT_TRUE(opened().isEmpty()) << "opened after the user ended it";
    EXPECT_EQ(callCount("CheckinDocument"), 1) << "the document goes back";
    EXPECT_EQ(presenter->count("showCheckinQuestion"), 0);
}

// The user opens the document again while the question is up: a new editor on the same copy. The
// question goes, and its answer, clicked before it went, ends nothing under the editor opened again,
// however long that editor takes to open.
enum class OpenedFrom { Crm, TasksWindow };

struct OpenAgainCase {
    const char* name;
    OpenedFrom from;
    bool lateAnswer;
};

class DocumentOpenedAgainWhileAsked : public DocumentTest, public testing::WithParamInterface<OpenAgainCase> {};

TEST_P(DocumentOpenedAgainWhileAsked, TakesTheQuestionAwayAndALateAnswerEndsNothing)
{
    setSiteSetting("AskForCheckin", true);
    const auto task = command();
    auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitEditorKnown(task));
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitAsked(task));
    EXPECT_EQ(presenter->calls("showCheckinQuestion").last().text, "AfterCertainEnd");

    TasksUIViewModel tasksWindow;
    if (GetParam().from == OpenedFrom::Crm) {
        ASSERT_EQ(command().get(), task.get());
    } else {
        tasksWindow.updateTaskList();
        ASSERT_EQ(tasksWindow.tasks().size(), 1);
        tasksWindow.openTask(tasksWindow.tasks().first());
    }
    // The editor opened again takes its time (a busy machine): the task looks at the copy meanwhile,
    // and the end it saw before tells nothing of that editor.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return opened().size() == 2; })) << "not opened again";
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_EQ(asked(task), 1) << "asked again before the editor opened again was seen";
    auto again = editorForNextOpen();
    ASSERT_TRUE(again && again->waitOpen());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("hideCheckinQuestion", task->taskID()) == 1; }))
        << "the question stays up over the editor that was opened again";
    answerCheckinQuestion(task, GetParam().lateAnswer);
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_TRUE(registered(task)) << "ended under the editor opened again";
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    ASSERT_EQ(again->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 15000));
    ASSERT_EQ(again->command("close"), "ok");
    ASSERT_TRUE(waitAsked(task, 2));
    answerCheckinQuestion(task, true);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, DocumentOpenedAgainWhileAsked,
                         testing::Values(OpenAgainCase { "FromTheCrmWithALateNo", OpenedFrom::Crm, false },
                                         OpenAgainCase { "FromTheTasksWindowWithALateYes", OpenedFrom::TasksWindow, true }),
                         [](const auto& info) { return std::string(info.param.name); });

// The CRM opens the document again while its end is carried out (the closing upload waits on the
// task queue, which the test holds): the ending task is never reused, so its end never removes the
// copy under the editor of the new open. The end runs to its finish, leaving the document checked out
// for the new open, which then fetches the document afresh, edits and sends it.
TEST_F(DocumentTest, OpeningAgainWhileTheEndRunsWaitsForItAndStartsAfresh)
{
    auto [task, editor] = editedWithoutSending();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitEditorKnown(task));
    auto queueHeld = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    manager->taskQueue().async([queueHeld, release] {
        queueHeld->release();
        release->acquire();
    });
    const auto releaseQueue = qScopeGuard([release] { release->release(); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return queueHeld->available() > 0; }));
    ASSERT_EQ(editor->command("close"), "ok");
    // The closing upload waits on the task queue.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return task->sessionState() == EditingSession::State::Ending && task->state() == TaTaskStatus::markedForInvestigation;
    }, 30000));
    EXPECT_TRUE(task->isUnderInvestigation() && task->endUnderWay());
    EXPECT_TRUE(manager->openDocuments().isEmpty()) << "an ending document counts as open";

    // The new open. Its editor reads the copy and lets go of it, as gedit does: only the task's own
    // judgement keeps the copy.
    const qsizetype opensBefore = opened().size();
    const auto again = command();
    release->release();
    setSiteSetting("UploadOnlyOnClose", false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return opened().size() > opensBefore; }, 30000));
    const QString reopened = opened().at(opensBefore);
    FakeEditor second(editorProgram, reopened, 0, QStringLiteral("gedit"));
    ASSERT_TRUE(second.waitOpen());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !registered(task); }, 30000)) << "the first end never finished";
    EXPECT_NE(again.get(), task.get()) << "the ending task was reused";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in under the new open";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return registered(again) && again->state() == TaTaskStatus::editing; }, 30000));
    EXPECT_EQ(reopened, again->filePath());
    EXPECT_EQ(TestSupport::readFile(reopened), "version 2") << "the new open has the edit the end sent";

    ASSERT_EQ(second.command("inplace version 3"), "ok");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 3"; }, 30000))
        << "the save of the new open went nowhere: its copy was removed";
    EXPECT_TRUE(QFileInfo::exists(reopened));
}

// The task's own writes beside the copy (its record) are no save: a question up stays, and a version
// whose upload failed is not sent again by them.
TEST_F(DocumentTest, TheTasksOwnRecordWriteWhileAskedIsNoSave)
{
    setSiteSetting("AskForCheckin", true);
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    server.failNext(Fixtures::CrmFailure::SoapFault500, "BeginWriteStream");
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showUploadFailedToaster", task->taskID()) == 1; }, 20000));
    ASSERT_TRUE(waitEditorKnown(task));
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitAsked(task));
    manager->taskQueue().sync([] {});
    const int attempts = callCount("BeginWriteStream");

    // The tasks window's organisation name arrives: the task writes its record.
    const int changes = task->folderChangesSeen();
    QVariantMap attributes = task->attributes();
    attributes.insert("CompanyName", "Example Ltd");
    task->setAttributes(attributes);
    task->serializeTask();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->folderChangesSeen() > changes; }));
    manager->taskQueue().sync([] {});
    drainMainQueue();
    EXPECT_TRUE(task->awaitsCheckinAnswer()) << "the record write took the question away";
    EXPECT_EQ(presenter->count("hideCheckinQuestion", task->taskID()), 0);
    EXPECT_EQ(callCount("BeginWriteStream"), attempts) << "the failed version was sent again";
    EXPECT_EQ(asked(task), 1);

    // Yes: the version the server has not got goes with the end.
    answerCheckinQuestion(task, true);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(serverContent(), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

TEST_F(DocumentTest, DeletingTheSiteTakesItsQuestionAwayAndAsksNoMore)
{
    setSiteSetting("AskForCheckin", true);
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    // The editor lets go of the copy it kept open and runs on: the program cannot tell.
    keepsThenLetsGo(*editor, task);
    ASSERT_TRUE(waitAsked(task));
    EXPECT_EQ(presenter->calls("showCheckinQuestion").last().text, "AfterUncertainEnd");

    store->removeSite(store->siteWithName(siteName()));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !alerts->alerts().isEmpty(); }));
    drainMainQueue();
    EXPECT_EQ(presenter->count("hideCheckinQuestion", task->taskID()), 1) << "the question of a deleted site stays up";
    EXPECT_FALSE(task->awaitsCheckinAnswer());
    answerCheckinQuestion(task, true);
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(task));
    drainMainQueue();
    EXPECT_EQ(asked(task), 1);
    EXPECT_EQ(callCount("CheckinDocument"), 0);
}

TEST_F(DocumentTest, UploadOnlyOnCloseSendsOnceWhenTheDocumentCloses)
{
    setSiteSetting("UploadOnlyOnClose", true);
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    ASSERT_EQ(editor->command("rename version 3"), "ok");
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(uploads(), 1);
    EXPECT_EQ(serverContent(), "version 3");
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

TEST_F(DocumentTest, ASaveDuringAnUploadIsSentNext)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);

    auto entered = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    const auto letGo = qScopeGuard([release] { release->release(); });
    auto standard = Fixtures::defaultCrmOperationHandlers().value("WriteStreamPart");
    auto first = std::make_shared<std::atomic<bool>>(true);
    server.setOperationHandler("WriteStreamPart", [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
        if (first->exchange(false)) {
            entered->release();
            release->acquire();
        }
        return standard(call, model);
    });

    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return entered->available() > 0; }, 15000));
    ASSERT_EQ(editor->command("inplace version 3"), "ok");
    release->release();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return uploads() == 2; }, 20000));
    EXPECT_EQ(serverContent(), "version 3");
}

TEST_F(DocumentTest, TwoEventsOfOneSaveQueueOneUploadSoAFailedSaveIsNotSentBehindTheNotice)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    // The task queue is held while the save's folder events are checked, as on a busy machine: each
    // check finds the save unsent before any upload has started.
    auto release = std::make_shared<QSemaphore>();
    const auto letGo = qScopeGuard([release] { release->release(); });
    manager->taskQueue().async([release] { release->acquire(); });
    server.failNext(Fixtures::CrmFailure::SoapFault500, "BeginWriteStream");
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    EXPECT_TRUE(task->handlePossibleFileChange(false));
    EXPECT_TRUE(task->handlePossibleFileChange(false));
    release->release();
    manager->taskQueue().sync([] {});

    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showUploadFailedToaster", task->taskID()) == 1; }));
    EXPECT_EQ(callCount("BeginWriteStream"), 1) << "the failed save is sent again only by a new save";
    EXPECT_EQ(serverContent(), "version 1");
    EXPECT_TRUE(presenter->isToasterShown("uf-" + task->taskID()));
}

struct UploadFailure {
    const char* name;
    std::function<void(Fixtures::CrmServer&)> arm;
};

class DocumentUploadFailure : public DocumentTest, public testing::WithParamInterface<UploadFailure> {};

TEST_P(DocumentUploadFailure, KeepsTheEditUntilALaterUploadSucceeds)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    const QVariant uploadedBefore = record(task).value("LastUploadedMTime");

    GetParam().arm(server);
    const int callsBefore = int(server.calls().size());
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    // The failed upload has run once the task is editing again after calls to the server.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return int(server.calls().size()) > callsBefore && task->state() == TaTaskStatus::editing
            && !QFileInfo::exists(task->filePath() + ".uploadfile");
    }, 20000));
    manager->taskQueue().sync([] {});
    EXPECT_EQ(serverContent(), "version 1");
    EXPECT_EQ(record(task).value("LastUploadedMTime"), uploadedBefore);
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    // One notice, naming the document; no alert that names none.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showUploadFailedToaster", task->taskID()) == 1; }));
    EXPECT_EQ(presenter->calls("showUploadFailedToaster").first().text, "Offer.docx");
    EXPECT_EQ(presenter->calls("showUploadFailedToaster").first().number, double(int(TaskPresenter::UploadProblem::Failed)));
    EXPECT_TRUE(alerts->alerts().isEmpty()) << alerts->alerts().join(", ").toStdString();

    // Closing sends the edit.
    server.clearFailures();
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(serverContent(), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

Fixtures::CrmReply rejectedHello(const Fixtures::CrmCall&, Fixtures::CrmModel& model)
{
    Fixtures::CrmReply reply = Fixtures::CrmReply::ok(model);
    reply.responseCode = QStringLiteral("AuthenticationFailed");
    return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DocumentUploadFailure,
    testing::Values(
        UploadFailure { "BeginWriteStream", [](Fixtures::CrmServer& s) { s.failNext(Fixtures::CrmFailure::SoapFault500, "BeginWriteStream"); } },
        UploadFailure { "WriteStreamPart", [](Fixtures::CrmServer& s) { s.failNext(Fixtures::CrmFailure::SoapFault500, "WriteStreamPart"); } },
        UploadFailure { "EndWriteStream", [](Fixtures::CrmServer& s) { s.failNext(Fixtures::CrmFailure::SoapFault500, "EndWriteStream"); } },
        UploadFailure { "ClosedConnection", [](Fixtures::CrmServer& s) { s.failNextByClosing("WriteStreamPart"); } },
        UploadFailure { "RejectedHello", [](Fixtures::CrmServer& s) {
            auto standard = Fixtures::defaultCrmOperationHandlers().value("Hello");
            auto once = std::make_shared<std::atomic<bool>>(true);
            s.setOperationHandler("Hello", [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
                return once->exchange(false) ? rejectedHello(call, model) : standard(call, model);
            });
        } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, AFailedClosingUploadKeepsTheTaskForTheResumeToaster)
{
    setSiteSetting("UploadOnlyOnClose", true);
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    server.failNext(Fixtures::CrmFailure::SoapFault500, "WriteStreamPart");
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showResumeToaster", task->taskID()) == 1; }, 20000));
    EXPECT_TRUE(registered(task));
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    // The toaster's Upload sends it and ends the task.
    task->userAct(TADocumentTask::UserAct::ResumeUpload);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(serverContent(), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

TEST_F(DocumentTest, ACopyCheckedOutByAnotherUserIsReadOnlyAndNeverSent)
{
    putDocument(kDocumentId, "Offer.docx", "version 1", "CheckedOutOther");
    const auto task = command();
    // The application takes its time to start: the copy waits for it.
    auto editor = editorForNextOpen(/*delayMs=*/5000);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return record(task).value("State") == 3; }, 15000));
    // The task lifts the folder's write bit for the moment of its own record writes: wait for the
    // locked modes instead of reading them once.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return mode(task->filePath()) == 0400; }, 5000));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return mode(task->taskPath()) == 0500; }, 5000));
    EXPECT_EQ(record(task).value("Locked"), true);
    EXPECT_TRUE(task->isLocked());
    ASSERT_TRUE(editor->waitOpen(20000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 15000));
    EXPECT_TRUE(registered(task)) << "the copy waited for its application";
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 1");

    EXPECT_EQ(editor->command("inplace version 2"), "failed");
    EXPECT_EQ(editor->command("rename version 3"), "failed");
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(callCount("BeginWriteStream"), 0);
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_EQ(serverContent(), "version 1");
}

TEST_F(DocumentTest, ACancelDuringTheDownloadLeavesNothingBehind)
{
    FirstPartHeld download(server);
    const auto task = command();
    ASSERT_TRUE(download.waitEntered());
    // The cancel asks the server about the document while the part still hangs: cancel from a
    // thread of its own and let the part go once the cancel is registered.
    std::thread canceller([task] { task->cancel(); });
    const auto joinCanceller = qScopeGuard([&] {
        download.letGo();
        if (canceller.joinable())
            canceller.join();
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return center->taskIdsToCancel().contains(task->taskID()); }));
    download.letGo();
    canceller.join();
    ASSERT_TRUE(waitGone(task));
    manager->taskQueue().sync([] {});
    drainMainQueue();
    EXPECT_FALSE(QFileInfo::exists(task->taskPath()));
    EXPECT_TRUE(opened().isEmpty());
    EXPECT_EQ(QDir(m_support.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "the copy never arrived";
    EXPECT_EQ(presenter->count("showCheckinQuestion"), 0);
}

TEST_F(DocumentTest, ATemplateIsReadWithTheTasksLanguage)
{
    putDocument(-17, "Letter.dotx", "template bytes");
    const auto task = command("-17", { { "LanguageCode", "de" } });
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "template bytes");
    const auto begin = server.lastCall("BeginReadTemplateStream");
    ASSERT_TRUE(begin);
    EXPECT_EQ(begin->field("LanguageCode"), "de");
    EXPECT_EQ(begin->integerField("DocumentId"), -17);
}

TEST_F(DocumentTest, AnExecutableIsNeitherOpenedNorKept)
{
    putDocument(kDocumentId, "run.sh", "#!/bin/sh\necho hello\n");
    const auto task = command();
    ASSERT_TRUE(waitGone(task));
    drainMainQueue();
    EXPECT_TRUE(opened().isEmpty());
    EXPECT_EQ(alerts->alerts(), QStringList { qtTrId("DOCUMENT_NOT_OPENED") });
}

// Server file names and document identifiers decide where the copy goes and what is asked for.
struct CommandCase {
    const char* name;
    QString documentId;
    QString serverName;
    std::optional<QString> localName; // nothing: no download at all
};

class DocumentCommand : public DocumentTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(DocumentCommand, KeepsTheCopyInsideItsFolder)
{
    const CommandCase& c = GetParam();
    putDocument(kDocumentId, c.serverName, "bytes");
    putDocument(-17, c.serverName, "bytes");
    putDocument(5, c.serverName, "bytes");
    const auto task = command(c.documentId);
    if (!c.localName) {
        ASSERT_TRUE(waitGone(task));
        EXPECT_EQ(callCount("BeginReadStream") + callCount("BeginReadTemplateStream"), 0);
        EXPECT_TRUE(opened().isEmpty());
        return;
    }
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    EXPECT_EQ(task->filename(), *c.localName);
    EXPECT_EQ(opened(), QStringList { task->taskPath() + "/" + *c.localName });
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "bytes");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentCommand,
    testing::Values(
        CommandCase { "PlainId", "42", "Offer.docx", QString("Offer.docx") },
        CommandCase { "TemplateId", "-17", "Offer.docx", QString("Offer.docx") },
        CommandCase { "PlusSign", "+5", "Offer.docx", QString("Offer.docx") },
        CommandCase { "Blanks", " 42", "Offer.docx", QString("Offer.docx") },
        CommandCase { "TrailingLetters", "42abc", "Offer.docx", std::nullopt },
        CommandCase { "Letters", "abc", "Offer.docx", std::nullopt },
        CommandCase { "EmptyId", "", "Offer.docx", std::nullopt },
        CommandCase { "BeyondInt32", "2147483648", "Offer.docx", std::nullopt },
        CommandCase { "Brackets", "42", "Offer [final].docx", QString("Offer (final).docx") },
        CommandCase { "Umlaut", "42", QString::fromUtf8("Zürich Offer.docx"), QString::fromUtf8("Zürich Offer.docx") },
        CommandCase { "ParentPath", "42", "../../x", std::nullopt },
        CommandCase { "Subfolder", "42", "a/b", std::nullopt },
        CommandCase { "DotDot", "42", "..", std::nullopt },
        CommandCase { "Dot", "42", ".", std::nullopt },
        CommandCase { "Hidden", "42", ".hidden", QString("_hidden") },
        CommandCase { "Record", "42", "task.plist", QString("_task.plist") }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Tests across a restart (DocumentTest::restart()).
class DocumentRestart : public DocumentTest {};

TEST_F(DocumentRestart, AnEditedClosedCopyIsOfferedAndKept)
{
    auto [task, editor] = editedWithoutSending();
    ASSERT_TRUE(editor && task->hasUnsentEdits());
    task->end();
    editor.reset(); // killed with the run

    restart();
    ASSERT_EQ(manager->tasks().size(), 1);
    const TATaskPtr reloaded = manager->tasks().first();
    EXPECT_EQ(reloaded->taskID(), task->taskID());
    EXPECT_EQ(reloaded->state(), TaTaskStatus::resumed);
    EXPECT_TRUE(reloaded->isResumed() && !reloaded->isEditing());
    EXPECT_EQ(manager->openDocuments(), QList<TATaskPtr> { reloaded });
    EXPECT_EQ(presenter->count("showResumeToaster", task->taskID()), 1);
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_EQ(serverContent(), "version 1");
}

TEST_F(DocumentRestart, AnEditedCopyStillOpenIsOfferedInsteadOfReopened)
{
    const auto [task, editor] = editedWithoutSending();
    ASSERT_TRUE(editor && task->hasUnsentEdits());

    // The editor still holds the copy: the unsent edit is offered all the same.
    restart();
    ASSERT_EQ(manager->tasks().size(), 1);
    EXPECT_EQ(presenter->count("showResumeToaster", task->taskID()), 1);
    EXPECT_EQ(opened().count(task->filePath()), 1) << "not opened again without asking";
    EXPECT_EQ(serverContent(), "version 1");
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 2");
}

TEST_F(DocumentRestart, TheEditorOfALaunchKeepsTheCopyAcrossARestart)
{
    // Only the launch tells that the editor runs: the default application is another program, and
    // the editor reads the copy and lets go of it.
    const auto shown = commandShownByItsLaunch();
    const auto task = shown.first;
    FakeEditor* editor = shown.second;
    ASSERT_TRUE(editor);

    // The launch is the editor's own process: its entry names no processes seen below it, and whether
    // an instance of the default application ran when it was made.
    ASSERT_EQ(record(task).value("EditorLaunches").toList().size(), 1);
    EXPECT_EQ(record(task).value("EditorLaunches").toList().first().toMap().keys(),
              (QStringList { "ApplicationRanBefore", "Pid", "StartTime" }));
    // Three restarts while the editor runs: each watches it as it is, none opens the copy again.
    std::shared_ptr<TADocumentTask> reloaded;
    for (int run = 0; run < 3; ++run) {
        restart();
        ASSERT_EQ(manager->tasks().size(), 1) << "the copy was removed while its editor runs";
        reloaded = std::dynamic_pointer_cast<TADocumentTask>(manager->tasks().first());
        ASSERT_TRUE(reloaded);
        ASSERT_TRUE(waitForProbes(reloaded, 3));
        EXPECT_TRUE(reloaded->hasSeenWindowOpen());
    }
    EXPECT_EQ(presenter->count("showResumeToaster"), 0);
    EXPECT_EQ(opened().size(), 1) << "one editor";
    // Nothing tells it from a launch that handed the copy on: its quit ends it with the notice.
    keepsEditingThenSavesAndQuits(*editor, reloaded, QuitEnds::WithTheNotice);
}

TEST_F(DocumentRestart, ARecordNamingTheFirstProcessOrThisProgramKeepsNothingOpen)
{
    // A closed copy whose record names, as its launch's processes, pid 1 and this program with their
    // real start times: neither is an editor, nor is everything that descends from them.
    const auto task = command();
    auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    task->end();
    editor.reset();
    QVariantMap saved = record(task);
    const auto process = [](qint64 pid) {
        return QVariantMap { { "Pid", pid }, { "StartTime", Workspace::processStartTime(pid).value_or(0) } };
    };
    QVariantMap launch = process(1);
    launch.insert("Processes", QVariantList { process(qint64(::getpid())) });
    QVariantMap ours = process(qint64(::getpid()));
    saved.insert("EditorLaunches", QVariantList { launch, ours });
    ASSERT_TRUE(PropertyList::write(task->taskPath() + "/task.plist", saved));

    // What the first run saw of its editor (the holder) decides: it has ended.
    restart();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return manager->tasks().isEmpty(); }))
        << "kept open by the machine's first process or by this program";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !QFileInfo::exists(task->taskPath()); }));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

TEST_F(DocumentRestart, ACopyStillOpenIsResumedAndWatched)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);

    restart();
    ASSERT_EQ(manager->tasks().size(), 1);
    const auto reloaded = std::dynamic_pointer_cast<TADocumentTask>(manager->tasks().first());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->filePath(), task->filePath());
    EXPECT_EQ(presenter->count("showResumeToaster"), 0);
    EXPECT_EQ(opened().count(task->filePath()), 1) << "not opened again while its editor holds it";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return reloaded->hasSeenWindowOpen(); }, 15000));

    ASSERT_EQ(editor->command("rename version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 15000));
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(reloaded));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

TEST_F(DocumentRestart, StillEditingIsKeptAcrossAStop)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    keepsThenLetsGo(*editor, task);
    ASSERT_TRUE(waitAsked(task));
    answerCheckinQuestion(task, false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return record(task).value("StillEditing") == true; }))
        << "the answer is not in the task record";

    // Stopped right after the answer, and started again: the answer stands.
    restart();
    ASSERT_EQ(manager->tasks().size(), 1);
    const auto reloaded = std::dynamic_pointer_cast<TADocumentTask>(manager->tasks().first());
    ASSERT_TRUE(reloaded);
    ASSERT_TRUE(waitForProbes(reloaded, 4));
    drainMainQueue();
    EXPECT_EQ(asked(task), 1) << "asked again at the start after Still editing";
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(callCount("CheckinDocument"), 0);
}

// Discard in the pop-up of unsent edits, with the editor closed and the site asking before a check-in:
// the question comes. The discarded edit is never sent; a save made after the Discard (the user took
// the editing up again) is, before the document goes back.
struct DiscardCase {
    const char* name;
    bool savesAfterwards;
};

class DocumentDiscard : public DocumentRestart, public testing::WithParamInterface<DiscardCase> {};

TEST_P(DocumentDiscard, DropsOnlyTheEditThePopUpNamed)
{
    setSiteSetting("AskForCheckin", true);
    auto [task, editor] = editedWithoutSending();
    ASSERT_TRUE(editor && task->hasUnsentEdits());
    task->end();
    editor.reset();

    restart();
    ASSERT_EQ(manager->tasks().size(), 1);
    const auto reloaded = std::dynamic_pointer_cast<TADocumentTask>(manager->tasks().first());
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(presenter->count("showResumeToaster", task->taskID()), 1);
    reloaded->userAct(TADocumentTask::UserAct::ResumeDiscard);
    ASSERT_TRUE(waitAsked(reloaded));
    struct stat copy {};
    ASSERT_EQ(::stat(QFile::encodeName(reloaded->filePath()).constData(), &copy), 0);
    EXPECT_EQ(record(reloaded).value("LastUploadedMTime").toLongLong(),
              qint64(copy.st_mtim.tv_sec) * 1000000000LL + qint64(copy.st_mtim.tv_nsec))
        << "the copy as it stands is not recorded as what the server has";
    if (GetParam().savesAfterwards) {
        // The user opens the copy by hand and saves.
        FakeEditor later(editorProgram, reloaded->filePath(), 0, QStringLiteral("gedit"));
        ASSERT_TRUE(later.waitOpen());
        ASSERT_EQ(later.command("inplace version 3"), "ok");
        ASSERT_EQ(later.command("close"), "ok");
    }
    answerCheckinQuestion(reloaded, true);
    ASSERT_TRUE(waitGone(reloaded));
    if (GetParam().savesAfterwards) {
        EXPECT_EQ(serverContent(), "version 3") << "the edit made after the Discard was dropped";
        EXPECT_EQ(uploads(), 1);
    } else {
        EXPECT_EQ(serverContent(), "version 1") << "the discarded version was sent";
        EXPECT_EQ(uploads(), 0);
    }
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

INSTANTIATE_TEST_SUITE_P(Saves, DocumentDiscard,
                         testing::Values(DiscardCase { "NothingMore", false }, DiscardCase { "ASaveAfterwards", true }),
                         [](const auto& info) { return std::string(info.param.name); });

// The editor still shows the copy when the pop-up of unsent edits offers them (the program was killed,
// then the user saved): Discard drops that edit, watching goes on, and the next save is sent.
TEST_F(DocumentRestart, DiscardWhileTheEditorStillShowsTheCopyDropsThatEditOnly)
{
    const auto [task, editor] = editedWithoutSending();
    ASSERT_TRUE(editor && task->hasUnsentEdits());
    restart();
    ASSERT_EQ(manager->tasks().size(), 1);
    const auto reloaded = std::dynamic_pointer_cast<TADocumentTask>(manager->tasks().first());
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(presenter->count("showResumeToaster", task->taskID()), 1);
    // From now on every save is sent as it is made.
    setSiteSetting("UploadOnlyOnClose", false);

    reloaded->userAct(TADocumentTask::UserAct::ResumeDiscard);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return reloaded->probesDone() > 0; }, 15000)) << "not watched after the Discard";
    ASSERT_TRUE(waitForProbes(reloaded, 6));
    manager->taskQueue().sync([] {});
    EXPECT_EQ(uploads(), 0) << "the discarded edit was sent";
    EXPECT_EQ(serverContent(), "version 1");
    EXPECT_TRUE(registered(reloaded));

    ASSERT_EQ(editor->command("inplace version 3"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 3"; }, 15000)) << "the later save was not sent";
    EXPECT_EQ(uploads(), 1);
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(reloaded));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

// A question that was up when the program stopped, with an edit the server has not received: the
// pop-up of unsent edits comes first; once it is answered the question comes back while it is still
// undecided. Open is the user opening the document again: the question goes.
struct QuestionAfterResumeCase {
    const char* name;
    TADocumentTask::UserAct choice;
    bool askedAgain;
    QByteArray sent;
};

class DocumentQuestionAfterResume : public DocumentRestart, public testing::WithParamInterface<QuestionAfterResumeCase> {};

TEST_P(DocumentQuestionAfterResume, ComesBackOnceThePopUpIsAnswered)
{
    setSiteSetting("AskForCheckin", true);
    setSiteSetting("UploadOnlyOnClose", true);
    // An editor that holds the copy while it shows it: seen holding it, it is the editor.
    const auto shown = commandShownByItsLaunch("hold");
    const auto task = shown.first;
    FakeEditor* editor = shown.second;
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitEditorKnown(task));
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasUnsentEdits(); }));
    task->end();
    QVariantMap saved = record(task);
    saved.insert(QString(EditingSession::kQuestionKey), QStringLiteral("AfterCertainEnd"));
    ASSERT_TRUE(PropertyList::write(task->taskPath() + "/task.plist", saved));

    restart();
    ASSERT_EQ(manager->tasks().size(), 1);
    const auto reloaded = std::dynamic_pointer_cast<TADocumentTask>(manager->tasks().first());
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(presenter->count("showResumeToaster", task->taskID()), 1);
    EXPECT_EQ(asked(task), 0) << "asked before the pop-up of unsent edits";

    reloaded->userAct(GetParam().choice);
    if (GetParam().askedAgain) {
        ASSERT_TRUE(waitAsked(reloaded)) << "the question up at the stop did not come back";
    } else {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("hideCheckinQuestion", task->taskID()) == 1; }))
            << "the question was not taken away when the document was opened again";
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == GetParam().sent; }, 15000));
    ASSERT_TRUE(waitForProbes(reloaded, 4));
    manager->taskQueue().sync([] {});
    drainMainQueue();
    EXPECT_EQ(asked(task), GetParam().askedAgain ? 1 : 0);
    EXPECT_EQ(reloaded->awaitsCheckinAnswer(), GetParam().askedAgain);
    EXPECT_EQ(serverContent(), GetParam().sent);
    EXPECT_TRUE(registered(reloaded));
    EXPECT_EQ(callCount("CheckinDocument"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, DocumentQuestionAfterResume,
    testing::Values(QuestionAfterResumeCase { "Upload", TADocumentTask::UserAct::ResumeUpload, true, "version 2" },
                    QuestionAfterResumeCase { "Discard", TADocumentTask::UserAct::ResumeDiscard, true, "version 1" },
                    QuestionAfterResumeCase { "Open", TADocumentTask::UserAct::ResumeOpen, false, "version 1" }),
    [](const auto& info) { return std::string(info.param.name); });

// The server fails the call that asks whether it still has the document checked out, before the
// check-in of an end seen for certain. A failed call is no "not checked out": nothing is given back,
// the copy and the task stay, the user is told once, and the next attempt (Done editing, or the next
// start) asks again and gives the document back.
enum class Retry { DoneEditing, Restart };

struct StatusFailureCase {
    const char* name;
    Retry retry;
};

class DocumentStatusFailure : public DocumentRestart, public testing::WithParamInterface<StatusFailureCase> {};

TEST_P(DocumentStatusFailure, KeepsTheCopyAndTheTaskAndTriesAgain)
{
    const auto task = command();
    auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitEditorKnown(task));
    server.failNext(Fixtures::CrmFailure::SoapFault500, "GetCheckoutStatus", 1000);
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts->alerts().size() == 1 || !registered(task); }, 30000));
    EXPECT_TRUE(registered(task)) << "the task ended";
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 1") << "the copy was removed";
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    ASSERT_EQ(alerts->alerts().size(), 1) << "the user is not told";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->sessionState() == EditingSession::State::EndWaitsForServer; }));
    EXPECT_FALSE(task->endUnderWay()) << "a new open would not take the editing up";
    EXPECT_EQ(manager->openDocuments(), QList<TATaskPtr> { task });
    EXPECT_EQ(record(task).value(QString(EditingSession::kDecidedEndKey)), "CheckIn") << "the decision is not kept";
    EXPECT_EQ(alerts->keysUp(), QStringList { "checkout-unknown-" + task->taskID() });
    manager->taskQueue().sync([] {});
    drainMainQueue();
    EXPECT_EQ(alerts->alerts().size(), 1) << "told more than once";

    server.clearFailures();
    if (GetParam().retry == Retry::DoneEditing) {
        task->userAct(TADocumentTask::UserAct::DoneEditing);
        ASSERT_TRUE(waitGone(task));
        EXPECT_TRUE(alerts->keysUp().isEmpty()) << "the message stays after the document went back";
    } else {
        restart();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return manager->tasks().isEmpty() && !QFileInfo::exists(task->taskPath()); }));
    }
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(server.model().documents.value(kDocumentId).checkoutStatus, "NotCheckedOut");
}

INSTANTIATE_TEST_SUITE_P(Retries, DocumentStatusFailure,
                         testing::Values(StatusFailureCase { "DoneEditing", Retry::DoneEditing },
                                         StatusFailureCase { "NextStart", Retry::Restart }),
                         [](const auto& info) { return std::string(info.param.name); });

// An end decided before the program stopped (the record says so) is completed at the next start:
// nothing is asked or offered again, a check-in the server made already is not repeated, nothing is
// sent to a document given back, and a copy with edits the server has not received is kept.
struct DecidedEndCase {
    const char* name;
    bool serverCheckedItIn;
    bool unsentEdit;
};

class DocumentDecidedEnd : public DocumentRestart, public testing::WithParamInterface<DecidedEndCase> {};

TEST_P(DocumentDecidedEnd, IsCompletedAtTheStart)
{
    const DecidedEndCase& c = GetParam();
    setSiteSetting("AskForCheckin", true);
    setSiteSetting("UploadOnlyOnClose", true);
    // The editor the open started shows the copy and runs on: nothing of it ends.
    const auto shown = commandShownByItsLaunch();
    const auto task = shown.first;
    FakeEditor* editor = shown.second;
    ASSERT_TRUE(editor);
    if (c.unsentEdit) {
        ASSERT_EQ(editor->command("inplace version 2"), "ok");
        ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasUnsentEdits(); }));
    }
    // The user's Yes was written, and the program stopped before the end was carried out.
    task->end();
    QVariantMap saved = record(task);
    saved.insert(QString(EditingSession::kDecidedEndKey), QStringLiteral("CheckIn"));
    ASSERT_TRUE(PropertyList::write(task->taskPath() + "/task.plist", saved));
    if (c.serverCheckedItIn)
        server.withModel([](Fixtures::CrmModel& model) { model.documents[kDocumentId].checkoutStatus = "NotCheckedOut"; });

    restart();
    const bool kept = c.unsentEdit && c.serverCheckedItIn;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager->tasks().isEmpty(); })) << "the decided end was not completed";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFileInfo::exists(task->taskPath()) == kept; }));
    manager->taskQueue().sync([] {});
    drainMainQueue();
    EXPECT_EQ(presenter->count("showCheckinQuestion"), 0);
    EXPECT_EQ(presenter->count("showResumeToaster"), 0);
    EXPECT_EQ(callCount("CheckinDocument"), c.serverCheckedItIn ? 0 : 1);
    EXPECT_EQ(uploads(), c.unsentEdit && !c.serverCheckedItIn ? 1 : 0);
    if (kept) {
        EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 2") << "the edit is kept for the user";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, DocumentDecidedEnd,
    testing::Values(DecidedEndCase { "CheckedInBeforeTheStop", true, false },
                    DecidedEndCase { "CheckedInBeforeTheStopWithALaterSave", true, true },
                    DecidedEndCase { "StillCheckedOut", false, false },
                    DecidedEndCase { "StillCheckedOutWithTheLastChangeUnsent", false, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentRestart, AQuestionUpWhileTheLaunchRunsIsNotAskedAtTheStart)
{
    // The record says the question was up, and the editor launched for the copy still runs with it:
    // the user opened it again before the stop.
    const auto shown = commandShownByItsLaunch();
    const auto task = shown.first;
    FakeEditor* editor = shown.second;
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitForProbes(task, 2));
    task->end();
    QVariantMap saved = record(task);
    saved.insert(QString(EditingSession::kQuestionKey), QStringLiteral("AfterCertainEnd"));
    ASSERT_TRUE(PropertyList::write(task->taskPath() + "/task.plist", saved));

    restart();
    ASSERT_EQ(manager->tasks().size(), 1);
    const auto reloaded = std::dynamic_pointer_cast<TADocumentTask>(manager->tasks().first());
    ASSERT_TRUE(reloaded);
    ASSERT_TRUE(waitForProbes(reloaded, 3));
    drainMainQueue();
    EXPECT_EQ(asked(task), 0) << "asked at the start while the editor shows the copy";
    EXPECT_FALSE(record(reloaded).contains(QString(EditingSession::kQuestionKey)));
    answerCheckinQuestion(reloaded, false);
    ASSERT_TRUE(waitForProbes(reloaded, 3));
    EXPECT_TRUE(registered(reloaded)) << "an answer nobody was asked ended the editing";
    keepsEditingThenSavesAndQuits(*editor, reloaded, QuitEnds::WithTheNotice);
}

// The folder stays with whatever it holds and the record is set aside, the user told; nothing reaches
// the server, and the file the name points at is left alone.
TEST_F(DocumentRestart, ARecordWithAForeignFileNameIsSetAsideWithoutAskingTheServer)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = m_support.path() + "/" + id;
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(TestSupport::writeFile(m_support.path() + "/victim.txt", "keep me"));
    QUrl url(server.serviceUrl());
    url.setQuery("Module=VlDwa&DocumentId=42");
    const QVariantMap saved { { "Attributes", QVariantMap { { "DocumentId", "42" }, { "Module", "VlDwa" } } },
                              { "TaskId", id }, { "Filename", "../victim.txt" }, { "State", 3 }, { "Type", 1 },
                              { "CreatedDate", QDateTime::currentDateTimeUtc() },
                              { "LastUploadedDate", QDateTime::currentDateTimeUtc().addDays(-1) },
                              { "TaskURL", url.toString() } };
    ASSERT_TRUE(PropertyList::write(folder + "/task.plist", saved, nullptr));

    ASSERT_TRUE(TestSupport::writeFile(folder + "/Offer.docx", "edited"));

    restart();
    EXPECT_TRUE(manager->tasks().isEmpty());
    EXPECT_EQ(TestSupport::readFile(folder + "/Offer.docx"), "edited");
    EXPECT_FALSE(QFileInfo::exists(folder + "/task.plist"));
    EXPECT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(TestSupport::readFile(m_support.path() + "/victim.txt"), "keep me");
    EXPECT_TRUE(server.calls().isEmpty());
    EXPECT_TRUE(opened().isEmpty());
}

} // namespace

namespace {

enum class KillPoint { DownloadStalls, SavedBeforeUpload, WriteStreamPartStalls, ClosedBeforeCleanUp };

struct KillCase {
    const char* name;
    KillPoint point;
};

class DocumentKill : public DocumentTest, public testing::WithParamInterface<KillCase> {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        ASSERT_TRUE(m_configuration.isValid());
        store = &TestConfigurationStore::install(m_configuration.path());
        addSite(GetParam().point == KillPoint::SavedBeforeUpload ? QVariantMap { { "UploadOnlyOnClose", true } }
                                                                  : QVariantMap());
    }
    QStringList childArguments(const QString& documentId = {}) const
    {
        QStringList arguments { m_support.path(), m_configuration.path(), server.serviceUrl() };
        if (!documentId.isEmpty())
            arguments << documentId;
        return arguments;
    }
    QStringList taskFolders() const { return QDir(m_support.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    QTemporaryDir m_configuration;
};

TEST_P(DocumentKill, NoEditIsLost)
{
    const KillPoint point = GetParam().point;
    putDocument(kDocumentId, "Offer.docx", QByteArray(3 * 1048576, 'a'));
    Gate gate;
    if (point == KillPoint::DownloadStalls)
        gate.install(server, "ReadStreamPart", 2);
    if (point == KillPoint::WriteStreamPartStalls)
        gate.install(server, "WriteStreamPart", 1);
    if (point == KillPoint::ClosedBeforeCleanUp)
        gate.install(server, "GetCheckoutStatus", 2); // the first is the lock decision

    auto first = std::make_unique<DocumentChild>(childArguments("42"));
    std::unique_ptr<FakeEditor> editor;
    QString copy;
    if (point == KillPoint::DownloadStalls) {
        ASSERT_TRUE(gate.waitEntered());
    } else {
        const std::optional<QString> opened = first->waitFor("OPEN ");
        ASSERT_TRUE(opened);
        copy = *opened;
        editor = std::make_unique<FakeEditor>(editorProgram, copy);
        ASSERT_TRUE(editor->waitOpen());
        // The first run has seen the copy open.
        ASSERT_TRUE(first->waitForProbes(QFileInfo(QFileInfo(copy).path()).fileName(), 1));
        ASSERT_EQ(editor->command("inplace version 2"), "ok");
        if (point == KillPoint::WriteStreamPartStalls) {
            ASSERT_TRUE(gate.waitEntered());
        }
        if (point == KillPoint::ClosedBeforeCleanUp) {
            ASSERT_EQ(editor->command("close"), "ok");
            ASSERT_TRUE(gate.waitEntered());
        }
    }
    first->kill();
    gate.open();
    if (editor && point != KillPoint::ClosedBeforeCleanUp) {
        ASSERT_EQ(editor->command("close"), "ok");
    }
    editor.reset();

    const int checkinsBefore = callCount("CheckinDocument");
    DocumentChild second(childArguments());
    ASSERT_TRUE(second.waitFor("STARTED"));
    switch (point) {
    case KillPoint::DownloadStalls:
        // Nothing was edited: the half-downloaded task is cleaned up and nothing is opened.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return taskFolders().isEmpty(); }));
        EXPECT_FALSE(second.lines().join('\n').contains("OPEN"));
        break;
    case KillPoint::SavedBeforeUpload:
    case KillPoint::WriteStreamPartStalls:
        ASSERT_TRUE(second.waitFor("RESUME "));
        EXPECT_EQ(TestSupport::readFile(copy), "version 2");
        EXPECT_NE(serverContent(), "version 2");
        break;
    case KillPoint::ClosedBeforeCleanUp:
        EXPECT_EQ(serverContent(), "version 2");
        EXPECT_TRUE(TestSupport::waitUntil([&] { return taskFolders().isEmpty(); }));
        EXPECT_GT(callCount("CheckinDocument"), checkinsBefore);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, DocumentKill,
                         testing::Values(KillCase { "DownloadStalls", KillPoint::DownloadStalls },
                                         KillCase { "SavedBeforeUpload", KillPoint::SavedBeforeUpload },
                                         KillCase { "WriteStreamPartStalls", KillPoint::WriteStreamPartStalls },
                                         KillCase { "ClosedBeforeCleanUp", KillPoint::ClosedBeforeCleanUp }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct EndCase {
    const char* name;
    bool removeSite;
};

class DocumentEndWithEdits : public DocumentTest, public testing::WithParamInterface<EndCase> {};

TEST_P(DocumentEndWithEdits, KeepsTheUnsentEditOnDisk)
{
    const auto [task, editor] = editedWithoutSending();
    ASSERT_TRUE(editor && task->hasUnsentEdits());

    if (GetParam().removeSite) {
        store->removeSite(store->siteWithName(siteName()));
        manager->cancelTasksForSitename(siteName());
    } else {
        task->cancel();
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !registered(task); }));
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_EQ(serverContent(), "version 1");
}

INSTANTIATE_TEST_SUITE_P(Ends, DocumentEndWithEdits,
                         testing::Values(EndCase { "Cancel", false }, EndCase { "SiteRemoved", true }),
                         [](const auto& info) { return std::string(info.param.name); });

// The site of a document open in its editor is deleted: the copy stays while the editor may have it,
// the user is told where, and nothing is checked in or asked. An edit saved afterwards is kept and
// told of at once; a copy left unchanged goes when its editor is done.
struct SiteDeletedCase {
    const char* name;
    const char* mode;
    bool savesAfterwards;
};

class DocumentSiteDeleted : public DocumentTest, public testing::WithParamInterface<SiteDeletedCase> {};

TEST_P(DocumentSiteDeleted, TheCopyStaysWhileItsEditorMayHaveItAndNothingIsCheckedIn)
{
    setSiteSetting("AskForCheckin", true);
    launchEditorsAs(GetParam().mode);
    const auto task = command();
    FakeEditor* editor = launched(0);
    ASSERT_TRUE(editor && editor->waitOpen());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing && task->hasSeenWindowOpen(); }, 15000));
    const QString copy = task->filePath();
    const QString sitename = siteName();

    ASSERT_TRUE(waitEditorKnown(task));
    store->removeSite(store->siteWithName(sitename));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !alerts->alerts().isEmpty(); }));
    EXPECT_EQ(alerts->alerts(), QStringList { qtTrId("DOCUMENT_SITE_GONE_WHILE_OPEN").arg("Offer.docx", sitename, copy) });
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_TRUE(registered(task));
    EXPECT_EQ(TestSupport::readFile(copy), "version 1") << "the copy stays under its editor";

    if (GetParam().savesAfterwards) {
        ASSERT_EQ(editor->command("rename version 2"), "ok");
        ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts->alerts().size() == 2; }, 15000));
        EXPECT_EQ(alerts->alerts().last(), qtTrId("DOCUMENT_UPLOAD_SITE_GONE").arg("Offer.docx", sitename, copy));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !registered(task); }));
    }
    ASSERT_EQ(editor->command("close"), "ok");
    if (GetParam().savesAfterwards) {
        EXPECT_EQ(TestSupport::readFile(copy), "version 2") << "the edit stays for the user";
    } else {
        ASSERT_TRUE(waitGone(task)) << "the unchanged copy goes once its editor is done";
    }
    manager->taskQueue().sync([] {});
    drainMainQueue();
    EXPECT_EQ(alerts->alerts().size(), GetParam().savesAfterwards ? 2 : 1);
    EXPECT_EQ(presenter->count("showCheckinQuestion"), 0);
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_EQ(serverContent(), "version 1");
}

INSTANTIATE_TEST_SUITE_P(Editors, DocumentSiteDeleted,
                         testing::Values(SiteDeletedCase { "EditorOfTheLaunch", "gedit", false },
                                         SiteDeletedCase { "EditorHoldingTheCopy", "hold", false },
                                         SiteDeletedCase { "SaveAfterTheDeletion", "gedit", true }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, DeletingTheSiteOfUnsentEditsSaysAtOnceWhereTheyAre)
{
    const auto [task, editor] = editedWithoutSending();
    ASSERT_TRUE(editor && task->hasUnsentEdits());
    const QString copy = task->filePath();

    store->removeSite(store->siteWithName(siteName()));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !alerts->alerts().isEmpty(); }));
    EXPECT_EQ(alerts->alerts(), QStringList { qtTrId("DOCUMENT_UPLOAD_SITE_GONE").arg("Offer.docx", siteName(), copy) });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !registered(task); }));
    drainMainQueue();
    EXPECT_EQ(TestSupport::readFile(copy), "version 2");
    EXPECT_EQ(presenter->count("showCheckinQuestion"), 0);
    EXPECT_EQ(callCount("CheckinDocument"), 0);
}

} // namespace

namespace {

// The editors people use, as the fake editor plays them, started by the program itself for the copy.
struct EditorKind {
    const char* name;
    const char* mode;
    const char* save;
};

class DocumentEditor : public DocumentTest, public testing::WithParamInterface<EditorKind> {};

TEST_P(DocumentEditor, RoundTripsAndChecksInWhenTheEditorIsDone)
{
    launchEditorsAs(GetParam().mode);
    const auto task = command();
    FakeEditor* editor = launched(0);
    ASSERT_TRUE(editor && editor->waitOpen());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing && task->hasSeenWindowOpen(); }, 15000));

    ASSERT_EQ(editor->command(QByteArray(GetParam().save) + " version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 15000));
    // Still editing long after the save: the editor runs.
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_TRUE(registered(task));
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    ASSERT_TRUE(waitEditorKnown(task));
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(uploads(), 1);
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DocumentEditor,
                         testing::Values(EditorKind { "HoldsAndLocksLikeAnOfficeSuite", "office", "rename" },
                                         EditorKind { "ReadsAndClosesLikeGedit", "gedit", "rename" },
                                         EditorKind { "SwapFileLikeVim", "vim", "inplace" }),
                         [](const auto& info) { return std::string(info.param.name); });

// An editor like an office suite, started by the program for the copy, that holds what it shows; the
// site asks before a check-in.
class OfficeSuiteStarted : public DocumentTest {
protected:
    // The task and its editor once that has opened the copy (none when it did not).
    std::pair<std::shared_ptr<TADocumentTask>, FakeEditor*> open()
    {
        setSiteSetting("AskForCheckin", true);
        launchEditorsAs("office");
        const auto task = command();
        FakeEditor* editor = launched(0);
        return { task, editor && editor->waitOpen() ? editor : nullptr };
    }
};

// A hold of moments at the open is a read (gedit loading the copy): the editor that read it shows it
// on while it runs, and nothing is asked; its quit is a certain end.
TEST_F(OfficeSuiteStarted, AnEditorThatHeldTheCopyBrieflyKeepsItOpenWhileItRuns)
{
    const auto [task, editor] = open();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->seesTheEditorHolding(); }, 15000));
    ASSERT_EQ(editor->command("leave"), "ok");
    const int bound = task->probesDone() + 15;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->probesDone() >= bound || asked(task) > 0 || !registered(task); }, 60000));
    EXPECT_EQ(asked(task), 0) << "asked while the editor that read the copy runs";
    EXPECT_TRUE(registered(task));
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_FALSE(task->editorKeepsTheCopy());

    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitAsked(task, 1, 60000)) << "the document stayed open after its editor quit";
    EXPECT_EQ(presenter->calls("showCheckinQuestion").last().text, "AfterCertainEnd");
    answerCheckinQuestion(task, true);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

// Like an office suite whose document is closed while its start window stays: it kept the copy open
// and lets go of it.
TEST_F(OfficeSuiteStarted, AnEditorThatKeptTheCopyOpenAsksWhenItLetsGoAndRunsOn)
{
    const auto [task, editor] = open();
    ASSERT_TRUE(editor);
    keepsThenLetsGo(*editor, task);
    ASSERT_TRUE(waitAsked(task)) << "the document stayed open while its editor runs without it";
    EXPECT_EQ(presenter->calls("showCheckinQuestion").last().text, "AfterUncertainEnd");
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    // The notice's Done editing ends it in one click, also where the site asks before a check-in.
    answerCheckinQuestion(task, true);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(asked(task), 1);
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(::kill(pid_t(editor->pid()), 0), 0) << "the editor still runs";
}

TEST_F(DocumentTest, ASecondDocumentHandedToARunningGeditEndsWhenItQuits)
{
    launchEditorsAs("gedit");
    const auto first = command();
    FakeEditor* editor = launched(0);
    ASSERT_TRUE(editor && editor->waitOpen());
    putDocument(43, "Letter.docx", "letter 1");
    const auto second = command("43");
    FakeEditor* secondLaunch = launched(1);
    ASSERT_TRUE(secondLaunch && secondLaunch->waitHandedOver());
    ASSERT_TRUE(editor->waitOpen()) << "the running instance took the second document";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return second->state() == TaTaskStatus::editing && second->hasSeenWindowOpen(); }, 15000));

    ASSERT_EQ(editor->command("rename letter 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent(43) == "letter 2"; }, 15000));
    ASSERT_TRUE(waitForProbes(second, 4));
    EXPECT_TRUE(registered(first));
    EXPECT_TRUE(registered(second)) << "the launch that handed over has exited; the application still runs";

    ASSERT_TRUE(waitEditorKnown(first));
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(first));
    ASSERT_TRUE(waitGone(second));
    EXPECT_EQ(callCount("CheckinDocument"), 2);
}

// Another program reading the copy (a "tail -f", an indexer) is no editor: it neither keeps a task
// nor ends one.
class DocumentOtherReader : public DocumentTest {
protected:
    void TearDown() override
    {
        if (m_reader.state() != QProcess::NotRunning) {
            m_reader.kill();
            m_reader.waitForFinished();
        }
        DocumentTest::TearDown();
    }
    void readWithTail(const QString& path)
    {
        m_reader.start(QStringLiteral("tail"), { QStringLiteral("-f"), path });
        ASSERT_TRUE(m_reader.waitForStarted());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return isFileOpenByPID(m_reader.processId(), path); }, 10000));
    }
    void stopTail()
    {
        m_reader.kill();
        m_reader.waitForFinished();
    }
    QProcess m_reader;
};

TEST_F(DocumentOtherReader, NeverEndsATaskWhileGeditEdits)
{
    // The editor takes its time to start; tail reads the copy in the meantime, then stops.
    launchEditorsAs("gedit", /*delayMs=*/0, /*startLateMs=*/3000);
    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return opened().size() == 1; }, 15000));
    readWithTail(opened().first());
    ASSERT_TRUE(waitForProbes(task, 3));
    EXPECT_FALSE(probeEditor(task->filePath(), {}).held) << "tail is no editor";
    stopTail();
    FakeEditor* editor = launched(0);
    ASSERT_TRUE(editor && editor->waitOpen(20000));
    keepsEditingThenSavesAndQuits(*editor, task);
}

TEST_F(DocumentOtherReader, WhereNoEditorIsKnownTheUserEndsTheDocument)
{
    // The default application is a program that never runs, and nothing the program started holds
    // the copy: only the reader does, for a while.
    ASSERT_TRUE(TestSupport::writeFile(m_xdg.path() + "/data/applications/velmora-elsewhere.desktop",
        "[Desktop Entry]\nType=Application\nName=Elsewhere\nExec=/bin/true %f\n"));
    setDefaultApplication("velmora-elsewhere.desktop");
    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return opened().size() == 1 && task->state() == TaTaskStatus::editing; }, 15000));
    readWithTail(task->filePath());
    ASSERT_TRUE(waitForProbes(task, 3));
    stopTail();
    ASSERT_TRUE(waitForProbes(task, 5));
    EXPECT_TRUE(registered(task));
    EXPECT_TRUE(QFileInfo::exists(task->filePath()));
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    // Nothing of an editor ever ended: nothing is asked either.
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 0);

    // The tasks window's "Done editing": the user's word, and the site does not ask before a check-in.
    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(waitGone(task));
    drainMainQueue();
    EXPECT_EQ(presenter->count("showCheckinQuestion", task->taskID()), 0);
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

} // namespace

namespace {

// Failure roads: what happens when a document never arrives, is cancelled early, or a closing upload
// is resumed with a slow editor.
struct MissingCopyCase {
    const char* name;
    std::function<void(Fixtures::CrmServer&)> arm;
};

class DocumentWithoutCopy : public DocumentTest, public testing::WithParamInterface<MissingCopyCase> {};

TEST_P(DocumentWithoutCopy, IsNeitherCheckedInNorAskedAbout)
{
    setSiteSetting("AskForCheckin", true);
    GetParam().arm(server);
    const auto task = command();
    ASSERT_TRUE(waitGone(task));
    manager->taskQueue().sync([] {});
    drainMainQueue();
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_EQ(presenter->count("showCheckinQuestion"), 0);
    EXPECT_TRUE(opened().isEmpty());
    EXPECT_FALSE(presenter->isToasterShown(task->taskID()));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, DocumentWithoutCopy,
    testing::Values(
        MissingCopyCase { "EmptyDocument", [](Fixtures::CrmServer& s) { s.withModel([](Fixtures::CrmModel& m) { m.documents[42].content.clear(); }); } },
        MissingCopyCase { "BeginReadStreamFault", [](Fixtures::CrmServer& s) { s.failNext(Fixtures::CrmFailure::SoapFault500, "BeginReadStream"); } },
        MissingCopyCase { "ReadStreamPartFault", [](Fixtures::CrmServer& s) { s.failNext(Fixtures::CrmFailure::SoapFault500, "ReadStreamPart"); } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, ACancelBeforeTheStartRanShowsAndAsksNothing)
{
    // The task queue is busy while the command comes and the task is cancelled.
    auto release = std::make_shared<QSemaphore>();
    manager->taskQueue().async([release] { release->acquire(); });
    const auto task = command();
    task->cancel();
    release->release();
    manager->taskQueue().sync([] {});
    ASSERT_TRUE(waitGone(task));
    drainMainQueue();
    EXPECT_EQ(presenter->count("showProgressToaster"), 0);
    EXPECT_FALSE(presenter->isToasterShown(task->taskID()));
    EXPECT_EQ(callCount("GetDocumentInfo"), 0);
    EXPECT_TRUE(server.calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(task->taskPath()));
}

TEST_F(DocumentTest, OpenAfterAFailedClosingUploadWaitsForASlowEditor)
{
    setSiteSetting("UploadOnlyOnClose", true);
    const auto task = command();
    auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    server.failNext(Fixtures::CrmFailure::SoapFault500, "WriteStreamPart");
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showResumeToaster", task->taskID()) == 1; }, 20000));

    // The resume toaster's Open; the editor needs three seconds to start.
    launchEditorsAs("hold", /*delayMs=*/3000);
    manager->resumeTask(task);
    FakeEditor* slow = launched(0);
    ASSERT_TRUE(slow);
    ASSERT_TRUE(waitForProbes(task, 4));
    EXPECT_TRUE(registered(task));
    EXPECT_TRUE(QFileInfo::exists(task->filePath())) << "the copy waits for its editor";
    ASSERT_TRUE(slow->waitOpen(20000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 15000));
    EXPECT_EQ(callCount("CheckinDocument"), 0);

    ASSERT_EQ(slow->command("close"), "ok");
    // The editor, which drops its privileges, cannot be seen once it runs: where the program cannot
    // tell, the user ends the document.
    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(serverContent(), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

TEST_F(DocumentTest, ALookAtTheEditorBegunBeforeAResumeEndsNothing)
{
    // The desktop lists its windows, none of them naming the copy: an editor's end is a certain one.
    // One look is held in the window listing when armed.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto lookIn = std::make_shared<QSemaphore>();
    auto lookGo = std::make_shared<QSemaphore>();
    setDesktopWindowSource([=]() -> std::optional<QList<DesktopWindowSeen>> {
        if (armed->exchange(false)) {
            lookIn->release();
            lookGo->acquire();
        }
        return QList<DesktopWindowSeen>();
    });
    setSiteSetting("UploadOnlyOnClose", true);
    const auto task = command();
    auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->command("inplace version 2"), "ok");

    // The failed closing upload holds the task for the user; the upload's thread is held right after.
    auto uploadHeld = std::make_shared<QSemaphore>();
    auto uploadGo = std::make_shared<QSemaphore>();
    auto once = std::make_shared<std::atomic<bool>>(true);
    TADocumentTask* const raw = task.get();
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(TaskNotifications::kTaskChangedState), [=](const Notification&) {
            if (raw->state() == TaTaskStatus::resumed && once->exchange(false)) {
                uploadHeld->release();
                uploadGo->acquire();
            }
        });
    const auto cleanUp = qScopeGuard([&] {
        uploadGo->release();
        lookGo->release();
        NotificationCenter::defaultCenter().removeObserver(observer);
    });
    server.failNext(Fixtures::CrmFailure::SoapFault500, "WriteStreamPart");
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return uploadHeld->available() > 0; }, 20000));

    // A look at the editor begins now and is held while the user resumes the task.
    armed->store(true);
    std::thread look([task] { task->applicactionObserverFunc(); });
    const auto joinLook = qScopeGuard([&] {
        lookGo->release();
        if (look.joinable())
            look.join();
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return lookIn->available() > 0; }, 20000));
    uploadGo->release();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showResumeToaster", task->taskID()) == 1; }, 20000));
    launchEditorsAs("hold", /*delayMs=*/3000);
    manager->resumeTask(task);
    FakeEditor* slow = launched(0);
    ASSERT_TRUE(slow);
    lookGo->release();
    look.join();
    manager->taskQueue().sync([] {});

    EXPECT_TRUE(registered(task));
    EXPECT_EQ(serverContent(), "version 1") << "the held edit is sent only when the user or the editor says so";
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    ASSERT_TRUE(slow->waitOpen(20000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 15000));
    ASSERT_EQ(slow->command("close"), "ok");
    // The editor, which drops its privileges, cannot be seen once it runs: where the program cannot
    // tell, the user ends the document.
    task->userAct(TADocumentTask::UserAct::DoneEditing);
    ASSERT_TRUE(waitGone(task));
    EXPECT_EQ(serverContent(), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 1);
}

TEST_F(DocumentTest, ALinkInPlaceOfTheCopyIsNeverUploaded)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    const QString secret = replaceCopyWithLink(task);
    ASSERT_FALSE(secret.isEmpty());
    // Newer than the last upload, as a save would be: the link and what it points to.
    const timespec later[2] = { { ::time(nullptr) + 60, 0 }, { ::time(nullptr) + 60, 0 } };
    const QByteArray copy = QFile::encodeName(task->filePath());
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(secret).constData(), later, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.constData(), later, AT_SYMLINK_NOFOLLOW), 0);
    manager->uploadDocumentTask(task);
    // The user is told, naming the document, as for a failed upload; nothing was sent.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showUploadFailedToaster", task->taskID()) >= 1; }));
    manager->taskQueue().sync([] {});
    EXPECT_EQ(callCount("BeginWriteStream"), 0);
    EXPECT_EQ(serverContent(), "version 1");
    const auto notice = presenter->calls("showUploadFailedToaster").first();
    EXPECT_EQ(notice.text, "Offer.docx");
    EXPECT_EQ(notice.number, double(int(TaskPresenter::UploadProblem::NotARegularFile)));
    EXPECT_TRUE(alerts->alerts().isEmpty());
    QFile::remove(secret);
}

TEST_F(DocumentTest, AFailedUploadWhileEditingIsShownOnce)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    server.failNext(Fixtures::CrmFailure::SoapFault500, "BeginWriteStream");
    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showUploadFailedToaster", task->taskID()) == 1; }, 20000));
    const auto shown = presenter->calls("showUploadFailedToaster");
    EXPECT_EQ(shown.first().text, "Offer.docx");
    EXPECT_TRUE(presenter->isToasterShown("uf-" + task->taskID()));
    EXPECT_TRUE(registered(task));
    // The next save sends the edit.
    ASSERT_EQ(editor->command("inplace version 3"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 3"; }, 20000));
    EXPECT_EQ(presenter->count("showUploadFailedToaster"), 1);
}

// A login window that waits holds back only the ticket checks of its own site: a save of another
// site's document is sent meanwhile; a save of its own site's document is kept, the window comes up
// and the notice says why.
TEST_F(DocumentTest, OnlyTheSitesOwnWaitingLoginWindowHoldsItsSavesBack)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    server.serveAt("/b/Services/RodoRod2.svc");
    const QString otherSite = siteName() + "b/";
    store->updateSite({ { "Sitename", otherSite }, { "ServiceURL", server.siteUrl() + "b/Services/RodoRod2.svc" },
                        { "Ticket", "7T-expired" } });
    clock.advance(1); // later than the login-dialog delay
    // The alarm-and-login check found the other site's ticket expired and opened its login window.
    EXPECT_FALSE(center->checkHello("7T-expired", otherSite, true));
    drainMainQueue();
    ASSERT_TRUE(center->isLoginInProgressForSite(otherSite));

    ASSERT_EQ(editor->command("inplace version 2"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 20000));
    EXPECT_EQ(presenter->count("showUploadFailedToaster"), 0);

    // Now the document's own site waits for its login.
    center->setIsLoginInProgress(false);
    clock.advance(1);
    EXPECT_FALSE(center->checkHello("7T-expired", siteName(), true));
    drainMainQueue();
    ASSERT_TRUE(center->isLoginInProgressForSite(siteName()));
    const int broughtBefore = int(login->calls().size());
    ASSERT_EQ(editor->command("inplace version 3"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter->count("showUploadFailedToaster", task->taskID()) == 1; }, 20000));
    EXPECT_EQ(presenter->calls("showUploadFailedToaster").first().number, double(int(TaskPresenter::UploadProblem::SignInWaiting)));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QCoreApplication::processEvents();
        const QList<RecordingLoginPresenter::Call> calls = login->calls();
        return std::any_of(calls.begin() + broughtBefore, calls.end(),
                           [](const RecordingLoginPresenter::Call& call) { return call.what == "bringSignInToFront"; });
    }, 5000)) << "the waiting login window comes up";
    EXPECT_EQ(serverContent(), "version 2");
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 3") << "the edit is kept";
    EXPECT_TRUE(registered(task));

    // Once logged in, the next save sends the edit.
    center->setIsLoginInProgress(false);
    ASSERT_EQ(editor->command("inplace version 4"), "ok");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 4"; }, 20000));
}

TEST_F(DocumentTest, AnEndingTaskWritesNoRecordFromOtherThreads)
{
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(task));
    // The tasks window's organisation names arrive late, on a pool thread.
    std::thread late([task] {
        QVariantMap attributes = task->attributes();
        attributes.insert("CompanyName", "Example Ltd");
        task->setAttributes(attributes);
        task->serializeTask();
    });
    late.join();
    EXPECT_FALSE(QFileInfo::exists(task->taskPath()));
}

} // namespace
