#include "HeldKeyFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {

// Marks a protected window.
constexpr const char* kProtected = "velmoraIgnoresHeldKeys";

} // namespace

HeldKeyFilter::HeldKeyFilter(QObject* parent)
    : QObject(parent)
{
}

void HeldKeyFilter::protect(QWidget* window)
{
    if (!window || !qApp)
        return;
    window->setProperty(kProtected, true);
    static QPointer<HeldKeyFilter> filter;
    if (!filter) {
        filter = new HeldKeyFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

bool HeldKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    if (!static_cast<QKeyEvent*>(event)->isAutoRepeat() || !watched->isWidgetType())
        return false;
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!window || !window->property(kProtected).toBool())
        return false;
    // Accepted: a shortcut override that is taken counts as the widget's own key, so no shortcut of
    // the window (a button's mnemonic) fires either.
    event->accept();
    return true;
}
