// The toaster stack: placement of a new toaster and restacking after one went, over an area whose
// bottom edge is at y = 1000 and right edge at x = 1280.
#include "ToasterLayout.h"

#include <QHash>

#include <gtest/gtest.h>

namespace {

using ToasterLayout::Entry;

// The area runs from x = 0 to 1280 and from y = 40 to 1000, since 40 + 960 = 1000. Spans use that
// exclusive bottom edge.
const QRect kArea(0, 40, 1280, 960);

struct Span {
    int left;
    int top;
    int bottom; // exclusive: top + height
};

// Entries are listed oldest first. placeNewest picks place() for a newly added last entry,
// otherwise restack(). An entry with a nullopt size has no toaster and so has no expected span.
struct LayoutCase {
    const char* name;
    bool placeNewest;
    QList<Entry> entries;
    QHash<QString, Span> expected;
};

// Trace of the first case: C is newest, with left 1280 − 320 = 960 and top 1000 − 80 = 920. B sits
// 10 px above: bottom 910, top 790, left 940. A follows at bottom 780, top 680, left 980.
class ToasterLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Column cases: D, C and B stack down to top 110, and A's top would be 100 − 290 < 40. A therefore
// moves left to 940 − 10 − 340 = 590. With widths 300, 340 and 320, the new column ends 10 px left
// of the widest, B at 940, giving 630. Three 600 px toasters: B goes at 70, and A would go at 70 −
// 10 − 600 < 0, so it takes B's frame.
TEST_P(ToasterLayoutTest, StacksFromTheBottomRightCorner)
{
    const LayoutCase& c = GetParam();
    const QList<ToasterLayout::Placement> frames =
        c.placeNewest ? ToasterLayout::place(kArea, c.entries) : ToasterLayout::restack(kArea, c.entries);
    // Equal counts plus each key being expected means no toaster is missing and none is extra. In
    // the last case a newest entry without a size places nothing at all.
    ASSERT_EQ(frames.size(), c.expected.size());
    for (const ToasterLayout::Placement& placement : frames) {
        ASSERT_TRUE(c.expected.contains(placement.key)) << placement.key.toStdString();
        const Span span = c.expected.value(placement.key);
        EXPECT_EQ(placement.frame.x(), span.left) << placement.key.toStdString();
        EXPECT_EQ(placement.frame.y(), span.top) << placement.key.toStdString();
        EXPECT_EQ(placement.frame.y() + placement.frame.height(), span.bottom) << placement.key.toStdString();
    }
}

// Unless a case says otherwise, A is 300 wide, B 340 wide, C 320 wide.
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
        LayoutCase{"AToasterThatWouldReachAboveTheTopStartsAColumnToTheLeft", true,
                   {{"A", QSize(340, 290)}, {"B", QSize(340, 290)}, {"C", QSize(340, 290)}, {"D", QSize(340, 290)}},
                   {{"D", {940, 710, 1000}}, {"C", {940, 410, 700}}, {"B", {940, 110, 400}}, {"A", {590, 710, 1000}}}},
        LayoutCase{"ANewColumnEndsLeftOfTheWidestToasterOfTheColumnBefore", false,
                   {{"A", QSize(300, 400)}, {"B", QSize(340, 400)}, {"C", QSize(320, 400)}},
                   {{"C", {960, 600, 1000}}, {"B", {940, 190, 590}}, {"A", {630, 600, 1000}}}},
        LayoutCase{"ToastersThatFindNoColumnLieBeneathTheLastOnePlaced", true,
                   {{"A", QSize(600, 500)}, {"B", QSize(600, 500)}, {"C", QSize(600, 500)}},
                   {{"C", {680, 500, 1000}}, {"B", {70, 500, 1000}}, {"A", {70, 500, 1000}}}},
        LayoutCase{"AToasterTallerThanTheAreaKeepsItsTopOnScreen", true,
                   {{"A", QSize(300, 1200)}},
                   {{"A", {980, 40, 1240}}}},
        LayoutCase{"NothingToStack", false, {}, {}},
        LayoutCase{"ANewToasterWithoutASizeMovesNothing", true, {{"A", QSize(300, 100)}, {"gone", std::nullopt}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Stacks on areas that do not start at the screen origin, placed as each new toaster comes and
// restacked as each goes (the oldest first, or the newest): every toaster lies wholly inside the area,
// none covers another, the newest takes the bottom-right corner, and a stack that fits in one column
// keeps each toaster flush with the area's right edge. Mixed stacks of 340 wide alarm toasters and 330
// wide upload toasters, and alarm toasters of the heights their texts give them on a 1280 x 800
// screen, with and without a panel.
struct ComeAndGoCase {
    // Each case adds toasters one at a time and then removes them, checking the layout after every
    // step.
    const char* name;
    QRect area;
    QList<QSize> sizes; // oldest first
    bool oldestGoesFirst;
    // Only when a stack fits in one column is each toaster required to end at the area's right
    // edge.
    bool oneColumn;
};

class ToastersComeAndGo : public ::testing::TestWithParam<ComeAndGoCase> {};

TEST_P(ToastersComeAndGo, EveryToasterIsOnScreenAndUncovered)
{
    const ComeAndGoCase& c = GetParam();
    // frames.first() is the newest toaster. QRect::bottomRight() and contains() use inclusive
    // edges, so the frame must lie wholly inside the area, and toasters with no pixel in common do
    // not intersect.
    const auto check = [&c](const QList<ToasterLayout::Placement>& frames, const char* step) {
        if (frames.isEmpty())
            return;
        EXPECT_EQ(frames.first().frame.bottomRight(), c.area.bottomRight()) << step << ": the newest is in the corner";
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const ToasterLayout::Placement& placement = frames.at(i);
            EXPECT_TRUE(c.area.contains(placement.frame)) << step << " " << placement.key.toStdString();
            if (c.oneColumn) {
                EXPECT_EQ(placement.frame.right(), c.area.right()) << step << " " << placement.key.toStdString();
            }
            for (qsizetype j = i + 1; j < frames.size(); ++j)
                EXPECT_FALSE(placement.frame.intersects(frames.at(j).frame))
                    << step << " " << placement.key.toStdString() << " and " << frames.at(j).key.toStdString();
        }
    };
    // Each new toaster is appended as the newest and place() is run on the growing list. Every
    // entry has a size, so every step must return one frame per entry.
    QList<Entry> entries;
    for (qsizetype i = 0; i < c.sizes.size(); ++i) {
        entries.append({QString::number(i), c.sizes.at(i)});
        const QList<ToasterLayout::Placement> frames = ToasterLayout::place(c.area, entries);
        ASSERT_EQ(frames.size(), entries.size()) << "placed";
        check(frames, "placed");
    }
    // Toasters then go one per step, the oldest or the newest as the case says, until the list is
    // empty. An empty result skips the checks.
    while (!entries.isEmpty()) {
        if (c.oldestGoesFirst)
            entries.removeFirst();
        else
            entries.removeLast();
        const QList<ToasterLayout::Placement> frames = ToasterLayout::restack(c.area, entries);
        ASSERT_EQ(frames.size(), entries.size()) << "restacked";
        check(frames, "restacked");
    }
}

// Three toasters of height 150 with two gaps of 10 take 470 px, which fits the 740 px area in one
// column. The four alarms on 1280 × 800 need 278 + 297 + 286 + 297 + 30 = 1188 px, so that case
// leaves out the one-column check.
INSTANTIATE_TEST_SUITE_P(
    Stacks, ToastersComeAndGo,
    ::testing::Values(
        ComeAndGoCase{"NarrowUploadUnderWideAlarms", QRect(0, 0, 1024, 740),
                      {QSize(340, 150), QSize(340, 150), QSize(330, 150)}, true, true},
        ComeAndGoCase{"WideAlarmUnderNarrowUploads", QRect(0, 0, 1024, 740),
                      {QSize(330, 150), QSize(330, 150), QSize(340, 150)}, true, true},
        ComeAndGoCase{"AlternatingOnASecondScreen", QRect(1920, 28, 1280, 972),
                      {QSize(340, 150), QSize(330, 150), QSize(340, 150), QSize(330, 150)}, true, true},
        ComeAndGoCase{"FourAlarmsOnAPlain1280x800", QRect(0, 0, 1280, 800),
                      {QSize(340, 278), QSize(340, 297), QSize(340, 286), QSize(340, 297)}, false, false},
        ComeAndGoCase{"SixAlarmsUnderATopPanel", QRect(0, 27, 1280, 773),
                      {QSize(340, 297), QSize(340, 278), QSize(340, 297), QSize(340, 290), QSize(340, 278), QSize(340, 297)},
                      false, false},
        ComeAndGoCase{"FourAlarmsOnASecondScreenRightOfTheFirst", QRect(1920, 0, 1280, 800),
                      {QSize(340, 297), QSize(340, 297), QSize(340, 297), QSize(340, 297)}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
