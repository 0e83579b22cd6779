// How the held-key filter tells a key's fresh press from the presses the keyboard repeats, from the
// key events alone, whether or not the window system marks them; and how it keeps every key from a
// window nobody asked for until the user clicks into it.
#include "HeldKeyFilter.h"
#include "HeldKeys.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <utility>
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

// A window that came without the user asking for it (a question, a toaster), which the window system
// activated all the same, as a Wayland compositor does: until the user pressed the mouse in it, no
// key answers it and no button holds the keyboard focus; after the press it takes keys as any window.
struct UnaskedKeysCase {
    const char* name;
    QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    // The button the keys answer once the user clicked into the window.
    const char* answersAfterClick;
};

void PrintTo(const UnaskedKeysCase& keys, std::ostream* out)
{
    *out << keys.name;
}

class UnaskedWindow : public testing::TestWithParam<UnaskedKeysCase> {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>(nullptr, Qt::Dialog);
        auto* layout = new QVBoxLayout(window.get());
        text = new QLabel(QStringLiteral("Are you done editing the document?"));
        layout->addWidget(text);
        for (const char* title : {"&Still editing", "&Done editing"}) {
            auto* button = new QPushButton(QString::fromLatin1(title));
            // Return answers the focused button, as in a dialog.
            button->setAutoDefault(true);
            QObject::connect(button, &QPushButton::clicked, [this, button] { answers.append(button->text()); });
            layout->addWidget(button);
            buttons.append(button);
        }
        HeldKeyFilter::protectUntilClicked(window.get());
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(window->isActiveWindow());
    }

    void type() const
    {
        for (const auto& [key, modifiers] : GetParam().keys)
            HeldKeys::click(window->windowHandle(), key, modifiers);
    }

    // A mnemonic clicks its button a moment later; until then the button is down.
    bool aButtonIsDown() const
    {
        return std::any_of(buttons.cbegin(), buttons.cend(), [](const QPushButton* button) { return button->isDown(); });
    }

    std::unique_ptr<QWidget> window;
    QLabel* text = nullptr;
    QList<QPushButton*> buttons;
    QStringList answers;
};

TEST_P(UnaskedWindow, AnswersNoKeyUntilTheUserClicksIntoIt)
{
    EXPECT_EQ(QApplication::focusWidget(), window.get()) << "a button holds the keyboard focus";
    type();
    EXPECT_TRUE(answers.isEmpty()) << answers.join(", ").toStdString();
    EXPECT_FALSE(aButtonIsDown());
    EXPECT_FALSE(qobject_cast<QPushButton*>(QApplication::focusWidget())) << "a key moved the focus to a button";

    // The user clicks on the text, not on a button, then types the same keys.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, text->mapTo(window.get(), text->rect().center()));
    ASSERT_TRUE(answers.isEmpty()) << "a click on the text answered";
    type();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !answers.isEmpty() && !aButtonIsDown(); }));
    EXPECT_EQ(answers, QStringList{QString::fromLatin1(GetParam().answersAfterClick)});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, UnaskedWindow,
    testing::Values(UnaskedKeysCase{"TabSpace", {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier}}, "&Still editing"},
                    UnaskedKeysCase{"TabTabReturn",
                                    {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}},
                                    "&Done editing"},
                    UnaskedKeysCase{"ShiftTabEnter", {{Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Enter, Qt::KeypadModifier}},
                                    "&Done editing"},
                    UnaskedKeysCase{"Mnemonic", {{Qt::Key_D, Qt::AltModifier}}, "&Done editing"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
