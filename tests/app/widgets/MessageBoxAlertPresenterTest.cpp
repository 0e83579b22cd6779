// The QMessageBox alerts, offscreen: non-blocking, warning style, plain text, the answer of a question,
// keys that never allow, addresses kept whole; and the unknown-site question of a URL command.
#include "MessageBoxAlertPresenter.h"

#include "CommunicationTestSupport.h"
#include "HeldKeys.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

QMessageBox* openBox()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

TEST(MessageBoxAlertPresenterTest, AlertIsAWarningWithOneOkButton)
{
    MessageBoxAlertPresenter presenter;
    presenter.showAlert(QStringLiteral("<b>Upload failed</b>"));
    QMessageBox* box = openBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), QStringLiteral("<b>Upload failed</b>"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("Ok"));
    box->buttons().first()->click();
    EXPECT_FALSE(openBox());
}

// An alert shown under a key goes when it is dismissed, from any thread; a second one under the same
// key takes the first one's place, and an alert without a key stays.
TEST(MessageBoxAlertPresenterTest, AnAlertUnderAKeyIsTakenAwayAgain)
{
    MessageBoxAlertPresenter presenter;
    const auto openTexts = [] {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QStringList texts;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                texts.append(box->text());
        texts.sort();
        return texts;
    };
    presenter.showAlert(QStringLiteral("Close it first"), QStringLiteral("close-first-A"));
    presenter.showAlert(QStringLiteral("Unkeyed"));
    EXPECT_EQ(openTexts(), (QStringList { "Close it first", "Unkeyed" }));
    presenter.showAlert(QStringLiteral("Close it first, again"), QStringLiteral("close-first-A"));
    EXPECT_EQ(openTexts(), (QStringList { "Close it first, again", "Unkeyed" })) << "the second did not replace the first";

    std::thread worker([&presenter] { presenter.dismissAlert(QStringLiteral("close-first-A")); });
    worker.join();
    EXPECT_EQ(openTexts(), QStringList { "Unkeyed" });
    presenter.dismissAlert(QStringLiteral("close-first-A"));
    presenter.dismissAlert(QStringLiteral("never-shown"));
    EXPECT_EQ(openTexts(), QStringList { "Unkeyed" });
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            delete box;
}

TEST(MessageBoxAlertPresenterTest, QuestionTellsTheChosenButtonOnTheMainThread)
{
    MessageBoxAlertPresenter presenter;
    QList<int> answers;
    bool onMainThread = false;
    presenter.ask(QStringLiteral("Check in?"), { QStringLiteral("Yes"), QStringLiteral("No") }, [&](int index) {
        answers.append(index);
        onMainThread = QThread::currentThread() == qApp->thread();
    });
    QMessageBox* box = openBox();
    ASSERT_TRUE(box);
    ASSERT_EQ(box->buttons().size(), 2);
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QLatin1String("No"))
            button->click();
    }
    openBox();
    EXPECT_EQ(answers, QList<int> { 1 });
    EXPECT_TRUE(onMainThread);

    presenter.ask(QStringLiteral("Again?"), { QStringLiteral("Yes") }, [&](int index) { answers.append(index); });
    box = openBox();
    ASSERT_TRUE(box);
    delete box;
    EXPECT_EQ(answers, (QList<int> { 1, -1 })) << "closed without a choice";
}

// Return and Escape on a question that allows something choose its cancelling (last) button.
TEST(MessageBoxAlertPresenterTest, KeysNeverChooseTheAllowingButton)
{
    MessageBoxAlertPresenter presenter;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QList<int> answers;
        presenter.ask(QStringLiteral("Add the site?"), {QStringLiteral("Allow"), QStringLiteral("Cancel")},
                      [&](int index) { answers.append(index); });
        QMessageBox* box = openBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
        QTest::keyClick(box, key);
        openBox();
        EXPECT_EQ(answers, QList<int>{1}) << "key " << key;
        EXPECT_FALSE(openBox());
    }
}

// The keys that answer a box (a button's mnemonic too), repeated by a key held down since before it
// opened, leave it open and unanswered, whether or not the repeats come marked; the first fresh press
// answers.
TEST(MessageBoxAlertPresenterTest, AHeldKeyNeverAnswersOnlyAFreshPressDoes)
{
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int answer;
    } cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, 1},
        {"Enter", Qt::Key_Enter, Qt::NoModifier, 1},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, 1},
        {"Alt+A, the mnemonic of Allow", Qt::Key_A, Qt::AltModifier, 0},
    };
    MessageBoxAlertPresenter presenter;
    for (const auto& c : cases) {
        for (const HeldKeys::Mark mark : {HeldKeys::Mark::Marked, HeldKeys::Mark::Unmarked}) {
            SCOPED_TRACE(std::string(c.name) + ", " + HeldKeys::nameOf(mark));
            QList<int> answers;
            presenter.ask(QStringLiteral("Add the site?"), {QStringLiteral("&Allow"), QStringLiteral("Cancel")},
                          [&](int index) { answers.append(index); });
            QPointer<QMessageBox> box = openBox();
            ASSERT_TRUE(box);
            ASSERT_TRUE(QTest::qWaitForWindowActive(box));
            QWindow* window = box->windowHandle();
            HeldKeys::repeat(window, c.key, c.modifiers, mark);
            openBox();
            EXPECT_TRUE(answers.isEmpty());
            ASSERT_TRUE(box && box->isVisible());
            // A mnemonic clicks a moment later; its button is down at once.
            for (const QAbstractButton* button : box->buttons())
                EXPECT_FALSE(button->isDown()) << button->text().toStdString();
            HeldKeys::letGo(window, c.key, c.modifiers);
            HeldKeys::click(window, c.key, c.modifiers);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }));
            EXPECT_EQ(answers, QList<int>{c.answer});
            openBox();
            EXPECT_FALSE(box && box->isVisible());
        }
    }
}

// Where the wrapped label of a box breaks its lines: the offsets in the text at which lines start.
QList<int> lineStarts(const QLabel* label)
{
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label->contentsRect().width());
        starts.append(line.textStart());
    }
    layout.endLayout();
    return starts;
}

TEST(MessageBoxAlertPresenterTest, AddressesAreNeverBrokenAcrossLines)
{
    const QString address = QStringLiteral("http://crm-server-of-the-company.example-domain.test:8080");
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("The site %1 asks. ").arg(address);
    MessageBoxAlertPresenter presenter;
    presenter.ask(text, {QStringLiteral("Allow"), QStringLiteral("Cancel")}, {});
    QMessageBox* box = openBox();
    ASSERT_TRUE(box);
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_TRUE(label);
    ASSERT_TRUE(label->wordWrap());
    const QString shown = label->text();
    const QList<int> starts = lineStarts(label);
    EXPECT_GT(starts.size(), 2) << "the text wraps";
    for (int line = 1; line < starts.size(); ++line) {
        const int start = starts[line];
        // A line starts at a word: "http..." or plain text, never inside an address.
        const QString before = shown.left(start).remove(QChar(0x2060));
        EXPECT_TRUE(before.endsWith(u' ')) << "line " << line << " starts inside a word: "
                                           << qPrintable(shown.mid(start, 20).remove(QChar(0x2060)));
    }
    EXPECT_EQ(QString(shown).remove(QChar(0x2060)), text) << "only invisible joiners were added";
    delete box;
}

// An alert belongs to the window the user works in, else to an open window that stays on top; a
// toaster or no window at all leaves it a window of its own.
TEST(MessageBoxAlertPresenterTest, AnAlertBelongsToTheWindowItWouldOtherwiseLieUnder)
{
    MessageBoxAlertPresenter presenter;
    QWidget toaster(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    toaster.setAttribute(Qt::WA_ShowWithoutActivating);
    toaster.show();
    presenter.showAlert(QStringLiteral("Nothing open"));
    QMessageBox* box = openBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    delete box;

    QWidget panel(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    panel.show();
    presenter.showAlert(QStringLiteral("Login failed"));
    box = openBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->parentWidget(), &panel);
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    delete box;

    QWidget active;
    active.show();
    QApplication::setActiveWindow(&active);
    ASSERT_EQ(QApplication::activeWindow(), &active);
    presenter.ask(QStringLiteral("Check in?"), {QStringLiteral("Yes"), QStringLiteral("No")}, {});
    box = openBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->parentWidget(), &active) << "the window the user works in comes first";
    EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    delete box;
}

// The question a web page raises for an unknown site, as the user meets it: Return adds nothing.
class UnknownSiteQuestionTest : public CommunicationTest {};

TEST_F(UnknownSiteQuestionTest, ReturnOnTheQuestionAddsNoSite)
{
    AlertPresenter::setInstance(std::make_shared<MessageBoxAlertPresenter>());
    const QByteArray before = TestSupport::readFile(store->configurationPath());
    center->handleVLExtensionURL(server.serviceUrl() + QStringLiteral("?Module=Alarm&Ticket=") + ticket);
    QMessageBox* box = openBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().remove(QChar(0x2060)).contains(QUrl(server.serviceUrl()).toString(QUrl::RemovePath)));
    QTest::keyClick(box, Qt::Key_Return);
    drainMainQueue();
    EXPECT_FALSE(openBox());
    EXPECT_TRUE(store->siteList().isEmpty());
    EXPECT_EQ(TestSupport::readFile(store->configurationPath()), before);
    EXPECT_EQ(server.http().requestCount(), 0);
}

// A question that allows something names its refusing button for Return and for Escape: neither key
// allows.
TEST(MessageBoxAlertPresenterTest, ReturnAndEscapeChooseTheNamedButton)
{
    MessageBoxAlertPresenter presenter;
    QList<int> answers;
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Escape }) {
        presenter.ask(QStringLiteral("Switch the user?"), { QStringLiteral("Allow"), QStringLiteral("Cancel") },
                      [&](int index) { answers.append(index); });
        QMessageBox* box = openBox();
        ASSERT_TRUE(box);
        ASSERT_TRUE(box->defaultButton());
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
        QTest::keyClick(box, key);
        EXPECT_FALSE(openBox());
    }
    EXPECT_EQ(answers, (QList<int> { 1, 1 }));
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
