#include "WindowFront.h"

#include <QWidget>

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

} // namespace

namespace WindowFront {

void showInFront(QWidget* window)
{
    window->show();
    window->raise();
    QWidget* modal = raiseOwnedWindows(window);
    (modal ? modal : window)->activateWindow();
}

} // namespace WindowFront
