/*
 * Checks the replaceable seams. An opener installed in Workspace receives URLs and files.
 * AlertPresenter with no instance refuses a question asynchronously with -1. ManualClock::Scope
 * swaps Clock's time for a manual one and restores the system clock afterwards.
 */
#include "AlertPresenter.h"
#include "Clock.h"
#include "ManualClock.h"
#include "TestSupport.h"
#include "Workspace.h"

#include <gtest/gtest.h>

#include <QList>
#include <QUrl>

TEST(WorkspaceTest, InstalledOpenerReceivesUrlsAndFiles)
{
    QList<QUrl> opened;
    Workspace::setOpener([&](const QUrl& url) { opened.append(url); return true; });
    EXPECT_TRUE(Workspace::openUrl(QUrl("https://crm.example.test/invitations")));
    EXPECT_TRUE(Workspace::openFile("/tmp/Offer [final].docx"));
    // The empty URL and the empty file name are refused before reaching the opener, which records
    // exactly two calls.
    EXPECT_FALSE(Workspace::openUrl(QUrl()));
    EXPECT_FALSE(Workspace::openFile(QString()));
    Workspace::setOpener({});
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].toString(), "https://crm.example.test/invitations");
    // The file name with a space and brackets comes back unchanged from a local-file URL.
    EXPECT_EQ(opened[1].toLocalFile(), "/tmp/Offer [final].docx");
}

TEST(AlertPresenterTest, WithoutWindowsAQuestionIsRefusedOnTheMainThread)
{
    AlertPresenter::setInstance(nullptr);
    int answer = 0;
    AlertPresenter::instance().ask("Add this site?", {"Add", "Cancel"}, [&](int chosen) { answer = chosen; });
    EXPECT_EQ(answer, 0) << "the answer must not come inline";
    // A refusal is answered with -1, delivered later on the main thread.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return answer == -1; }));
}

TEST(ClockTest, ManualClockReplacesAndRestoresTheSystemClock)
{
    ManualClock manual;
    {
        ManualClock::Scope scope(manual);
        const QDateTime start = Clock::instance().now();
        manual.advance(90);
        EXPECT_EQ(start.secsTo(Clock::instance().now()), 90);
        // The manual monotonic clock reads 1090 after advancing 90 seconds, so it starts at 1000.
        EXPECT_EQ(Clock::instance().monotonicSeconds(), 1090);
    }
    // Outside the scope, Clock gives the real date again.
    EXPECT_GT(Clock::instance().now().date().year(), 2020);
    const qint64 a = Clock::instance().monotonicSeconds();
    EXPECT_GE(Clock::instance().monotonicSeconds(), a);
}
