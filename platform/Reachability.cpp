#include "Reachability.h"

#include "Log.h"
#include "MainQueue.h"
#include "NotificationCenter.h"

#include <QNetworkInformation>
#include <QPointer>

namespace {

// -1: no override.
std::atomic<int> statusOverride { -1 };

Reachability::NetworkStatus statusOf(QNetworkInformation::Reachability reachability)
{
    // Only a definite "disconnected" is unreachable; local and site networks still reach a CRM
    // server inside the company.
    return reachability == QNetworkInformation::Reachability::Disconnected ? Reachability::NotReachable
                                                                          : Reachability::Reachable;
}

} // namespace

std::unique_ptr<Reachability> Reachability::reachabilityForInternetConnection()
{
    return std::unique_ptr<Reachability>(new Reachability);
}

Reachability::~Reachability()
{
    stopNotifier();
}

bool Reachability::startNotifier()
{
    if (m_notifying.exchange(true))
        return true;
    // QNetworkInformation lives on the main thread; its signals arrive there.
    QPointer<Reachability> self(this);
    auto follow = [self] {
        if (self)
            self->followSystem();
    };
    if (MainQueue::isCurrent())
        follow();
    else
        MainQueue::post(follow);
    return true;
}

void Reachability::stopNotifier()
{
    m_notifying = false;
    QObject::disconnect(m_connection);
}

void Reachability::followSystem()
{
    if (!m_notifying)
        return;
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) {
        static std::atomic<bool> told { false };
        if (!told.exchange(true))
            qCInfo(lcPlatform) << "No network information backend; the network counts as reachable";
        return;
    }
    QNetworkInformation* information = QNetworkInformation::instance();
    m_status = statusOf(information->reachability());
    // The monitor may belong to a thread without an event loop: the change is taken on the main
    // thread, where the system's reports arrive.
    QObject::disconnect(m_connection);
    QPointer<Reachability> self(this);
    m_connection = connect(information, &QNetworkInformation::reachabilityChanged, information, [self] {
        if (self)
            self->statusChanged();
    });
}

void Reachability::statusChanged()
{
    if (QNetworkInformation* information = QNetworkInformation::instance())
        m_status = statusOf(information->reachability());
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kReachabilityChangedNotification),
                                             QVariant::fromValue(quintptr(this)));
}

Reachability::NetworkStatus Reachability::currentReachabilityStatus() const
{
    const int forced = statusOverride.load();
    if (forced >= 0)
        return NetworkStatus(forced);
    return NetworkStatus(m_status.load());
}

void Reachability::setStatusOverride(std::optional<NetworkStatus> status)
{
    statusOverride = status ? int(*status) : -1;
}
