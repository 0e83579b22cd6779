/*
 * Subscribes to the PrepareForSleep signal of the login manager's Manager interface on a given bus
 * and turns its wake-up half into a delayed wokeUp() signal. The constructors only set up a
 * single-shot timer. Nothing is heard until start() has connected the slot, and
 * prepareForSleep(false) then starts or restarts that timer, whose timeout emits wokeUp().
 */
#include "SleepWatcher.h"

#include "Log.h"

#include <QDBusError>
#include <QTimer>

namespace {
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginInterface = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

SleepWatcher::SleepWatcher(QObject* parent)
    : SleepWatcher(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.login1"), kDefaultWakeDelayMs,
                   parent)
{
}

SleepWatcher::SleepWatcher(const QDBusConnection& bus, const QString& service, int wakeDelayMs, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service)
    , m_wakeTimer(new QTimer(this))
{
    // Starting a running single-shot timer restarts it. With a 5000 ms delay, wake-ups at 0 ms and
    // 3000 ms give a single wokeUp() at 8000 ms.
    m_wakeTimer->setSingleShot(true);
    m_wakeTimer->setInterval(wakeDelayMs);
    connect(m_wakeTimer, &QTimer::timeout, this, &SleepWatcher::wokeUp);
}

bool SleepWatcher::start()
{
    if (!m_bus.isConnected()) {
        qCWarning(lcPlatform).noquote() << "No system bus; sites are not re-checked after the computer wakes up:"
                                        << m_bus.lastError().message();
        return false;
    }
    // Naming the service makes QtDBus deliver only signals whose sender owns that name.
    if (!m_bus.connect(m_service, kLoginPath, kLoginInterface, QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)))) {
        qCWarning(lcPlatform).noquote() << "Cannot listen for sleep and wake:" << m_bus.lastError().message();
        return false;
    }
    return true;
}

void SleepWatcher::prepareForSleep(bool goingToSleep)
{
    if (goingToSleep)
        return;
    qCInfo(lcPlatform) << "The computer woke up";
    m_wakeTimer->start();
}
