// The Qt platform the program's windows go through, as the sessions users have decide it.
#include "WindowSystem.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <utility>

namespace {

struct PlatformCase {
    const char* name;
    // The session's variables; a null value leaves the variable unset.
    QByteArray chosen;  // QT_QPA_PLATFORM
    QByteArray display; // DISPLAY
    QByteArray wayland; // WAYLAND_DISPLAY
    QByteArray sessionType;
    // QT_QPA_PLATFORM afterwards; null: still unset, so Qt picks.
    QByteArray platform;
};

void PrintTo(const PlatformCase& c, std::ostream* out)
{
    *out << c.name;
}

class QtPlatformOfTheSession : public testing::TestWithParam<PlatformCase> {
protected:
    void SetUp() override
    {
        for (const char* name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE" })
            m_saved.append({ name, qgetenv(name) });
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved)
            set(name, value);
    }
    static void set(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

private:
    QList<std::pair<const char*, QByteArray>> m_saved;
};

TEST_P(QtPlatformOfTheSession, IsTheXServerWhereThereIsOneUnlessTheUserChose)
{
    const PlatformCase& c = GetParam();
    set("QT_QPA_PLATFORM", c.chosen);
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland);
    set("XDG_SESSION_TYPE", c.sessionType);

    WindowSystem::chooseQtPlatform();

    if (c.platform.isNull())
        EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) << qgetenv("QT_QPA_PLATFORM").toStdString();
    else
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), c.platform);

    // The programs started later (the user's editors) get the session's own platform back.
    WindowSystem::restoreSessionPlatform();
    EXPECT_EQ(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"), !c.chosen.isNull());
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), c.chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, QtPlatformOfTheSession,
    testing::Values(PlatformCase { "XDesktop", {}, ":0", {}, "x11", "xcb" },
                    // Qt's own pick there is "wayland" wherever its Wayland plugin is installed.
                    PlatformCase { "WaylandDesktopWithXwayland", {}, ":1", "wayland-0", "wayland", "xcb" },
                    PlatformCase { "EmptyChoiceOnAWaylandDesktop", "", ":1", "wayland-0", "wayland", "xcb" },
                    PlatformCase { "UserChoseWayland", "wayland", ":1", "wayland-0", "wayland", "wayland" },
                    PlatformCase { "UserChoseOffscreen", "offscreen", ":0", {}, "x11", "offscreen" },
                    PlatformCase { "WaylandWithoutAnXServer", {}, {}, "wayland-0", "wayland", {} },
                    PlatformCase { "EmptyDisplayIsNoXServer", {}, "", "wayland-0", "wayland", {} }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
