#include "AuthenticationService.h"

#include "MainQueue.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex backendMutex;
std::shared_ptr<AuthenticationService::Backend> installedBackend;

std::shared_ptr<AuthenticationService::Backend> backend()
{
    QMutexLocker lock(&backendMutex);
    return installedBackend;
}

} // namespace

bool AuthenticationService::HasStoredAuthStateWithSiteName(const QString& sitename)
{
    if (const auto installed = backend())
        return installed->hasStoredAuthState(sitename);
    return false;
}

void AuthenticationService::UpdateAuthStateWithSiteName(const QString& sitename, Completion completion)
{
    if (const auto installed = backend()) {
        installed->updateAuthState(sitename, std::move(completion));
        return;
    }
    if (!completion)
        return;
    MainQueue::post([completion = std::move(completion), sitename] {
        completion(QString(), Error(QString::fromLatin1(kErrorDomain), kNoStateError,
                                    QStringLiteral("No stored authorization state for %1").arg(sitename)));
    });
}

void AuthenticationService::setBackend(std::shared_ptr<Backend> backend)
{
    QMutexLocker lock(&backendMutex);
    installedBackend = std::move(backend);
}
