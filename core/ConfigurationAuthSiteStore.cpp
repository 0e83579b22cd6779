/*
 * Forwards the authentication service's site lookups and updates to the shared configuration
 * manager. install() registers a fresh instance through AuthSiteStore::setInstance.
 */
#include "ConfigurationAuthSiteStore.h"

#include "RuzeDerConfigurationManager.h"

QVariantMap ConfigurationAuthSiteStore::siteWithName(const QString& sitename) const
{
    return RuzeDerConfigurationManager::sharedConfigurationManager().siteWithName(sitename);
}

void ConfigurationAuthSiteStore::updateSite(const QVariantMap& site)
{
    RuzeDerConfigurationManager::sharedConfigurationManager().updateSite(site);
}

void ConfigurationAuthSiteStore::install()
{
    AuthSiteStore::setInstance(std::make_shared<ConfigurationAuthSiteStore>());
}
