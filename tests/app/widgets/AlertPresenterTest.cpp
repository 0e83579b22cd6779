/*
 * Checks MessageBoxAlertPresenter against real QMessageBox windows: an alert shows plain text with
 * a single Ok button and closes when clicked, and a question reports the clicked button's index
 * exactly once, or -1 when its box goes away unanswered.
 */
#include "MessageBoxAlertPresenter.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

TEST(MessageBoxAlertPresenterTest, AlertShowsPlainTextWithoutBlocking)
{
    MessageBoxAlertPresenter presenter;
    presenter.showAlert(QStringLiteral("<b>Server</b> said no")); // returns at once
    // showAlert returns before the box is listed, so the test polls until it appears.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter.openBoxes().size() == 1; }));
    QMessageBox* box = presenter.openBoxes().front();
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), QStringLiteral("<b>Server</b> said no"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), QStringLiteral("Ok"));
    box->buttons().front()->click();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return presenter.openBoxes().isEmpty(); }));
}

TEST(MessageBoxAlertPresenterTest, QuestionAnswersOnceWithTheChosenButtonOrMinusOne)
{
    MessageBoxAlertPresenter presenter;
    QList<int> answers;
    presenter.ask(QStringLiteral("Check in?"), {QStringLiteral("Yes"), QStringLiteral("No")},
                  [&](int index) { answers << index; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter.openBoxes().size() == 1; }));
    QMessageBox* box = presenter.openBoxes().front();
    const auto buttons = box->buttons();
    auto no = std::find_if(buttons.begin(), buttons.end(), [](auto* b) { return b->text() == QStringLiteral("No"); });
    ASSERT_NE(no, buttons.end());
    (*no)->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter.openBoxes().isEmpty(); }));
    // Runs pending deferred deletions so the box is really destroyed before checking that its
    // destruction added no second answer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(answers, QList<int>{1});

    presenter.ask(QStringLiteral("Again?"), {QStringLiteral("Yes")}, [&](int index) { answers << index; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presenter.openBoxes().size() == 1; }));
    // Deleting the box directly stands for closing it without any button; the callback then gets
    // -1.
    delete presenter.openBoxes().front(); // gone without a choice
    EXPECT_EQ(answers, (QList<int>{1, -1}));
}

} // namespace
