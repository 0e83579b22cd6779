#pragma once

#include <QObject>
#include <QPointer>

#include "EscapeClosableWindow.h"

// Builds the About window (360 x 340, titled "About") around an AboutUIView whose notice carries the
// year at creation. The window is centred once, when made; later showings keep its position.
//
// Main thread only.
class AboutPanelController : public QObject {
    Q_OBJECT
public:
    explicit AboutPanelController(QObject* parent = nullptr);
    ~AboutPanelController() override;

    EscapeClosableWindow* window() const { return m_window; }

    // Makes the window visible, brings it to the front and activates it.
    void showWindow();

    // The legal notice for `year`.
    static QString copyrightForYear(int year);

private:
    QPointer<EscapeClosableWindow> m_window;
};
