#pragma once

#include <QList>
#include <QString>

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
// list() opens a connection of its own for each call and shares nothing, so any thread may call it.
// It blocks at most about two seconds: an X server that does not answer in time is taken as telling
// nothing. It returns nothing where the desktop tells nothing: no X display, one that cannot be
// reached or does not answer, or no window manager that keeps the list (no _NET_CLIENT_LIST, or no
// live _NET_SUPPORTING_WM_CHECK window); an empty list means a window manager runs and manages no
// window. A window that closes while it is read is left out. Does not use Qt's platform plugin, so
// it works the same in a program that runs offscreen.
class DesktopWindows {
public:
    static std::optional<QList<DesktopWindow>> list();
};
