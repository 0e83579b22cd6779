#pragma once

#include <QHash>
#include <QObject>

class QKeyEvent;
class QWidget;

// Keeps keys not meant for them from the program's alerts, questions and toasters, and tells the first
// press of a key from the presses the keyboard repeats while the key is held down.
//
// The filter follows every key itself, from the key events the program receives: a press begins a
// hold of its key, unless it repeats the key. A press repeats the key when it carries the time of the
// key's release just before it (X11 repeats a held key as a release and a press of one moment), or
// when the window system marks it as repeated. An unmarked press is not taken for a fresh one on the
// mark's word: Qt on X11 marks a repeat only when it finds the press already read behind the release,
// which a busy machine or a focus change in between defeats.
//
// A protected window (protect()) and everything in it never get a key event of a hold that began
// before the window was last shown or activated, nor a repeated press of any key. A key held since
// before the window appeared (Return held in the login window, whose failure the alert reports)
// therefore leaves it open until the user lets go and presses again; a fresh press works as always.
//
// A window that comes without the user asking for it (a question, a toaster) is protected until the
// user clicks into it (protectUntilClicked()): until the user pressed the mouse in it, no key event
// reaches anything in it, whichever window system gave it the keyboard (a Wayland compositor gives a
// new window the keyboard, whatever the window asks for). No button answers Return, Space, Enter or a
// mnemonic, Tab moves nothing, and no button holds the keyboard focus: the window itself holds it
// when it is activated. After the press it takes keys as a protected window does.
//
// One filter on the application serves every protected window and follows the keys for all of them:
// key events go to the focused widget, not to its window, so a filter on the window alone would not
// see them. The protected windows are kept by their address, so that a key finds its window's
// protection, or none, in one look-up. Main thread only.
class HeldKeyFilter : public QObject {
    Q_OBJECT
public:
    // Protects `window` (a top-level window) and everything in it for as long as it exists. Calling it
    // again for the same window does nothing more.
    static void protect(QWidget* window);
    // Protects `window` as protect() does, and keeps every key from it until the user pressed the
    // mouse in it. Calling it for a window protected already does nothing more.
    static void protectUntilClicked(QWidget* window);
    // Follows the keys from now on, so that isRepeat() knows the releases before a press. protect()
    // does it too.
    static void followKeys();
    // Whether `event`, a key press or its shortcut override, repeats a key held down rather than
    // pressing it anew. Asking again about the same press gives the same answer.
    static bool isRepeat(const QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the filter knows of one key.
    struct Key {
        bool down = false;
        // The time of the key's latest event; 0 where the events carry none.
        quint64 time = 0;
        // Whether the key's latest press repeated it.
        bool repeated = false;
        // The hold the key's events belong to: the number of the press that began it, 0 when that
        // press was not seen.
        quint64 hold = 0;
    };
    // What the filter keeps of one protected window.
    struct Protection {
        // The number of fresh presses seen when the window was last shown or activated: the holds it
        // takes begin with a later press.
        quint64 pressesBefore = 0;
        // No key at all until the user presses the mouse in it.
        bool untilClicked = false;
    };

    explicit HeldKeyFilter(QObject* parent);
    // The one filter, made and installed on the application at the first call; none without one.
    static HeldKeyFilter* instance();
    // The protection of `window`, made when it has none yet.
    Protection& protection(QWidget* window);
    // The protection of the window `watched` is in, when that window is protected.
    Protection* protectionOf(QObject* watched);
    // Takes a key event into account (only once when the same event passes again, as it does on its
    // way from the window to the focused widget and up its parents) and returns its key.
    const Key& note(const QKeyEvent* event);

    QHash<quint64, Key> m_keys;
    QHash<const QObject*, Protection> m_windows;
    // The number of fresh presses seen.
    quint64 m_presses = 0;
};
