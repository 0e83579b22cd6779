#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QTimer;

// Tells when the computer has woken up, from logind's PrepareForSleep signal on the system bus.
// PrepareForSleep(true) (going to sleep) needs nothing: no inhibitor is held. PrepareForSleep(false)
// (woken up) emits wokeUp() after a delay, once the network has had time to come back. Only signals
// from the current owner of the service name count.
//
// Main thread only.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultWakeDelayMs = 5000;

    explicit SleepWatcher(QObject* parent = nullptr);
    // For tests: another bus, service name or delay.
    SleepWatcher(const QDBusConnection& bus, const QString& service, int wakeDelayMs, QObject* parent = nullptr);

    // Subscribes to the signal. Without a bus connection it logs one warning and returns false; the
    // program runs on without wake handling.
    bool start();

Q_SIGNALS:
    void wokeUp();

private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);

private:
    QDBusConnection m_bus;
    QString m_service;
    QTimer* m_wakeTimer;
};
