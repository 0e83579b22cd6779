#pragma once

// What the tests on a virtual X display (tests/support/with-xvfb) use beside the program: desktop
// tools run to the end (xdotool), programs started and ended by the test, and a window manager
// (openbox). Header only; the test links velmora_platform, velmora_test_window and xcb.

#include "DesktopWindows.h"
#include "TestSupport.h"
#include "TestWindow.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <unistd.h>

// Runs `tool` with `arguments` and waits for it; whether it ended with status 0. Its trimmed output
// goes to `output` when given.
inline bool runTool(const QString& tool, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return true;
}

inline bool xdotool(const QStringList& arguments, QByteArray* output = nullptr)
{
    return runTool(QStringLiteral("xdotool"), arguments, output);
}

// Starts a program with its output thrown away.
inline bool startQuietly(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    return process.waitForStarted();
}

// Ends a program the test started: asked first, killed when it does not go.
inline void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// Whether the desktop lists a window of process `pid` whose title is `title` (or, with `partOfTitle`,
// contains it).
inline bool desktopListsWindow(qint64 pid, const QString& title, bool partOfTitle = false)
{
    const auto windows = DesktopWindows::list();
    return windows && std::any_of(windows->cbegin(), windows->cend(), [&](const DesktopWindow& window) {
        return window.pid == pid && (partOfTitle ? window.title.contains(title) : window.title == title);
    });
}

// A window manager (openbox) on the test's X display, so that the desktop lists the user's windows.
// The display stays as it is meanwhile, as a desktop session keeps it: a virtual display starts over
// whenever its last client leaves, and drops the clients that connect meanwhile.
class WindowManager {
public:
    ~WindowManager() { stop(); }

    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty(); }
    // Starts it and waits until the desktop announces its list of windows; why not, when it fails.
    std::optional<QString> start()
    {
        if (!TestSupport::waitUntil([&] { return holdDisplay(); }, 30000))
            return QStringLiteral("the display takes no client");
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (!startQuietly(m_process, openbox, { QStringLiteral("--sm-disable") }))
            return QStringLiteral("openbox did not start");
        if (!TestSupport::waitUntil([] { return DesktopWindows::list().has_value(); }, 30000))
            return QStringLiteral("the window manager announced no list of windows");
        // It lists its windows before it takes new ones: a window mapped meanwhile is never managed.
        // It is ready once it lists a window of the test's own, shown anew until one is.
        for (int attempt = 0; attempt < 6; ++attempt) {
            const TestWindow probe("velmora-window-manager-probe", "Velmora-Probe");
            if (!probe.shown())
                return QStringLiteral("no window can be shown on the display");
            if (TestSupport::waitUntil([] { return desktopListsWindow(::getpid(), "velmora-window-manager-probe"); }, 5000))
                return std::nullopt;
        }
        return QStringLiteral("the window manager manages no window");
    }
    void stop()
    {
        endProcess(m_process);
        if (m_display)
            xcb_disconnect(m_display);
        m_display = nullptr;
    }

private:
    bool holdDisplay()
    {
        m_display = xcb_connect(nullptr, nullptr);
        xcb_generic_error_t* error = nullptr;
        xcb_get_input_focus_reply_t* reply = xcb_connection_has_error(m_display) ? nullptr
            : xcb_get_input_focus_reply(m_display, xcb_get_input_focus(m_display), &error);
        const bool held = reply && !error && !xcb_connection_has_error(m_display);
        std::free(reply);
        std::free(error);
        if (!held) {
            xcb_disconnect(m_display);
            m_display = nullptr;
        }
        return held;
    }

    xcb_connection_t* m_display = nullptr;
    QProcess m_process;
};
