#pragma once

// Key presses as the window system hands them to the program: to a window (through the shortcut
// check, the window and on to its focused widget), fresh or repeated by a key held down. A held key
// repeats as X11 delivers it: a release and a press, both marked as repeated, over and over; the
// last release, when the user lets go, is unmarked. Header only; for test programs that link Qt6::Test.

#include <QEvent>
#include <QString>
#include <QTest>
#include <QWindow>

namespace HeldKeys {

inline QString textOf(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QStringLiteral("\r");
    case Qt::Key_Escape: return QStringLiteral("\x1b");
    case Qt::Key_Space: return QStringLiteral(" ");
    default: return {};
    }
}

inline void send(QWindow* window, QEvent::Type type, Qt::Key key, bool repeated,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    qt_handleKeyEvent(window, type, key, modifiers, textOf(key), repeated);
}

// The presses a key held down repeats: `times` pairs of a repeated release and a repeated press.
inline void repeat(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int times = 5)
{
    for (int i = 0; i < times; ++i) {
        send(window, QEvent::KeyRelease, key, true, modifiers);
        send(window, QEvent::KeyPress, key, true, modifiers);
    }
}

// The user lets go of the key.
inline void letGo(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send(window, QEvent::KeyRelease, key, false, modifiers);
}

// A fresh press and its release.
inline void click(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send(window, QEvent::KeyPress, key, false, modifiers);
    send(window, QEvent::KeyRelease, key, false, modifiers);
}

} // namespace HeldKeys
