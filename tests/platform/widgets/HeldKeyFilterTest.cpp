// How the held-key filter tells a key's fresh press from the presses the keyboard repeats, from the
// key events alone, whether or not the window system marks them.
#include "HeldKeyFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Step {
    QEvent::Type type;
    ulong time;
    bool marked;
    bool repeat; // what isRepeat() says of a press
};

struct Case {
    const char* name;
    quint32 scanCode; // the key as the window system names it; 0 for none
    std::vector<Step> steps;
};

constexpr auto Press = QEvent::KeyPress;
constexpr auto Override = QEvent::ShortcutOverride;
constexpr auto Release = QEvent::KeyRelease;

TEST(HeldKeyFilterTest, TellsRepeatedPressesFromFreshOnes)
{
    const Case cases[] = {
        {"X11 repeats unmarked: a release and a press of one moment", 11,
         {{Press, 100, false, false}, {Release, 800, false, {}}, {Press, 800, false, true},
          {Release, 840, false, {}}, {Press, 840, false, true}, {Release, 900, false, {}}, {Press, 1200, false, false}}},
        {"repeats the window system marks, their first press never seen", 12,
         {{Release, 100, true, {}}, {Press, 100, true, true}, {Release, 140, false, {}}, {Press, 300, false, false}}},
        {"the same press twice: its shortcut override, then the press itself", 13,
         {{Override, 100, false, false}, {Press, 100, false, false}, {Release, 700, false, {}},
          {Override, 700, false, true}, {Press, 700, false, true}}},
        {"the release went elsewhere: the next press is fresh", 14,
         {{Press, 100, false, false}, {Press, 5000, false, false}}},
        {"made-up events without a time: only the mark tells", 0,
         {{Press, 0, false, false}, {Release, 0, false, {}}, {Press, 0, false, false}, {Press, 0, true, true}}},
    };
    HeldKeyFilter::followKeys();
    // The events pass the application's filters as the window system's do, on their way to a receiver.
    QObject receiver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int index = 0;
        for (const Step& step : c.steps) {
            QKeyEvent event(step.type, Qt::Key_Return, Qt::NoModifier, c.scanCode, 0, 0, QString(), step.marked);
            event.setTimestamp(step.time);
            QCoreApplication::sendEvent(&receiver, &event);
            EXPECT_EQ(HeldKeyFilter::isRepeat(&event), step.type != Release && step.repeat) << "step " << index;
            ++index;
        }
    }
}

} // namespace
