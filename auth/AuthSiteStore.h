#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

// The site records as the authentication service reads and writes them. The application core
// implements it over its configuration store and registers it at start-up (the core links this
// library, so the service cannot reach the store directly). Members may be called from any thread.
class AuthSiteStore {
public:
    virtual ~AuthSiteStore() = default;

    // A copy of the stored Site record of that name; an empty record when there is none.
    virtual QVariantMap siteWithName(const QString& sitename) const = 0;
    // Stores the record under its "Sitename".
    virtual void updateSite(const QVariantMap& site) = 0;

    // The registered store, or null.
    static std::shared_ptr<AuthSiteStore> instance();
    // Registers a store (shared ownership); nullptr removes it.
    static void setInstance(std::shared_ptr<AuthSiteStore> store);
};
