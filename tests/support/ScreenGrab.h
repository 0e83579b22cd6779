#pragma once

#include "TestSupport.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWindow>

// Screen grabs of the tests that run on a virtual X display (header only; the test links Qt Gui).
namespace ScreenGrab {

// The whole primary screen after pending events ran. With VELMORA_SCREENSHOT_DIR set, it is also
// saved there as `name`.png for review.
inline QImage grabScreen(const QString& name)
{
    QCoreApplication::processEvents();
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
    return image;
}

// Waits until the screen shows something drawn at the centre of `frame` (the bare virtual screen is
// black), then grabs the screen as grabScreen() does.
inline QImage grabScreenWhenDrawn(const QString& name, const QRect& frame)
{
    TestSupport::waitUntil([&] {
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return image.rect().contains(frame.center()) && QColor(image.pixel(frame.center())).lightness() > 100;
    });
    return grabScreen(name);
}

// Waits until a shown top-level widget's window is exposed on the screen.
template <typename Widget>
bool waitExposed(Widget* window)
{
    return TestSupport::waitUntil([window] { return window->windowHandle() && window->windowHandle()->isExposed(); });
}

} // namespace ScreenGrab
