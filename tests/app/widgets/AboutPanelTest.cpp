#include "AboutPanelController.h"
#include "AboutUIView.h"
#include "EscapeClosableWindow.h"

#include <QDate>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(AboutPanelTest, WindowIsTheFixedAboutPanelWithThisYearsNotice)
{
    AboutPanelController controller;
    EscapeClosableWindow* window = controller.window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(window->size(), QSize(360, 340));
    const auto* notice = window->findChild<QLabel*>(QStringLiteral("copyrightLabel"));
    ASSERT_NE(notice, nullptr);
    // The notice must carry the current year, so this expectation follows the clock.
    EXPECT_TRUE(notice->text().contains(QString::number(QDate::currentDate().year())));
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("©")));
}

struct CloseKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
};

class AboutCloseKeyTest : public ::testing::TestWithParam<CloseKeyCase> {};

// Moving the window first gives the last check its meaning: a window recreated or re-centred on
// show would not be at movedTo.
TEST_P(AboutCloseKeyTest, KeyClosesAndTheWindowReturnsWhereItWas)
{
    AboutPanelController controller;
    controller.showWindow();
    EscapeClosableWindow* window = controller.window();
    ASSERT_TRUE(window->isVisible());
    window->move(window->pos() + QPoint(31, 17));
    const QPoint movedTo = window->pos();

    QTest::keyClick(window, GetParam().key, GetParam().modifiers);
    EXPECT_EQ(window->isVisible(), !GetParam().closes);

    controller.showWindow();
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), movedTo);
}

INSTANTIATE_TEST_SUITE_P(Keys, AboutCloseKeyTest,
                         ::testing::Values(CloseKeyCase{"Escape", Qt::Key_Escape, Qt::NoModifier, true},
                                           CloseKeyCase{"ControlPeriod", Qt::Key_Period, Qt::ControlModifier, true},
                                           CloseKeyCase{"PlainPeriod", Qt::Key_Period, Qt::NoModifier, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AboutUIViewTest, ShowsAnImageAt110EvenWithoutTheAboutImage)
{
    QPixmap red(16, 16);
    red.fill(Qt::red);
    // With an icon given, the image label shows it at 110 by 110; the second view, built without
    // an icon, must still show a pixmap at that size.
    AboutUIView view(QStringLiteral("© 2030 Test"), QIcon(red));
    // grab renders the view, so the sizes read below come from a laid-out widget.
    std::ignore = view.grab();
    const auto* image = view.findChild<QLabel*>(QStringLiteral("imageLabel"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(110, 110));
    EXPECT_FALSE(image->pixmap().isNull());

    AboutUIView fallback(QStringLiteral("© 2030 Test"));
    std::ignore = fallback.grab();
    const auto* embedded = fallback.findChild<QLabel*>(QStringLiteral("imageLabel"));
    EXPECT_FALSE(embedded->pixmap().isNull());
    EXPECT_EQ(embedded->size(), QSize(110, 110));
}

TEST(AboutUIViewTest, DescriptionWrapsAndIsShownWhole)
{
    AboutUIView view(QStringLiteral("© 2030 Test"));
    view.show();
    std::ignore = view.grab();
    const auto* description = view.findChild<QLabel*>(QStringLiteral("descriptionLabel"));
    ASSERT_NE(description, nullptr);
    const int lineHeight = description->fontMetrics().height();
    // Within the 360-wide panel the description may take at most 312 pixels, 24 less on each side,
    // and must be at least as tall as its wrapped text needs at that width.
    EXPECT_LE(description->width(), 360 - 2 * 24);
    EXPECT_GE(description->height(), description->heightForWidth(description->width()));
    EXPECT_GE(description->height(), 2 * lineHeight); // more than one line: it wrapped
    // Nothing below it is pushed out of the panel.
    const auto* notice = view.findChild<QLabel*>(QStringLiteral("copyrightLabel"));
    // The notice's bottom, mapped into the view's coordinates through its parent, must stay at or
    // above 316, that is 24 above the panel's 340-pixel height.
    EXPECT_LE(notice->geometry().bottom() + notice->parentWidget()->mapTo(&view, QPoint()).y(), 340 - 24);
}

TEST(AboutUIViewTest, VersionBadgeWithoutTranslationShowsTheVersionTwice)
{
    AboutUIView view(QStringLiteral("© 2030 Test"));
    const auto* badge = view.findChild<QLabel*>(QStringLiteral("versionBadge"));
    ASSERT_NE(badge, nullptr);
    // With no translated text for the badge, the same version number appears twice.
    EXPECT_EQ(badge->text(), QStringLiteral("Version 13.4.4.0 (13.4.4.0)"));
}

} // namespace
