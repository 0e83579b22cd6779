/*
 * Checks the toaster panel controller's own window without judging on-screen placement. One
 * parameterized test checks each constructor's size, which must be both the window's size and its
 * minimum and must leave the window hidden. The other tests check that a widget passed in only
 * lends its size, that the window is a frameless, floating, translucent tool without a close
 * button, and that hiding and showing again keep the same window, root view and position.
 */
#include "SwiftUIToasterPanelController.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

struct PanelSizeCase {
    const char* name;
    // A factory rather than a built object, so each row picks which constructor runs inside the
    // test.
    std::function<std::unique_ptr<SwiftUIToasterPanelController>()> make;
    QSize expected;
};

class ToasterPanelSizeTest : public ::testing::TestWithParam<PanelSizeCase> {};

TEST_P(ToasterPanelSizeTest, PanelTakesItsSizeAsMinimum)
{
    // The unique_ptr destroys the controller, and with it its window, at the end of each row.
    auto controller = GetParam().make();
    QWidget* panel = controller->window();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), GetParam().expected);
    EXPECT_EQ(panel->minimumSize(), GetParam().expected);
    EXPECT_EQ(controller->minimumContentSize(), GetParam().expected);
    EXPECT_FALSE(panel->isVisible()); // made hidden
}

// Three rows: the default constructor and the null-widget one both give 320 x 180, and an explicit
// QSize is taken as given.
INSTANTIATE_TEST_SUITE_P(
    Constructors, ToasterPanelSizeTest,
    ::testing::Values(
        PanelSizeCase{"DefaultSize", [] { return std::make_unique<SwiftUIToasterPanelController>(); }, {320, 180}},
        PanelSizeCase{"GivenSize",
                      [] { return std::make_unique<SwiftUIToasterPanelController>(QSize(280, 120)); },
                      {280, 120}},
        PanelSizeCase{"NoWindow",
                      [] { return std::make_unique<SwiftUIToasterPanelController>(static_cast<QWidget*>(nullptr)); },
                      {320, 180}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToasterPanelTest, AForeignWindowGivesItsSizeButIsNotUsed)
{
    QWidget plain;
    plain.resize(400, 300);
    SwiftUIToasterPanelController controller(&plain);
    // The controller makes its own window even when handed one; the passed widget's 400 x 300
    // becomes the new window's size and minimum.
    EXPECT_NE(controller.window(), &plain);
    EXPECT_EQ(controller.window()->size(), QSize(400, 300));
    EXPECT_EQ(controller.window()->minimumSize(), QSize(400, 300));
}

TEST(ToasterPanelTest, PanelIsAFramelessFloatingTranslucentTool)
{
    SwiftUIToasterPanelController controller;
    const Qt::WindowFlags flags = controller.window()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // Window type values share bits, for instance Tool includes Dialog's bits, so
    // testFlag(Qt::Dialog) would also hold for a Tool. Masking and comparing exactly pins the type
    // to Tool.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(controller.window()->testAttribute(Qt::WA_TranslucentBackground));
}

TEST(ToasterPanelTest, HiddenPanelShowsAgainWithItsLastRootView)
{
    SwiftUIToasterPanelController controller;
    QWidget* panel = controller.window();
    const QPoint position(37, 53); // set by the panel's user; the host never moves it
    panel->move(position);
    controller.setRootView(new QLabel(QStringLiteral("first")));
    controller.showPanel();
    ASSERT_TRUE(panel->isVisible());

    // A QPointer becomes null when its object is deleted, so isNull() below proves setRootView
    // deleted the replaced view.
    QPointer<QWidget> first = controller.rootView();
    auto* second = new QLabel(QStringLiteral("second"));
    controller.setRootView(second); // replaced while visible
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(panel->size(), QSize(320, 180));
    // The new root view fills the whole panel at (0, 0), with the panel left at its 320 x 180
    // size.
    EXPECT_EQ(second->geometry(), QRect(QPoint(), QSize(320, 180)));

    controller.hidePanel();
    EXPECT_FALSE(panel->isVisible());
    controller.showPanel();
    // Hiding does not destroy the window; showing again reuses it along with the second root view
    // and the position set at (37, 53).
    EXPECT_EQ(controller.window(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(controller.rootView(), second);
    EXPECT_EQ(panel->pos(), position);
}

} // namespace
