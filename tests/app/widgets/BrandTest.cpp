/*
 * Checks the brand look at three levels: the exact sRGB values of each palette colour, that
 * concurrent callers get one shared colour object, and how BrandPanel and BrandedToasterCard place
 * their content and paint, judged from grabbed images. The panel and card tests hand a widget of
 * known size or size policy to the widget's constructor, resize it, then read child geometry and
 * single pixel colours or alphas.
 */
#include "BrandPalette.h"
#include "BrandPanel.h"
#include "BrandedToasterCard.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// One palette entry: the accessor to call and the 0–255 components it must hold, with alpha as a
// fraction.
struct PaletteCase {
    const char* name;
    // Pointer to a function returning a reference, so the test can also compare addresses of what
    // it yields.
    const QColor& (*colour)();
    int red, green, blue;
    float alpha;
};

class BrandPaletteTest : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(BrandPaletteTest, ComponentsAreExactFractionsOf255InSrgb)
{
    const PaletteCase& c = GetParam();
    const QColor& colour = c.colour();
    EXPECT_EQ(colour.spec(), QColor::Rgb);
    // redF() returns a float, so the expectation is rounded to float the same way, e.g. 10 / 255.0
    // ≈ 0.0392, and can be compared exactly.
    EXPECT_EQ(colour.redF(), float(c.red / 255.0));
    EXPECT_EQ(colour.greenF(), float(c.green / 255.0));
    EXPECT_EQ(colour.blueF(), float(c.blue / 255.0));
    EXPECT_NEAR(colour.alphaF(), c.alpha, 1.0 / 65535); // QColor keeps 16 bits per channel
}

// The name generator makes each case's test name its palette name, such as "primary".
INSTANTIATE_TEST_SUITE_P(
    Colours, BrandPaletteTest,
    ::testing::Values(PaletteCase{"primary", &BrandPalette::primary, 10, 94, 88, 1.0f},
                      PaletteCase{"link", &BrandPalette::link, 96, 166, 221, 1.0f},
                      PaletteCase{"surface", &BrandPalette::surface, 250, 250, 250, 1.0f},
                      PaletteCase{"border", &BrandPalette::border, 232, 232, 232, 1.0f},
                      PaletteCase{"backgroundTop", &BrandPalette::backgroundTop, 10, 94, 88, 0.16f},
                      PaletteCase{"backgroundBottom", &BrandPalette::backgroundBottom, 255, 255, 255, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrandPaletteThreadsTest, EveryThreadSeesTheSameColour)
{
    // Eight slots, one per thread; each thread writes only its own slot, so no locking is needed.
    std::vector<const QColor*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &BrandPalette::backgroundTop(); });
    for (auto& thread : threads)
        thread.join();
    for (const QColor* colour : seen) {
        // Every thread must get the same object's address, not just an equal colour.
        EXPECT_EQ(colour, seen.front());
        EXPECT_EQ(colour->rgba(), seen.front()->rgba());
    }
}

// Returns the widget without a parent; each caller passes it straight into a panel or card
// constructor.
QWidget* fixedContent(QSize size)
{
    auto* content = new QWidget;
    content->setFixedSize(size);
    return content;
}

TEST(BrandPanelTest, SmallContentSitsAtTheTopLeftInsideThePadding)
{
    BrandPanel panel(fixedContent({40, 30}));
    panel.resize(300, 200);
    const QImage image = panel.grab().toImage();

    // With 24 px padding on each side, a 40×30 widget that cannot grow stays at (24, 24) and keeps
    // its size.
    EXPECT_EQ(panel.content()->geometry(), QRect(24, 24, 40, 30));
    // The lower half is the plain surface; the border runs along every edge.
    EXPECT_EQ(QColor(image.pixel(150, 150)), QColor(250, 250, 250));
    EXPECT_EQ(QColor(image.pixel(0, 150)), QColor(232, 232, 232));
    EXPECT_EQ(QColor(image.pixel(299, 150)), QColor(232, 232, 232));
    // The upper half carries the primary wash: darker and greener than the surface.
    const QColor washed(image.pixel(150, 20));
    EXPECT_LT(washed.red(), 250);
    EXPECT_GT(washed.green(), washed.red());
}

TEST(BrandPanelTest, GrowingContentFillsThePanelLessThePadding)
{
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    BrandPanel panel(content);
    panel.resize(360, 340);
    // The grab lays the panel out, so the geometry below reflects the 360×340 size.
    std::ignore = panel.grab();
    // Expanding content takes the whole inside: 360 − 2×24 = 312 wide and 340 − 2×24 = 292 high.
    EXPECT_EQ(content->geometry(), QRect(24, 24, 312, 292));
}

TEST(BrandedToasterCardTest, ContentIsInsetAndCornersAreTransparent)
{
    for (const QSize size : {QSize(320, 180), QSize(500, 260)}) {
        BrandedToasterCard card(fixedContent({50, 20}));
        card.resize(size);
        const QImage image = card.grab().toImage().convertToFormat(QImage::Format_ARGB32);

        // The card insets content by 20 px; the stream prints the width so a failure shows which
        // size failed.
        EXPECT_EQ(card.content()->geometry().topLeft(), QPoint(20, 20)) << size.width();
        // Corner pixels lie outside the card's rounded outline, so nothing is painted there.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size.width() - 1, 0)), 0);
        // Below the card only its shadow (black at opacity 0.1 at most) shows.
        EXPECT_LE(qAlpha(image.pixel(size.width() - 1, size.height() - 1)), 26);
        EXPECT_EQ(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 255);
        // The straight part of the edge is the border colour, fully drawn.
        EXPECT_EQ(qAlpha(image.pixel(size.width() / 2, 0)), 255);
    }
}

} // namespace
