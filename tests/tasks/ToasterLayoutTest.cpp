// The toaster stack: placement of a new toaster and restacking after one went, over an area whose
// bottom edge is at y = 1000 and right edge at x = 1280.
#include "ToasterLayout.h"

#include <QHash>

#include <gtest/gtest.h>

namespace {

using ToasterLayout::Entry;

const QRect kArea(0, 40, 1280, 960);

struct Span {
    int left;
    int top;
    int bottom; // exclusive: top + height
};

struct LayoutCase {
    const char* name;
    bool placeNewest;
    QList<Entry> entries;
    QHash<QString, Span> expected;
};

class ToasterLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ToasterLayoutTest, StacksFromTheBottomRightCorner)
{
    const LayoutCase& c = GetParam();
    const QList<ToasterLayout::Placement> frames =
        c.placeNewest ? ToasterLayout::place(kArea, c.entries) : ToasterLayout::restack(kArea, c.entries);
    ASSERT_EQ(frames.size(), c.expected.size());
    for (const ToasterLayout::Placement& placement : frames) {
        ASSERT_TRUE(c.expected.contains(placement.key)) << placement.key.toStdString();
        const Span span = c.expected.value(placement.key);
        EXPECT_EQ(placement.frame.x(), span.left) << placement.key.toStdString();
        EXPECT_EQ(placement.frame.y(), span.top) << placement.key.toStdString();
        EXPECT_EQ(placement.frame.y() + placement.frame.height(), span.bottom) << placement.key.toStdString();
    }
}

// A 300 wide, B 340 wide, C 320 wide.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToasterLayoutTest,
    ::testing::Values(
        LayoutCase{"NewestAtTheBottomOlderAboveEachByItsOwnWidth", true,
                   {{"A", QSize(300, 100)}, {"B", QSize(340, 120)}, {"C", QSize(320, 80)}},
                   {{"C", {960, 920, 1000}}, {"B", {940, 790, 910}}, {"A", {980, 680, 780}}}},
        LayoutCase{"RestackAfterTheMiddleOneWentRightAlignsEach", false,
                   {{"A", QSize(300, 100)}, {"C", QSize(320, 80)}},
                   {{"C", {960, 920, 1000}}, {"A", {980, 810, 910}}}},
        LayoutCase{"KeysWithoutAToasterLeaveNoGap", false,
                   {{"A", QSize(300, 100)}, {"B", std::nullopt}, {"C", QSize(320, 80)}},
                   {{"C", {960, 920, 1000}}, {"A", {980, 810, 910}}}},
        LayoutCase{"PlacementSkipsKeysWithoutAToaster", true,
                   {{"A", QSize(300, 100)}, {"gone", std::nullopt}, {"C", QSize(320, 80)}},
                   {{"C", {960, 920, 1000}}, {"A", {980, 810, 910}}}},
        LayoutCase{"ResumeAndProgressToasterOfOneTaskCoexist", true,
                   {{"rp-X", QSize(340, 110)}, {"X", QSize(340, 90)}},
                   {{"X", {940, 910, 1000}}, {"rp-X", {940, 790, 900}}}},
        LayoutCase{"NothingToStack", false, {}, {}},
        LayoutCase{"ANewToasterWithoutASizeMovesNothing", true, {{"A", QSize(300, 100)}, {"gone", std::nullopt}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A mixed stack of 340 wide alarm toasters and 330 wide upload toasters, placed as each new one comes
// and restacked as each goes, on areas that do not start at the screen origin: every toaster stays
// inside the area, flush with its right edge.
struct MixedStackCase {
    const char* name;
    QRect area;
    QList<int> widths; // oldest first
};

class MixedToasterStack : public ::testing::TestWithParam<MixedStackCase> {};

TEST_P(MixedToasterStack, KeepsEveryToasterInsideTheArea)
{
    const MixedStackCase& c = GetParam();
    QList<Entry> entries;
    const auto check = [&c](const QList<ToasterLayout::Placement>& frames, const char* step) {
        for (const ToasterLayout::Placement& placement : frames) {
            EXPECT_TRUE(c.area.contains(placement.frame)) << step << " " << placement.key.toStdString();
            EXPECT_EQ(placement.frame.right(), c.area.right()) << step << " " << placement.key.toStdString();
        }
    };
    for (qsizetype i = 0; i < c.widths.size(); ++i) {
        entries.append({QString::number(i), QSize(c.widths.at(i), 150)});
        const QList<ToasterLayout::Placement> frames = ToasterLayout::place(c.area, entries);
        EXPECT_EQ(frames.size(), entries.size());
        check(frames, "placed");
    }
    while (!entries.isEmpty()) {
        entries.removeFirst();
        check(ToasterLayout::restack(c.area, entries), "restacked");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, MixedToasterStack,
    ::testing::Values(
        MixedStackCase{"NarrowUploadUnderWideAlarms", QRect(0, 0, 1024, 740), {340, 340, 330}},
        MixedStackCase{"WideAlarmUnderNarrowUploads", QRect(0, 0, 1024, 740), {330, 330, 340}},
        MixedStackCase{"AlternatingOnASecondScreen", QRect(1920, 28, 1280, 972), {340, 330, 340, 330}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
