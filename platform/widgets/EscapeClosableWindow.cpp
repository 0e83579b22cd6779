/*
 * Closes the window on plain Escape or on Ctrl+period and passes every other key on to QWidget.
 */
#include "EscapeClosableWindow.h"

#include <QKeyEvent>

EscapeClosableWindow::EscapeClosableWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    // With this off, close() only hides the window, which stays alive to be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void EscapeClosableWindow::keyPressEvent(QKeyEvent* event)
{
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool controlPeriod = event->key() == Qt::Key_Period && event->modifiers() == Qt::ControlModifier;
    if (escape || controlPeriod) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
