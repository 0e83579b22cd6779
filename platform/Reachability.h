#pragma once

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>

// The network-reachability monitor: whether the machine has a usable network connection, from the
// system's network information (QNetworkInformation). A status the system cannot tell (no backend,
// or "Unknown") counts as reachable, so that a missing backend never keeps the program offline.
//
// While its notifier runs, a change posts "kNetworkReachabilityChangedNotification" (object: the
// monitor's address as a quintptr) on the main thread. currentReachabilityStatus() may be called
// from any thread.
class Reachability : public QObject {
    Q_OBJECT
public:
    enum NetworkStatus { NotReachable = 0, Reachable = 1 };

    static constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

    // A monitor of the internet connection.
    static std::unique_ptr<Reachability> reachabilityForInternetConnection();

    ~Reachability() override;

    // Starts following the system's reports; the backend is loaded on the main thread. Returns
    // whether following could start (it always can: a missing backend leaves the status reachable).
    bool startNotifier();
    void stopNotifier();

    NetworkStatus currentReachabilityStatus() const;
    // Never true: Linux reports no connect-on-demand links.
    bool connectionRequired() const { return false; }

    // Tests: a fixed status for every monitor in place of the system's; nullopt restores it.
    static void setStatusOverride(std::optional<NetworkStatus> status);

private:
    Reachability() = default;
    void followSystem();
    void statusChanged();

    std::atomic<int> m_status { Reachable };
    QMetaObject::Connection m_connection;
    std::atomic<bool> m_notifying { false };
};
