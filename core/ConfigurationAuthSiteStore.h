#pragma once

#include "AuthSiteStore.h"

// The authentication service's view of the sites: the shared configuration store.
class ConfigurationAuthSiteStore : public AuthSiteStore {
public:
    QVariantMap siteWithName(const QString& sitename) const override;
    void updateSite(const QVariantMap& site) override;

    // Registers it with the authentication service (at start-up).
    static void install();
};
