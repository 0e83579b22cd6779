#include "WindowFront.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace {

// Raises the shown windows `window` owns, and theirs, above it; the modal one deepest down, if any.
QWidget* raiseOwnedWindows(QWidget* window)
{
    QWidget* modal = nullptr;
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow() || !child->isVisible())
            continue;
        child->raise();
        if (child->isModal())
            modal = child;
        if (QWidget* deeper = raiseOwnedWindows(child))
            modal = deeper;
    }
    return modal;
}

// Whether another shown window of the program that the user works in (Preferences, Log In) floats
// above every ordinary window: `window` would come up behind it, with the keyboard but out of sight.
bool coveredByAFloatingWindow(const QWidget* window)
{
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        const Qt::WindowFlags flags = other->windowFlags();
        if (other == window || !other->isVisible() || !flags.testFlag(Qt::WindowStaysOnTopHint)
            || flags.testFlag(Qt::WindowDoesNotAcceptFocus))
            continue;
        const Qt::WindowType type = other->windowType();
        if (type == Qt::Window || type == Qt::Dialog)
            return true;
    }
    return false;
}

} // namespace

namespace WindowFront {

void showInFront(QWidget* window)
{
    // Floats as well, so that it comes up above them. The hint goes to the window system's window where
    // there is one: a change of the widget's flags would make it anew, and a window manager may take
    // that one for another window.
    if (!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && coveredByAFloatingWindow(window)) {
        if (QWindow* shown = window->windowHandle())
            shown->setFlag(Qt::WindowStaysOnTopHint);
        else
            window->setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    window->show();
    window->raise();
    QWidget* modal = raiseOwnedWindows(window);
    (modal ? modal : window)->activateWindow();
}

} // namespace WindowFront
