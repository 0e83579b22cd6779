/*
 * Builds one EscapeClosableWindow holding an AboutUIView, places it at the centre of the primary
 * screen's available area when it is built, and afterwards only shows and raises it.
 */
#include "AboutPanelController.h"

#include "AboutUIView.h"
#include "EscapeClosableWindow.h"
#include "WindowFront.h"

#include <QDate>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

AboutPanelController::AboutPanelController(QObject* parent)
    : QObject(parent)
{
    // The window has no parent; the destructor deletes it, and the QPointer turns that delete into
    // a no-op if the window is already gone.
    m_window = new EscapeClosableWindow;
    m_window->setWindowTitle(QStringLiteral("About"));
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AboutUIView(copyrightForYear(QDate::currentDate().year())));
    m_window->setFixedSize(AboutUIView::kSize);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), AboutUIView::kSize);
        // For example, a 1920 x 1040 available area has centre (959, 519), and the 360 x 340
        // frame's centre (179, 169) gives top-left (780, 350).
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
}

AboutPanelController::~AboutPanelController()
{
    delete m_window;
}

QString AboutPanelController::copyrightForYear(int year)
{
    return QStringLiteral("© %1 Velmora. All rights reserved.").arg(year);
}

void AboutPanelController::showWindow()
{
    WindowFront::showInFront(m_window.data());
}
