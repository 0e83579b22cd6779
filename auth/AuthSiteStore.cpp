/*
 * Keeps the one registered store in a shared pointer guarded by a mutex. instance hands out a
 * shared copy, so a caller keeps its store alive even after it is replaced.
 */
#include "AuthSiteStore.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex storeMutex;
std::shared_ptr<AuthSiteStore> installedStore;
} // namespace

std::shared_ptr<AuthSiteStore> AuthSiteStore::instance()
{
    QMutexLocker lock(&storeMutex);
    return installedStore;
}

void AuthSiteStore::setInstance(std::shared_ptr<AuthSiteStore> store)
{
    QMutexLocker lock(&storeMutex);
    installedStore = std::move(store);
}
