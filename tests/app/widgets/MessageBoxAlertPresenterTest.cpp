// The QMessageBox alerts, offscreen: non-blocking, warning style, plain text, the answer of a question.
#include "MessageBoxAlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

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

// A question that allows something names its refusing button for Return and for Escape: neither key
// allows.
TEST(MessageBoxAlertPresenterTest, ReturnAndEscapeChooseTheNamedButton)
{
    MessageBoxAlertPresenter presenter;
    QList<int> answers;
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Escape }) {
        presenter.askWithDefault(QStringLiteral("Switch the user?"), { QStringLiteral("Allow"), QStringLiteral("Cancel") },
                                 1, 1, [&](int index) { answers.append(index); });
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
