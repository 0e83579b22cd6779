// The check-in question against the loopback CRM server.
#include "CommunicationTestSupport.h"
#include "HeldKeys.h"

#include "AskForCheckinViewController.h"
#include "Resources.h"
#include "ToasterPresenter.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace {

// The function-local static is initialized only on the first call, so the translations are
// installed once per process even though every test's SetUp calls this; C++ makes that first
// initialization thread-safe.
void installTranslationsOnce()
{
    // The returned list is kept only so the install call has a static to initialize; nothing reads
    // it.
    static const QStringList translations = Resources::installTranslations(*QCoreApplication::instance());
}

class CheckinQuestion : public CommunicationTest {
protected:
    // The fixture seeds document 1234 as checked out by the user, so a test can check that its
    // status is still CheckedOutOwn when nothing was checked in.
    void SetUp() override
    {
        // The windows show the texts users read.
        installTranslationsOnce();
        CommunicationTest::SetUp();
        server.withModel([](Fixtures::CrmModel& model) {
            Fixtures::CrmDocument document;
            document.fileName = "Report 1.docx";
            document.checkoutStatus = "CheckedOutOwn";
            model.documents.insert(1234, document);
        });
    }

    // Builds the task dictionary the presenter is given. An omitted taskURL is a null QString,
    // which is replaced by the server's service URL plus module and id; for example,
    // record("1234") yields "<serviceUrl>?Module=VlDwa&DocumentId=1234". A non-null empty string
    // would be used as it is.
    QVariantMap record(const QString& documentId, const QString& taskURL = {}) const
    {
        // ASaveTakesTheQuestionAwayUnanswered passes this same TaskId to hideCheckinQuestion, so
        // the two must stay identical for the hide to reach the question.
        return {{"TaskId", "6F1C2B1E-0000-4000-8000-000000000001"},
                {"Filename", "Report 1.docx"},
                {"TaskURL", taskURL.isNull() ? server.serviceUrl() + "?Module=VlDwa&DocumentId=" + documentId : taskURL},
                {"Attributes", QVariantMap{{"DocumentId", documentId}, {"Module", "VlDwa"}}}};
    }

    // Asks the question through the presenter and answers Yes.
    AskForCheckinViewController* ask(const QVariantMap& taskDict)
    {
        // Asking for a task whose question is already open returns that same controller rather
        // than a second one, as AskingAgainWithTheOtherKindChangesTheOpenQuestion and
        // OneQuestionPerTaskAndNoOrCloseForgetIt assert.
        toasters.showCheckinQuestion(taskDict);
        const auto open = toasters.listOfAskForCheckinViewController();
        // Returns null when the presenter has no open question, so callers ASSERT_TRUE before
        // using the result.
        return open.isEmpty() ? nullptr : open.last();
    }

    // The presenter is owned by the fixture, so each test starts with no open questions.
    ToasterPresenter toasters;
};

TEST_F(CheckinQuestion, NamesTheFileAsStored)
{
    AskForCheckinViewController* question = ask(record("1234"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->dialogTextLabel()->text(), "Are you done editing the document Report 1.docx?");
    // Plain text format means the filename is shown literally, even if it contains markup
    // characters.
    EXPECT_EQ(question->dialogTextLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(question->window()->isVisible());
}

// Two documents of the same name from two sites: each question says which site it is about.
struct SiteNamingCase {
    // Used as the test-name suffix and in screenshot file names.
    const char* name;
    // How many sites are added beyond the one from addSite: TwoSites adds one, giving two sites in
    // all.
    int otherSites;
    // The expectation that the text mentions siteName(), which holds only when there is more than
    // one site.
    bool namesTheSite;
};

class CheckinQuestionSite : public CheckinQuestion, public ::testing::WithParamInterface<SiteNamingCase> {};

TEST_P(CheckinQuestionSite, NamesTheSiteWhenThereAreSeveral)
{
    addSite();
    // Each extra site gets a distinct host (crm0, crm1, ...) so updateSite registers it as a
    // separate site.
    for (int i = 0; i < GetParam().otherSites; ++i) {
        const QString other = QStringLiteral("https://crm%1.example.test:443/crm").arg(i);
        store->updateSite({{"Sitename", other}, {"ServiceURL", other + "/Services/RodoRod2.svc"}});
    }
    // Both kinds: the question and the notice.
    for (const auto& [kind, withSite] : {std::pair{"AfterCertainEnd", "CHECKIN_QUESTION_OF_SITE"},
                                         std::pair{"AfterUncertainEnd", "CHECKIN_NOTICE_CANNOT_WATCH_OF_SITE"}}) {
        // Tags any failure with the kind, since both kinds run inside one test.
        SCOPED_TRACE(kind);
        QVariantMap asked = record("1234");
        asked.insert("CheckinQuestion", QString::fromLatin1(kind));
        AskForCheckinViewController* question = ask(asked);
        ASSERT_TRUE(question);
        const QString text = question->dialogTextLabel()->text();
        EXPECT_TRUE(text.contains("Report 1.docx")) << text.toStdString();
        // For OneSite the site name must be absent; for TwoSites and ThreeSites it must be
        // present.
        EXPECT_EQ(text.contains(siteName()), GetParam().namesTheSite) << text.toStdString();
        if (GetParam().namesTheSite) {
            // The exact text comes from the translation id filled with filename and site, which is
            // why SetUp installs the translations.
            EXPECT_EQ(text, qtTrId(withSite).arg("Report 1.docx", siteName()));
        }
        // Screenshots are taken only when the variable is set and non-empty, for example
        // checkin-question-TwoSites-AfterCertainEnd.png.
        if (const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR"); !folder.isEmpty()) {
            question->window()->grab().save(folder + "/checkin-question-" + GetParam().name + "-" + kind + ".png");
        }
        // Closing the question first means the next kind opens a fresh window instead of changing
        // this open question for the same task.
        toasters.hideCheckinQuestion(question->taskId());
    }
}

// The name lambda turns each case's name into the test suffix, for example
// Sites/CheckinQuestionSite.NamesTheSiteWhenThereAreSeveral/TwoSites.
INSTANTIATE_TEST_SUITE_P(Sites, CheckinQuestionSite,
                         ::testing::Values(SiteNamingCase{"OneSite", 0, false}, SiteNamingCase{"TwoSites", 1, true},
                                           SiteNamingCase{"ThreeSites", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window never gives a document back itself: its answer goes to the document's task, and a Yes
// on a question that no task asks any more (the document was opened again, the task ended) only
// closes it.
TEST_F(CheckinQuestion, YesOnAQuestionNoTaskAsksOnlyClosesIt)
{
    addSite();
    AskForCheckinViewController* question = ask(record("1234"));
    ASSERT_TRUE(question);
    // QPointer becomes null if the window is deleted on close, so the check below covers both a
    // deleted and a hidden window.
    QPointer<QWidget> window = question->window();
    question->yesButton()->click();
    // Runs the queued work caused by the click before the assertions look at its effects.
    drainMainQueue();

    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    EXPECT_FALSE(window && window->isVisible());
    // No CheckinDocument call and an unchanged status together show the Yes did not give the
    // document back.
    EXPECT_FALSE(server.lastCall("CheckinDocument").has_value()) << "the window checked the document in";
    EXPECT_EQ(server.model().documents.value(1234).checkoutStatus, "CheckedOutOwn");
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

// Keys that reach the question (the worst case: they were meant for the editor) answer nothing,
// whichever button they move to, and the question is shown without taking the keyboard. Where the
// window system activates it all the same (a Wayland compositor does), no button holds the focus.
struct StrayKeysCase {
    const char* name;
    // Pressed in order, each as a press and release, against the question's window.
    QList<QPair<Qt::Key, Qt::KeyboardModifiers>> keys;
};

class CheckinQuestionStrayKeys : public CheckinQuestion, public ::testing::WithParamInterface<StrayKeysCase> {};

TEST_P(CheckinQuestionStrayKeys, AnswerNothingWhicheverKind)
{
    addSite();
    for (const char* kind : {"AfterCertainEnd", "AfterUncertainEnd"}) {
        SCOPED_TRACE(kind);
        QVariantMap asked = record("1234");
        asked.insert("CheckinQuestion", QString::fromLatin1(kind));
        // Watched: an answer takes the question away.
        const QPointer<AskForCheckinViewController> question = ask(asked);
        ASSERT_TRUE(question);
        const QPointer<QWidget> window = question->window();
        // These three checks show the window was shown without being activated and that its
        // platform window refuses focus.
        EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
        ASSERT_TRUE(window->windowHandle());
        EXPECT_TRUE(window->windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
        EXPECT_FALSE(window->isActiveWindow());
        // No button may be default or auto-default, otherwise Return or Enter would press it even
        // without focus.
        for (QPushButton* button : {question->yesButton(), question->noButton(), question->closeButton()}) {
            EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
            EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
        }
        // Whether the keys left the question unanswered.
        const auto typeTheKeys = [&] {
            // Keys are sent only while the window exists, so an earlier key that closed it does
            // not leave a dangling handle.
            for (const auto& [key, modifiers] : GetParam().keys)
                if (window)
                    HeldKeys::click(window->windowHandle(), key, modifiers);
            drainMainQueue();
            EXPECT_FALSE(server.lastCall("CheckinDocument").has_value());
            // Exactly one question must remain open after the keys.
            EXPECT_EQ(toasters.listOfAskForCheckinViewController().size(), 1);
            // Returns true only if the controller and window survived and the window is still
            // visible.
            return question && window && window->isVisible();
        };
        ASSERT_TRUE(typeTheKeys()) << "a key answered the question";
        // Activated by the window system: the window holds the focus, no button does.
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(window->isActiveWindow());
        // The window itself, not a button, must hold the focus after activation.
        EXPECT_EQ(QApplication::focusWidget(), window);
        ASSERT_TRUE(typeTheKeys()) << "a key answered the question";
        // Checked after the keys, since Tab could otherwise have moved the focus onto a button.
        EXPECT_FALSE(qobject_cast<QPushButton*>(QApplication::focusWidget())) << "a key moved the focus to a button";
        // Even with the answering button focused.
        question->yesButton()->setFocus();
        ASSERT_TRUE(typeTheKeys()) << "a key answered the question";
        // Closes this question before the loop asks the other kind for the same task.
        toasters.hideCheckinQuestion(question->taskId());
    }
}

// Enter carries KeypadModifier as a keypad Enter does; the Tab and Backtab cases move the focus
// across the buttons before the answering key.
INSTANTIATE_TEST_SUITE_P(
    Keys, CheckinQuestionStrayKeys,
    ::testing::Values(StrayKeysCase{"Return", {{Qt::Key_Return, Qt::NoModifier}}},
                      StrayKeysCase{"Enter", {{Qt::Key_Enter, Qt::KeypadModifier}}},
                      StrayKeysCase{"TabTabReturn",
                                    {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}}},
                      StrayKeysCase{"ShiftTabReturn", {{Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Return, Qt::NoModifier}}},
                      StrayKeysCase{"Space", {{Qt::Key_Space, Qt::NoModifier}}},
                      StrayKeysCase{"TabSpace", {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier}}},
                      StrayKeysCase{"TabTabSpace",
                                    {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the user clicks into the question it takes the keyboard; a key held since before then (Space
// on the focused Yes) neither checks the document in nor closes the question; a fresh press answers.
TEST_F(CheckinQuestion, AClickIntoItGivesItTheKeyboardAndAHeldKeyDoesNotAnswer)
{
    addSite();
    AskForCheckinViewController* question = ask(record("1234"));
    ASSERT_TRUE(question);
    QPointer<QWidget> window = question->window();
    // The label's centre is mapped to window coordinates because the click is sent to the window
    // handle, and the click lands on the text so that no button is pressed.
    const QPoint onTheText = question->dialogTextLabel()->mapTo(window, question->dialogTextLabel()->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, onTheText);
    // After the click, both the platform window and the widget's flags must stop refusing focus.
    EXPECT_FALSE(window->windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().size() == 1) << "a click on the text answers nothing";
    question->yesButton()->setFocus();
    // Sends Space as a key that was already held before the focus moved to Yes.
    HeldKeys::repeat(window->windowHandle(), Qt::Key_Space, Qt::NoModifier, HeldKeys::Mark::Unmarked);
    drainMainQueue();
    EXPECT_FALSE(server.lastCall("CheckinDocument").has_value());
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(toasters.listOfAskForCheckinViewController().size(), 1);

    // Releasing the held Space and then pressing it again is a fresh press, which must answer and
    // close the question.
    HeldKeys::letGo(window->windowHandle(), Qt::Key_Space);
    HeldKeys::click(window->windowHandle(), Qt::Key_Space);
    drainMainQueue();
    EXPECT_FALSE(window && window->isVisible());
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
}

// The two kinds read differently and offer their own buttons; either's Yes is the user's word to the
// task and never checks in by itself.
struct KindCase {
    const char* name;
    // An invalid QVariant means the dictionary gets no CheckinQuestion entry at all.
    QVariant question;
    // The title, text and button labels are UTF-8 literals compared with the translated UI.
    const char* title;
    const char* text;
    const char* yes;
    const char* no;
    // Whether the close button is visible; only AfterUncertainEnd hides it.
    bool closeShown;
};

class CheckinQuestionKind : public CheckinQuestion, public ::testing::WithParamInterface<KindCase> {};

TEST_P(CheckinQuestionKind, ReadsAndAnswersAsItsKind)
{
    addSite();
    QVariantMap asked = record("1234");
    // Only valid kinds are inserted, so the Unnamed case tests a dictionary without the key.
    if (GetParam().question.isValid())
        asked.insert("CheckinQuestion", GetParam().question);
    AskForCheckinViewController* question = ask(asked);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->window()->windowTitle(), QString::fromUtf8(GetParam().title));
    EXPECT_EQ(question->dialogTextLabel()->text(), QString::fromUtf8(GetParam().text));
    EXPECT_EQ(question->yesButton()->text(), QString::fromUtf8(GetParam().yes));
    EXPECT_EQ(question->noButton()->text(), QString::fromUtf8(GetParam().no));
    EXPECT_EQ(question->closeButton()->isVisible(), GetParam().closeShown);
    if (const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR"); !folder.isEmpty())
        question->window()->grab().save(folder + "/checkin-question-kind-" + GetParam().name + ".png");

    // No drain is needed here: the list must already be empty right after the click, and no
    // CheckinDocument call may follow.
    question->yesButton()->click();
    EXPECT_FALSE(server.lastCall("CheckinDocument").has_value());
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
}

// Unnamed and AfterCertainEnd read the same, so a missing kind behaves as AfterCertainEnd.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckinQuestionKind,
    ::testing::Values(
        KindCase{"Unnamed", QVariant(), "Check In", "Are you done editing the document Report 1.docx?", "Yes", "No", true},
        KindCase{"AfterCertainEnd", QString("AfterCertainEnd"), "Check In",
                 "Are you done editing the document Report 1.docx?", "Yes", "No", true},
        KindCase{"AfterUncertainEnd", QString("AfterUncertainEnd"), "Document Still Checked Out",
                 "Report 1.docx is open in an editor this program cannot watch. It stays checked out until you click "
                 "Done editing.",
                 "Done editing", "Still editing", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A question up when the session asks the other one for the same task reads as the new one.
TEST_F(CheckinQuestion, AskingAgainWithTheOtherKindChangesTheOpenQuestion)
{
    QVariantMap asked = record("1234");
    asked.insert("CheckinQuestion", QString("AfterUncertainEnd"));
    AskForCheckinViewController* question = ask(asked);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->kind(), AskForCheckinViewController::Kind::AfterUncertainEnd);
    asked.insert("CheckinQuestion", QString("AfterCertainEnd"));
    // The notice's title is captured before asking again so it can be compared after the kind
    // changes.
    const QString noticeTitle = question->window()->windowTitle();
    // The second ask returns the same controller, so the open question is updated rather than
    // replaced.
    EXPECT_EQ(ask(asked), question);
    EXPECT_EQ(question->kind(), AskForCheckinViewController::Kind::AfterCertainEnd);
    EXPECT_TRUE(question->closeButton()->isVisible());
    EXPECT_NE(question->window()->windowTitle(), noticeTitle) << "the question kept the notice's title";
    EXPECT_EQ(toasters.listOfAskForCheckinViewController().size(), 1);
}

TEST_F(CheckinQuestion, OneQuestionPerTaskAndNoOrCloseForgetIt)
{
    AskForCheckinViewController* question = ask(record("1234"));
    // The return value is ignored; only the count matters here.
    ask(record("1234"));
    EXPECT_EQ(toasters.listOfAskForCheckinViewController().size(), 1) << "no second window for the same task";

    // No removes the question from the presenter, so the same task may ask again afterwards.
    question->noButton()->click();
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    question = ask(record("1234"));
    ASSERT_TRUE(question) << "after No the same task may ask again";
    // Close removes it too, and neither No nor Close checks the document in.
    question->closeButton()->click();
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    EXPECT_FALSE(server.lastCall("CheckinDocument").has_value());
}

TEST_F(CheckinQuestion, ASaveTakesTheQuestionAwayUnanswered)
{
    addSite();
    AskForCheckinViewController* question = ask(record("1234"));
    ASSERT_TRUE(question);
    QPointer<QWidget> window = question->window();
    // From the document's watcher thread, as a save arrives.
    std::thread worker([this] { toasters.hideCheckinQuestion("6F1C2B1E-0000-4000-8000-000000000001"); });
    // Joining before draining ensures the hide has been posted before the main queue runs.
    worker.join();
    drainMainQueue();
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    EXPECT_FALSE(window && window->isVisible());
    EXPECT_FALSE(server.lastCall("CheckinDocument").has_value());
    // The status is unchanged because taking the question away is not an answer.
    EXPECT_EQ(server.model().documents.value(1234).checkoutStatus, "CheckedOutOwn");
}

TEST_F(CheckinQuestion, AQuestionAskedFromAWorkerOpensOnTheMainThread)
{
    std::thread worker([this] { toasters.showCheckinQuestion(record("1234")); });
    worker.join();
    // Straight after the worker returns, nothing is open yet, which shows the show was queued
    // rather than run on the worker.
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    drainMainQueue();
    ASSERT_EQ(toasters.listOfAskForCheckinViewController().size(), 1);
    // The window lives on the application's main thread, not the worker's.
    EXPECT_EQ(toasters.listOfAskForCheckinViewController().first()->window()->thread(), qApp->thread());
}

} // namespace
