/*
 * Keeps one process-wide network manager and one transfer time-out for the client.
 */
#include "OICURLSessionProvider.h"

#include "OICDefines.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

#include <atomic>

namespace {
// QPointer goes null when the manager is destroyed, so session() then makes a fresh one parented
// to the application.
QPointer<QNetworkAccessManager> currentSession;
// Atomic so the time-out can be set and read from different threads; the value is in milliseconds.
std::atomic<long long> timeoutMs {60000};
} // namespace

QNetworkAccessManager* OICURLSessionProvider::session()
{
    if (!currentSession)
        currentSession = new QNetworkAccessManager(QCoreApplication::instance());
    return currentSession;
}

void OICURLSessionProvider::setSession(QNetworkAccessManager* session)
{
    if (!session) {
        qCCritical(lcOAuth) << "Parameter: |session| must be non-nil.";
        return;
    }
    currentSession = session;
}

std::chrono::milliseconds OICURLSessionProvider::transferTimeout()
{
    return std::chrono::milliseconds(timeoutMs.load());
}

void OICURLSessionProvider::setTransferTimeout(std::chrono::milliseconds timeout)
{
    timeoutMs.store(timeout.count());
}
