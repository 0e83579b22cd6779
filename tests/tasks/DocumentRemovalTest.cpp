// Removing a document's row in the tasks window and deleting its site in the preferences, as the user
// does them, against the loopback CRM with the fake editor: what becomes of the document, and that the
// window's thread never waits for the look at the editor, however long lsof takes; and that a look
// lsof does not answer ends nothing.
#include "DocumentTestSupport.h"
#include "HangingLsof.h"

#include "PreferencesLogic.h"
#include "TasksUIViewModel.h"

#include <QTimer>

namespace {

// lsof behind a gate: each run waits until the test opens the gate, then runs the real lsof. A run
// that waited half a minute without the gate opening gives up and leaves a mark: only a caller that
// blocks the thread the test runs on (the window's) keeps the gate shut that long.
class GatedLsof {
public:
    GatedLsof()
    {
        EXPECT_TRUE(m_folder.isValid());
        const QByteArray folder = QFile::encodeName(m_folder.path());
        const QByteArray script = "#!/bin/sh\n"
                                  ": > '" + folder + "/started'\n"
                                  "n=0\n"
                                  "while [ ! -e '" + folder + "/open' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                                  "[ -e '" + folder + "/open' ] || : > '" + folder + "/gave-up'\n"
                                  "exec '" + QFile::encodeName(lsofPath()) + "' \"$@\"\n";
        const QString program = m_folder.path() + "/lsof";
        EXPECT_TRUE(TestSupport::writeFile(program, script));
        EXPECT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        setLsofPath(program);
    }
    ~GatedLsof()
    {
        open();
        // The looks still running finish with the real lsof's answer; later ones use it directly.
        QThreadPool::globalInstance()->waitForDone();
        setLsofPath(QString());
    }
    bool started() const { return QFileInfo::exists(m_folder.path() + "/started"); }
    bool gaveUp() const { return QFileInfo::exists(m_folder.path() + "/gave-up"); }
    void open() { TestSupport::writeFile(m_folder.path() + "/open", ""); }

private:
    QTemporaryDir m_folder;
};

enum class Act { RemoveRow, DeleteSite };

struct RemovalCase {
    const char* name;
    Act act;
};

class DocumentRemoval : public DocumentTest, public testing::WithParamInterface<RemovalCase> {
protected:
    // A document whose copy holds an edit the server has not received, taken up at a start after its
    // editor went with the run before: it waits in the resume toaster, and nothing watches it.
    std::shared_ptr<TADocumentTask> waitingWithUnsentEdits()
    {
        auto [task, editor] = editedWithoutSending();
        EXPECT_TRUE(editor && task->hasUnsentEdits());
        task->end();
        editor.reset();
        restart();
        EXPECT_EQ(manager->tasks().size(), 1);
        return manager->tasks().isEmpty() ? nullptr : std::dynamic_pointer_cast<TADocumentTask>(manager->tasks().first());
    }
};

// The act returns at once; the window's thread keeps running (its timer keeps firing) while the look
// at the editor waits for lsof; once lsof answers, the act completes. Removing the row ends the
// document as Done editing does: the edit is sent and the document checked in. Deleting the site sends
// nothing and keeps the copy with the edit, and says where.
TEST_P(DocumentRemoval, ReturnsAtOnceAndCompletesOnceLsofAnswers)
{
    const auto task = waitingWithUnsentEdits();
    ASSERT_TRUE(task);
    const QString copy = task->filePath();
    // Another window of the document's application: the look asks lsof whether it holds the copy.
    ASSERT_TRUE(TestSupport::writeFile(m_xdg.path() + "/Other.txt", "other"));
    FakeEditor other(editorProgram, m_xdg.path() + "/Other.txt", 0, QStringLiteral("hold"));
    ASSERT_TRUE(other.waitOpen());
    TasksUIViewModel model;
    model.updateTaskList();
    ASSERT_EQ(model.tasks().size(), 1);
    GatedLsof lsof;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start();

    if (GetParam().act == Act::RemoveRow) {
        model.remove({ model.tasks().first().id });
    } else {
        PreferencesLogic preferences;
        preferences.populatePreferencesPanel();
        preferences.setSelectedSite(store->siteWithName(siteName()));
        ASSERT_TRUE(preferences.deleteSite(preferences.indexOfSelectedSite(), QString()));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return lsof.started(); }, 30000)) << "the act looks at the editor";
    const int ticksWhileWaiting = ticks;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ticks >= ticksWhileWaiting + 3; }, 30000));
    EXPECT_FALSE(lsof.gaveUp()) << "the window's thread waited for lsof";

    lsof.open();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !registered(task); }, 30000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.tasks().isEmpty(); }, 15000)) << "the row goes with its task";
    drainMainQueue();
    if (GetParam().act == Act::RemoveRow) {
        EXPECT_EQ(serverContent(), "version 2") << "the edit was sent";
        EXPECT_EQ(callCount("CheckinDocument"), 1);
        EXPECT_TRUE(waitGone(task));
        EXPECT_TRUE(alerts->alerts().isEmpty()) << alerts->alerts().join('\n').toStdString();
    } else {
        EXPECT_EQ(serverContent(), "version 1");
        EXPECT_EQ(callCount("CheckinDocument"), 0);
        EXPECT_EQ(TestSupport::readFile(copy), "version 2") << "the edit stays for the user";
        EXPECT_EQ(alerts->alerts(), QStringList { qtTrId("DOCUMENT_UPLOAD_SITE_GONE").arg("Offer.docx", siteName(), copy) });
    }
    EXPECT_EQ(presenter->count("showCheckinQuestion"), 0);
}

INSTANTIATE_TEST_SUITE_P(Acts, DocumentRemoval,
                         testing::Values(RemovalCase { "RemoveRow", Act::RemoveRow },
                                         RemovalCase { "DeleteSite", Act::DeleteSite }),
                         [](const auto& info) { return std::string(info.param.name); });

// The question is up and its upload of the last edit runs when the user removes the row: the upload
// is cancelled, the task ends and its question goes with it. The edit stays on disk for the next start.
TEST_F(DocumentTest, RemovingTheRowWhileTheQuestionsUploadRunsTakesTheQuestionAwayWithTheTask)
{
    setSiteSetting("AskForCheckin", true);
    Gate upload;
    const auto [task, editor] = editedWithoutSending();
    ASSERT_TRUE(editor && task->hasUnsentEdits());
    ASSERT_TRUE(waitEditorKnown(task));
    upload.install(server, "WriteStreamPart", 1);
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitAsked(task));
    ASSERT_TRUE(upload.waitEntered()) << "the question sends the last edit first";

    TasksUIViewModel model;
    model.updateTaskList();
    ASSERT_EQ(model.tasks().size(), 1);
    model.remove({ model.tasks().first().id });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !registered(task); }, 30000));
    upload.open();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return presenter->count("hideCheckinQuestion", task->taskID()) == 1; }))
        << "the question stays on screen after its task has ended";
    EXPECT_EQ(TestSupport::readFile(task->filePath()), "version 2");
    EXPECT_EQ(callCount("CheckinDocument"), 0);
}

enum class Step { Watching, DoneEditingBefore, DoneEditingDuring, RemoveRowDuring };

struct HangCase {
    const char* name;
    Step step;
};

class DocumentWhileLsofHangs : public DocumentTest, public testing::WithParamInterface<HangCase> {};

// An editor seen holding the copy keeps it while lsof gives no answer: such a look decides nothing,
// and Done editing or removing the row, before or during, waits as for a held copy. Nothing is asked,
// nothing checked in, the copy stays. Once lsof answers again, the editor's quit ends the document as
// usual.
TEST_P(DocumentWhileLsofHangs, NothingEndsOnALookWithoutAnswer)
{
    const Step step = GetParam().step;
    const auto task = command();
    const auto editor = openInEditor(task);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->seesTheEditorHolding(); }, 15000));
    const QString copy = task->filePath();
    TasksUIViewModel model;
    model.updateTaskList();
    ASSERT_EQ(model.tasks().size(), 1);
    const QString toldToClose = qtTrId("DOCUMENT_STILL_OPEN_IN_EDITOR_CHECKIN").arg("Offer.docx");
    const auto endByTheUser = [&] {
        if (step == Step::RemoveRowDuring)
            model.remove({ model.tasks().first().id });
        else
            model.finishDocument(model.tasks().first());
        return TestSupport::waitUntil([&] { return alerts->alerts().contains(toldToClose); }, 30000);
    };
    if (step == Step::DoneEditingBefore) {
        ASSERT_TRUE(endByTheUser());
    }

    HangingLsof lsof;
    if (step == Step::DoneEditingDuring || step == Step::RemoveRowDuring) {
        ASSERT_TRUE(endByTheUser()) << "without lsof's answer the copy counts as held";
    }
    // The observer's looks run one after another: by the third run the first two were decided.
    const int runs = lsof.runs();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return lsof.runs() >= runs + 3; }, 30000));
    EXPECT_TRUE(registered(task));
    EXPECT_EQ(TestSupport::readFile(copy), "version 1");
    EXPECT_EQ(callCount("CheckinDocument"), 0);
    EXPECT_EQ(asked(task), 0);

    lsof.answerAgain();
    ASSERT_EQ(editor->command("close"), "ok");
    ASSERT_TRUE(waitGone(task, 30000));
    EXPECT_EQ(callCount("CheckinDocument"), 1);
    EXPECT_EQ(asked(task), 0);
    EXPECT_EQ(alerts->alerts().count(toldToClose), step == Step::Watching ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, DocumentWhileLsofHangs,
                         testing::Values(HangCase { "Watching", Step::Watching },
                                         HangCase { "DoneEditingBefore", Step::DoneEditingBefore },
                                         HangCase { "DoneEditingDuring", Step::DoneEditingDuring },
                                         HangCase { "RemoveRowDuring", Step::RemoveRowDuring }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
