#include "ToasterPanelWindow.h"

#include "HeldKeyFilter.h"

#include <QMouseEvent>
#include <QWindow>

ToasterPanelWindow::ToasterPanelWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Stays on screen while another application is active.
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    // Nobody asked for it: no key typed for another window answers it, even where the window system
    // gives it the keyboard.
    HeldKeyFilter::protectUntilClicked(this);
}

void ToasterPanelWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The window system moves the window where it can (Wayland needs this); else follow the pointer.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    m_dragging = true;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void ToasterPanelWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - m_dragOffset);
    event->accept();
}

void ToasterPanelWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
