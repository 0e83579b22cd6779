// The toaster presenter and its toasters, offscreen: registry and stack, the progress toaster's
// texts and the new-version toaster.
#include "HeldKeys.h"
#include "TaskTestSupport.h"

#include "AskForCheckinViewController.h"
#include "NewVersionAvailableToasterPanelController.h"
#include "Resources.h"
#include "ToasterLayout.h"
#include "ToasterPanelController.h"
#include "ToasterPresenter.h"
#include "UploadFailedToasterPanelController.h"
#include "Workspace.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Builds a counting task with the given type, state, file name and attributes; the name and
// attributes default to empty, which the description cases without a file name rely on.
std::shared_ptr<CountingTask> task(qint32 type, TaTaskStatus state, const QString& filename = {},
                                   const QVariantMap& attributes = {})
{
    auto task = std::make_shared<CountingTask>();
    task->setType(type);
    task->setState(state);
    task->name = filename;
    task->setAttributes(attributes);
    return task;
}

// make is a factory, so each parameterised run gets its own fresh task; an empty expected string
// means the label must keep its earlier text.
struct DescriptionCase {
    const char* name;
    std::function<TATaskPtr()> make;
    const char* expected;
};

class ProgressToasterText : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(ProgressToasterText, NamesTheTask)
{
    ToasterPanelController controller;
    // The label is seeded with "before", so a task the toaster does not describe can be seen to
    // leave it untouched.
    controller.setDescription("before");
    controller.setTask(GetParam().make());
    const QString expected = QString::fromUtf8(GetParam().expected);
    EXPECT_EQ(controller.taskDescriptionLabel()->text(), expected.isEmpty() ? QStringLiteral("before") : expected);
    // Plain text means a file name such as "<b>x</b>" appears with its tags rather than in bold.
    EXPECT_EQ(controller.taskDescriptionLabel()->textFormat(), Qt::PlainText);
}

// For type 1 the label shows the file name while downloading or uploading, but "Document " plus
// the DocumentId attribute while editing or before the name is known; with no number only the
// trailing space remains. An alarm task reads "Alarm task", and type 0 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Tasks, ProgressToasterText,
    ::testing::Values(
        DescriptionCase{"DownloadingDocumentShowsItsFileNameAsWritten",
                        [] { return task(1, TaTaskStatus::downloading, "<b>x</b>"); }, "<b>x</b>"},
        DescriptionCase{"UploadingDocument", [] { return task(1, TaTaskStatus::uploading, "Report 1.docx"); },
                        "Report 1.docx"},
        DescriptionCase{"EditingDocumentShowsItsNumber",
                        [] { return task(1, TaTaskStatus::editing, "a.docx", {{"DocumentId", "42"}}); }, "Document 42"},
        DescriptionCase{"DocumentWithoutNumber", [] { return task(1, TaTaskStatus::created); }, "Document "},
        // No bare bar while the download has not named the file yet.
        DescriptionCase{"DownloadingDocumentBeforeItsNameIsKnownShowsItsNumber",
                        [] { return task(1, TaTaskStatus::downloading, {}, {{"DocumentId", "42"}}); }, "Document 42"},
        DescriptionCase{"AlarmTask", [] { return TATaskPtr(TAAlarmTask::withAlarmDictionary(QVariantMap())); },
                        "Alarm task"},
        DescriptionCase{"OtherTaskLeavesTheLabel", [] { return task(0, TaTaskStatus::created, "x"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Installs a fresh ToasterPresenter as the TaskPresenter instance and replaces the URL opener and
// the new-version quit hook with recorders, so tests see what would have been opened or quit
// without either happening.
class PresenterTest : public TaskEngineTest {
protected:
    void SetUp() override
    {
        TaskEngineTest::SetUp();
        toasters = std::make_shared<ToasterPresenter>();
        TaskPresenter::setInstance(toasters);
        // The opener records each URL and reports success; the previous opener is kept so that
        // TearDown can restore it.
        m_previousOpener = Workspace::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        NewVersionAvailableToasterPanelController::setQuitHook([this] { ++quits; });
    }
    void TearDown() override
    {
        // SetUp is undone in reverse order, and the presenter is released only after the base
        // fixture's TearDown.
        NewVersionAvailableToasterPanelController::setQuitHook({});
        Workspace::setOpener(m_previousOpener);
        TaskEngineTest::TearDown();
        toasters.reset();
    }

    // Returns the screen geometry of the window holding the toaster for a key; the key must belong
    // to a shown toaster.
    QRect frameOf(const QString& key) const { return toasters->toaster(key)->window()->geometry(); }

    std::shared_ptr<ToasterPresenter> toasters;
    QList<QUrl> opened;
    int quits = 0;

private:
    Workspace::Opener m_previousOpener;
};

TEST_F(PresenterTest, ToastersStackNewestAtTheBottomAndRestackWhenOneGoes)
{
    const auto a = task(1, TaTaskStatus::downloading, "a.docx");
    const auto b = task(1, TaTaskStatus::downloading, "b.docx");
    const auto c = task(1, TaTaskStatus::downloading, "c.docx");
    for (const auto& t : {a, b, c})
        toasters->showProgressToaster(t);
    // Showing b again must neither add a panel nor move b to the newest place.
    toasters->showProgressToaster(b);
    EXPECT_EQ(toasters->taskPanelIDs(), (QStringList{a->taskID(), b->taskID(), c->taskID()}))
        << "a second show of a key brings up the same toaster";

    const QRect area = ToasterPresenter::toasterArea();
    const int bottom = area.y() + area.height();
    // QRect::bottom() and right() are one less than y+height and x+width, hence the +1: the newest
    // toaster, c, sits flush in the bottom right corner of the area.
    EXPECT_EQ(frameOf(c->taskID()).bottom() + 1, bottom);
    EXPECT_EQ(frameOf(c->taskID()).right() + 1, area.x() + area.width());
    // Each older toaster sits directly above the next newer one with exactly kGap pixels between;
    // b's last row plus one plus the gap gives c's top row.
    EXPECT_EQ(frameOf(b->taskID()).bottom() + 1 + ToasterLayout::kGap, frameOf(c->taskID()).top());
    EXPECT_EQ(frameOf(a->taskID()).bottom() + 1 + ToasterLayout::kGap, frameOf(b->taskID()).top());
    // Toasters appear without taking activation or keyboard focus from the window in use.
    EXPECT_TRUE(toasters->toaster(c->taskID())->window()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(toasters->toaster(c->taskID())->window()->windowFlags() & Qt::WindowDoesNotAcceptFocus);

    QPointer<QWidget> window = toasters->toaster(b->taskID())->window();
    // Hiding b removes it from the stack, and a drops down to sit kGap above c.
    toasters->hideToaster(b->taskID());
    EXPECT_FALSE(toasters->isToasterShown(b->taskID()));
    EXPECT_TRUE(toasters->isToasterShown(a->taskID()));
    EXPECT_EQ(frameOf(a->taskID()).bottom() + 1 + ToasterLayout::kGap, frameOf(c->taskID()).top());
    // The hidden toaster's window goes through a deferred delete, so posted DeferredDelete events
    // are flushed before the QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "a hidden toaster is released";
}

// The check-in questions stack with the toasters in their corner, below them, never over one
// another nor over a toaster, and the stack closes up when one goes.
TEST_F(PresenterTest, QuestionsStackBelowTheToastersWithoutOverlapping)
{
    const auto a = task(1, TaTaskStatus::downloading, "a.docx");
    const auto b = task(1, TaTaskStatus::downloading, "b.docx");
    toasters->showProgressToaster(a);
    toasters->showProgressToaster(b);
    // Two check-in questions are shown after the toasters, identified by their TaskId; the second
    // also carries a CheckinQuestion kind.
    toasters->showCheckinQuestion({{"TaskId", "Q-1"}, {"Filename", "Notes.txt"}});
    toasters->showCheckinQuestion({{"TaskId", "Q-2"}, {"Filename", "Offer.docx"}, {"CheckinQuestion", "AfterUncertainEnd"}});
    const auto questions = toasters->listOfAskForCheckinViewController();
    ASSERT_EQ(questions.size(), 2);

    const QRect area = ToasterPresenter::toasterArea();
    // Collects the frames of both toasters and of every question still listed; the list is read
    // afresh on each call, so closed questions drop out.
    const auto frames = [&] {
        QList<QRect> all{frameOf(a->taskID()), frameOf(b->taskID())};
        for (const AskForCheckinViewController* question : toasters->listOfAskForCheckinViewController())
            all.append(question->window()->frameGeometry());
        return all;
    };
    // Every frame must lie inside the toaster area, and no two frames may intersect.
    const auto expectApartInTheArea = [&](const QList<QRect>& all) {
        for (qsizetype i = 0; i < all.size(); ++i) {
            EXPECT_TRUE(area.contains(all.at(i))) << i;
            for (qsizetype j = i + 1; j < all.size(); ++j)
                EXPECT_FALSE(all.at(i).intersects(all.at(j))) << i << " overlaps " << j;
        }
    };
    expectApartInTheArea(frames());
    const QRect newest = questions.last()->window()->frameGeometry();
    // Both sides use bottom() and right(), so no +1 is needed: the newest question takes the
    // corner.
    EXPECT_EQ(newest.bottom(), area.bottom());
    EXPECT_EQ(newest.right(), area.right());
    // The older question sits kGap above the newest.
    EXPECT_EQ(questions.first()->window()->frameGeometry().bottom() + 1 + ToasterLayout::kGap, newest.top());

    // Hiding Q-2 by its task identifier lets the remaining question move down to the corner.
    toasters->hideCheckinQuestion("Q-2");
    expectApartInTheArea(frames());
    EXPECT_EQ(questions.first()->window()->frameGeometry().bottom(), area.bottom()) << "the stack did not close up";
    // Closed with the window's own button.
    questions.first()->window()->close();
    // Closing the question's own window removes it from the presenter's list, after which toaster
    // b is the lowest.
    EXPECT_TRUE(toasters->listOfAskForCheckinViewController().isEmpty());
    EXPECT_EQ(frameOf(b->taskID()).bottom(), area.bottom()) << "the stack did not close up";
}

TEST_F(PresenterTest, AFailedUploadToasterNamesTheDocumentOnceAndCloses)
{
    // The variable is static, so the translations are installed only once per process even when
    // the test repeats.
    static const QStringList translations = Resources::installTranslations(*QCoreApplication::instance());
    const QString id = QStringLiteral("T1");
    // The toaster key is derived from the task identifier alone, so both problems, and both shows
    // of each, land on one key.
    const QString key = UploadFailedToasterPanelController::keyForTaskId(id);
    using Problem = TaskPresenter::UploadProblem;
    struct Case {
        Problem problem;
        const char* says;
        const char* screenshot;
    };
    const Case cases[] = { { Problem::Failed, "next save", "upload-failed-toaster.png" },
                           { Problem::NotARegularFile, "replaced by a link", "upload-refused-link-toaster.png" } };
    UploadFailedToasterPanelController* toaster = nullptr;
    // Each problem is shown twice in a row; the same toaster object must be reused across shows
    // and across problems, with its key the only one listed.
    for (const Case& c : cases) {
        toasters->showUploadFailedToaster(id, QStringLiteral("<b>Offer</b>.docx"), c.problem);
        toasters->showUploadFailedToaster(id, QStringLiteral("<b>Offer</b>.docx"), c.problem);
        auto* shown = qobject_cast<UploadFailedToasterPanelController*>(toasters->toaster(key));
        ASSERT_TRUE(shown);
        EXPECT_TRUE(!toaster || toaster == shown) << "one toaster per document";
        toaster = shown;
        EXPECT_EQ(toasters->taskPanelIDs(), QStringList { key }) << "a second failure shows the same toaster";
        // The document name keeps its tags as literal text in the message, which must equal
        // messageFor for the same name and problem and contain that problem's phrase.
        EXPECT_EQ(toaster->messageTextField()->textFormat(), Qt::PlainText);
        EXPECT_EQ(toaster->messageTextField()->text(), UploadFailedToasterPanelController::messageFor("<b>Offer</b>.docx", c.problem));
        EXPECT_TRUE(toaster->messageTextField()->text().contains("<b>Offer</b>.docx"));
        EXPECT_TRUE(toaster->messageTextField()->text().contains(c.says)) << toaster->messageTextField()->text().toStdString();
        const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            toaster->window()->grab().save(folder + "/" + c.screenshot);
    }
    // Closing with the toaster's button removes it from the shown set.
    toaster->closeButton()->click();
    EXPECT_FALSE(toasters->isToasterShown(key));
}

// Toasters come unasked. Where the window system gives one the keyboard all the same (a Wayland
// compositor does), the keys typed for another window reach none of its buttons, default ones
// included: a required version's Close and Download would quit the program.
TEST_F(PresenterTest, ToastersAnswerNoKeyTypedForAnotherWindow)
{
    // One upload-failure toaster and one new-version toaster, each of which a button press would
    // answer.
    toasters->showUploadFailedToaster(QStringLiteral("T1"), QStringLiteral("Offer.docx"), TaskPresenter::UploadProblem::Failed);
    toasters->showNewVersionToaster(4, "Required", "https://dl.example/v14");
    const QStringList keys = toasters->taskPanelIDs();
    ASSERT_EQ(keys.size(), 2);
    // The sequences try a default button directly, then a button reached by one or two Tabs.
    const QList<QList<Qt::Key>> typed { { Qt::Key_Return }, { Qt::Key_Enter }, { Qt::Key_Space }, { Qt::Key_Tab, Qt::Key_Space },
                                        { Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return } };
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        // Watched: an answer closes the toaster, which then goes.
        const QPointer<QWidget> window = toasters->toaster(key)->window();
        // The toaster's window is made active on purpose, as a window system might do unasked.
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(window->isActiveWindow());
        EXPECT_FALSE(qobject_cast<QPushButton*>(QApplication::focusWidget())) << "a button holds the keyboard focus";
        for (const QList<Qt::Key>& sequence : typed) {
            for (const Qt::Key typedKey : sequence)
                if (window)
                    HeldKeys::click(window->windowHandle(), typedKey);
            settle();
        }
    }
    // Unchanged keys, no quit and no opened URL together show that no typed key reached a button.
    EXPECT_EQ(toasters->taskPanelIDs(), keys) << "a key answered a toaster";
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(PresenterTest, ProgressMakesTheBarDeterminate)
{
    const auto t = task(1, TaTaskStatus::uploading, "a.docx");
    toasters->showProgressToaster(t);
    auto* toaster = qobject_cast<ToasterPanelController*>(toasters->toaster(t->taskID()));
    ASSERT_TRUE(toaster);
    // A maximum of 0 leaves the bar in its busy state until the first progress number arrives.
    EXPECT_EQ(toaster->taskProgressIndicator()->maximum(), 0) << "busy before the first number";
    // A value of 37.0 switches the bar to a 0 to 100 range showing 37.
    toasters->setToasterProgress(t->taskID(), 37.0);
    EXPECT_EQ(toaster->taskProgressIndicator()->maximum(), 100);
    EXPECT_EQ(toaster->taskProgressIndicator()->value(), 37);
    toasters->setToasterDescription(t->taskID(), "b.docx");
    EXPECT_EQ(toaster->taskDescriptionLabel()->text(), "b.docx");
}

// Returns the newest toaster as a new-version toaster, or nullptr when none is shown or the newest
// is of another kind.
NewVersionAvailableToasterPanelController* newVersionToaster(const ToasterPresenter& toasters)
{
    const QStringList keys = toasters.taskPanelIDs();
    return keys.isEmpty() ? nullptr : qobject_cast<NewVersionAvailableToasterPanelController*>(toasters.toaster(keys.last()));
}

TEST_F(PresenterTest, NewVersionToasterShowsOncePerRunAndOnlyForAFullNotice)
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // A notice with only Type and Message has no Url entry and shows nothing.
    center.post("TANewVersionNotification", {}, {{"Type", 2}, {"Message", "New"}});
    settle();
    EXPECT_TRUE(toasters->taskPanelIDs().isEmpty()) << "fewer than three entries are ignored";
    const QVariantMap notice{{"Type", 2}, {"Message", "<i>Version 14</i> is out"}, {"Url", "https://dl.example/v14"}};
    // The same full notice posted twice yields one toaster.
    center.post("TANewVersionNotification", {}, notice);
    center.post("TANewVersionNotification", {}, notice);
    settle();
    ASSERT_EQ(toasters->taskPanelIDs().size(), 1);
    auto* toaster = newVersionToaster(*toasters);
    ASSERT_TRUE(toaster);
    EXPECT_EQ(toaster->messageTextField()->text(), "<i>Version 14</i> is out");
    EXPECT_EQ(toaster->messageTextField()->textFormat(), Qt::PlainText);

    // Once the toaster is closed, posting the same notice again shows no toaster for the rest of
    // the run, and Close on this type 2 notice does not call the quit hook.
    toaster->closeButton()->click();
    center.post("TANewVersionNotification", {}, notice);
    settle();
    EXPECT_TRUE(toasters->taskPanelIDs().isEmpty()) << "not even after the first was closed";
    EXPECT_EQ(quits, 0) << "an available version does not quit on Close";
}

TEST_F(PresenterTest, CloseQuitsWhenTheNewVersionIsRequired)
{
    // With type 4, Close calls the quit hook once, opens no URL and removes the toaster.
    toasters->showNewVersionToaster(4, "Required", "https://dl.example/v14");
    newVersionToaster(*toasters)->closeButton()->click();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(toasters->taskPanelIDs().isEmpty());
}

// url is the download address offered; opens says whether the recording opener must receive it.
struct DownloadCase {
    const char* name;
    const char* url;
    bool opens;
};

class NewVersionDownload : public PresenterTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(NewVersionDownload, OpensOnlyWebAddressesAndQuits)
{
    // Download always calls the quit hook and removes the toaster, but the address reaches the
    // opener only in the cases marked opens.
    toasters->showNewVersionToaster(2, "New", QString::fromUtf8(GetParam().url));
    newVersionToaster(*toasters)->downloadButton()->click();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(toasters->taskPanelIDs().isEmpty());
    if (GetParam().opens)
        EXPECT_EQ(opened, QList<QUrl>{QUrl(QString::fromUtf8(GetParam().url))});
    else
        EXPECT_TRUE(opened.isEmpty()) << opened.value(0).toString().toStdString();
}

// Only the https and http cases open; file, javascript, a custom scheme and an empty address are
// all refused.
INSTANTIATE_TEST_SUITE_P(Urls, NewVersionDownload,
                         ::testing::Values(DownloadCase{"Https", "https://dl.example/v14?os=linux", true},
                                           DownloadCase{"Http", "http://dl.example/v14", true},
                                           DownloadCase{"File", "file:///etc/passwd", false},
                                           DownloadCase{"Javascript", "javascript:alert(1)", false},
                                           DownloadCase{"OwnScheme", "velmora-extensions://open?x=1", false},
                                           DownloadCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
