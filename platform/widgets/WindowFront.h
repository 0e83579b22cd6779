#pragma once

class QWidget;

namespace WindowFront {

// Shows `window` (a top-level window the user asked for), raises it and gives it the keyboard, with
// the dialogs it owns (an alert about it) raised above it. A window manager keeps a window's dialogs
// above it; without one, raising the window alone would hide them behind it, and a modal one would
// then block the window unseen: no click would reach it. A modal dialog of the window gets the
// keyboard in its place.
void showInFront(QWidget* window);

} // namespace WindowFront
