#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// A top-level window of the user's desktop.
struct DesktopWindow {
    quint64 id = 0;  // the X window
    qint64 pid = 0;  // the process its client says it runs in (_NET_WM_PID); 0 when it says none
    QString title;   // _NET_WM_NAME (UTF-8), else WM_NAME; empty when it has neither
};

// The user's top-level windows as the desktop's window manager announces them: the managed windows of
// the root window's _NET_CLIENT_LIST on the X display of $DISPLAY (EWMH), in the manager's order.
//
// list() returns nothing where the desktop tells nothing: no X display, one that cannot be reached or
// does not answer in time, or no window manager that keeps the list (no _NET_CLIENT_LIST, or no live
// _NET_SUPPORTING_WM_CHECK window); an empty list means a window manager runs and lists no window
// that is asked for. A window that closes while it is read is left out. Does not use Qt's platform
// plugin, so it works the same in a program that runs offscreen.
//
// On a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland) the X display is XWayland's
// and its list holds only the windows of X clients: the native Wayland windows are not in it. There an
// empty list, or no window that names a file, tells nothing about whether a window shows the file.
//
// Blocking: list() blocks the calling thread for at most about two seconds, however the X server
// behaves. libxcb waits for the server without bound (for its answer to a new connection, and to
// write requests the server does not read), so the conversation with the server runs on a thread of
// its own that list() waits for until the time is up. A conversation whose server stalls past that
// time is left to end by itself; while it still waits for the server, list() answers nothing at once
// rather than start another one (so a server that never resumes holds one thread, never more). Any
// thread may call it; never call it on the GUI thread, whose events would stop meanwhile.
//
// Cost: that thread keeps its connection, and the titles and pids it read, for ten seconds after a
// look, and watches the listed windows meanwhile (the server reports their property changes and their
// end), so that a look reads again only the windows that are new or changed. It ends, and lets the
// connection go, when no look came for that long.
class DesktopWindows {
public:
    // Tells by its title whether a window is asked for. It is copied and called on the conversation's
    // own thread, possibly after list() has returned: it owns what it uses (capture by value).
    using TitleFilter = std::function<bool(const QString& title)>;

    // The managed windows whose title `wanted` accepts (every window without a filter). A window's
    // _NET_WM_PID is read only when its title is accepted, so that a look costs little on a desktop
    // with many windows.
    static std::optional<QList<DesktopWindow>> list(TitleFilter wanted = {});

    // Whether a conversation with the X server that ran out of time still waits for the server; list()
    // answers nothing at once until it ends.
    static bool waitingForServer();

    // Where a conversation stands, for tests that stop the X server at a given point.
    enum class Stage {
        Connecting,        // about to connect to the server
        AskingForWindows,  // the client list is read; about to ask for the windows' titles
    };
    // Called on the conversation's thread at each stage; an empty function removes it.
    static void setStageHook(std::function<void(Stage)> hook);
};
