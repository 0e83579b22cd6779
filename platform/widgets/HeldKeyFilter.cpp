#include "HeldKeyFilter.h"

#include <tuple>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {

// Marks a protected window.
constexpr const char* kProtected = "velmoraIgnoresHeldKeys";
// The number of fresh presses seen when a protected window was last shown or activated: the holds it
// takes begin with a later press.
constexpr const char* kPressesBefore = "velmoraPressesBeforeShown";

// The key on the keyboard where the window system names it (a letter stays its key while Shift goes
// down or up during the hold), else the key the event means.
quint64 keyOf(const QKeyEvent* event)
{
    if (event->nativeScanCode() != 0)
        return (quint64(1) << 32) | event->nativeScanCode();
    return uint(event->key());
}

} // namespace

HeldKeyFilter::HeldKeyFilter(QObject* parent)
    : QObject(parent)
{
}

HeldKeyFilter* HeldKeyFilter::instance()
{
    static QPointer<HeldKeyFilter> filter;
    if (!filter && qApp) {
        filter = new HeldKeyFilter(qApp);
        qApp->installEventFilter(filter);
    }
    return filter;
}

void HeldKeyFilter::protect(QWidget* window)
{
    HeldKeyFilter* filter = instance();
    if (!window || !filter || window->property(kProtected).toBool())
        return;
    window->setProperty(kProtected, true);
    // Shown already: the holds of the keys down now are not for it.
    window->setProperty(kPressesBefore, filter->m_presses);
}

void HeldKeyFilter::followKeys()
{
    std::ignore = instance();
}

bool HeldKeyFilter::isRepeat(const QKeyEvent* event)
{
    if (event->type() == QEvent::KeyRelease)
        return false;
    HeldKeyFilter* filter = instance();
    return filter ? filter->note(event).repeated : event->isAutoRepeat();
}

const HeldKeyFilter::Key& HeldKeyFilter::note(const QKeyEvent* event)
{
    Key& key = m_keys[keyOf(event)];
    // Events made up by a program may carry no time; then only the window system's mark tells.
    const quint64 time = event->timestamp();
    if (event->type() == QEvent::KeyRelease) {
        key.down = false;
        key.time = time;
        return key;
    }
    if (time != 0 && key.down && key.time == time)
        return key; // the same press again
    // A press while the key is down, without its release, is fresh: the release went to another
    // program, or to a window a modal one blocks.
    key.repeated = event->isAutoRepeat() || (time != 0 && !key.down && key.time == time);
    if (!key.repeated)
        key.hold = ++m_presses;
    key.down = true;
    key.time = time;
    return key;
}

bool HeldKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WindowActivate:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()
            && watched->property(kProtected).toBool())
            watched->setProperty(kPressesBefore, m_presses);
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        break;
    default:
        return false;
    }
    // Every key event counts, whichever window it goes to: the press that began a hold mostly goes to
    // another window than the one protected.
    const Key& key = note(static_cast<QKeyEvent*>(event));
    if (!watched->isWidgetType())
        return false;
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!window || !window->property(kProtected).toBool())
        return false;
    const bool repeatedPress = event->type() != QEvent::KeyRelease && key.repeated;
    if (key.hold > window->property(kPressesBefore).toULongLong() && !repeatedPress)
        return false;
    // Accepted: a shortcut override that is taken counts as the widget's own key, so no shortcut of
    // the window (a button's mnemonic) fires either.
    event->accept();
    return true;
}
