#include "HeldKeyFilter.h"

#include <tuple>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {

// The key on the keyboard where the window system names it (a letter stays its key while Shift goes
// down or up during the hold), else the key the event means.
quint64 keyOf(const QKeyEvent* event)
{
    if (event->nativeScanCode() != 0)
        return (quint64(1) << 32) | event->nativeScanCode();
    return uint(event->key());
}

// The window holds the keyboard focus itself, so that no button in it does: activated, it gives the
// focus to the widget that had it last (else to the first that takes it), which is then the window.
void holdTheFocusItself(QWidget* window)
{
    if (window->focusWidget() != window)
        window->setFocus(Qt::OtherFocusReason);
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

HeldKeyFilter::Protection& HeldKeyFilter::protection(QWidget* window)
{
    const auto found = m_windows.find(window);
    if (found != m_windows.end())
        return *found;
    connect(window, &QObject::destroyed, this, [this](QObject* gone) { m_windows.remove(gone); });
    Protection& made = m_windows[window];
    // Shown already: the holds of the keys down now are not for it.
    made.pressesBefore = m_presses;
    return made;
}

HeldKeyFilter::Protection* HeldKeyFilter::protectionOf(QObject* watched)
{
    if (m_windows.isEmpty() || !watched->isWidgetType())
        return nullptr;
    const auto found = m_windows.find(static_cast<QWidget*>(watched)->window());
    return found == m_windows.end() ? nullptr : &*found;
}

void HeldKeyFilter::protect(QWidget* window)
{
    HeldKeyFilter* filter = instance();
    if (window && filter)
        filter->protection(window);
}

void HeldKeyFilter::protectUntilClicked(QWidget* window)
{
    HeldKeyFilter* filter = instance();
    if (!window || !filter || filter->m_windows.contains(window))
        return;
    filter->protection(window).untilClicked = true;
    holdTheFocusItself(window);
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
        // The window itself, not the widgets in it shown with it.
        if (!m_windows.isEmpty()) {
            const auto found = m_windows.find(watched);
            if (found != m_windows.end()) {
                found->pressesBefore = m_presses;
                if (found->untilClicked)
                    holdTheFocusItself(static_cast<QWidget*>(watched));
            }
        }
        return false;
    case QEvent::MouseButtonPress:
        // The user's own press, not one a program made up.
        if (event->spontaneous()) {
            if (Protection* protection = protectionOf(watched))
                protection->untilClicked = false;
        }
        return false;
    case QEvent::InputMethod:
        // Text an input method composed from keys.
        if (const Protection* protection = protectionOf(watched); protection && protection->untilClicked) {
            event->accept();
            return true;
        }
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
    const Protection* protection = protectionOf(watched);
    if (!protection)
        return false;
    if (!protection->untilClicked) {
        const bool repeatedPress = event->type() != QEvent::KeyRelease && key.repeated;
        if (key.hold > protection->pressesBefore && !repeatedPress)
            return false;
    }
    // Accepted: a shortcut override that is taken counts as the widget's own key, so no shortcut of
    // the window (a button's mnemonic) fires either.
    event->accept();
    return true;
}
