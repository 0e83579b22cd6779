#pragma once

// Key presses as the window system hands them to the program: to a window (through the shortcut
// check, the window and on to its focused widget), fresh or repeated by a key held down. A held key
// repeats as X11 delivers it: a release and a press of one moment, over and over; the last release,
// when the user lets go, stands alone. Qt marks such a pair as repeated only when it finds the press
// already read behind the release: on a busy machine, or with a focus change in between, the pair
// comes unmarked. Every other event has a moment of its own. Header only; for test programs that link
// Qt6::Test.

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QString>
#include <QTest>
#include <QWindow>

namespace HeldKeys {

// Whether the pairs a held key repeats come marked as repeated.
enum class Mark { Marked, Unmarked };

inline const char* nameOf(Mark mark)
{
    return mark == Mark::Marked ? "marked repeats" : "unmarked repeats";
}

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

// A moment of its own, later than every one before.
inline ulong nextMoment()
{
    static ulong moment = 1000;
    return moment += 10;
}

// One key event at the given moment; a press goes through the shortcut check first.
inline void send(QWindow* window, QEvent::Type type, Qt::Key key, bool marked, ulong moment,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QString text = textOf(key);
    if (type == QEvent::KeyPress && qt_sendShortcutOverrideEvent(window, moment, key, modifiers, text, marked))
        return;
    QKeyEvent event(type, key, modifiers, 0, 0, 0, text, marked);
    event.setTimestamp(moment);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::sendEvent(window, &event);
}

// The user presses the key down.
inline void press(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send(window, QEvent::KeyPress, key, false, nextMoment(), modifiers);
}

// The presses a key held down repeats: `times` pairs of a release and a press of one moment.
inline void repeat(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                   Mark mark = Mark::Marked, int times = 5)
{
    for (int i = 0; i < times; ++i) {
        const ulong moment = nextMoment();
        send(window, QEvent::KeyRelease, key, mark == Mark::Marked, moment, modifiers);
        send(window, QEvent::KeyPress, key, mark == Mark::Marked, moment, modifiers);
    }
}

// The user lets go of the key.
inline void letGo(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send(window, QEvent::KeyRelease, key, false, nextMoment(), modifiers);
}

// A fresh press and its release.
inline void click(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    press(window, key, modifiers);
    letGo(window, key, modifiers);
}

} // namespace HeldKeys
