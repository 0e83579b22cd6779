/*
 * Holds the installed session context in an atomic pointer. When none is installed, it falls back
 * to a static context that answers "nothing known" to every query and ignores every setter, so
 * current() never yields null.
 */
#include "SoapSessionContext.h"

#include "BasicSSLCredentialsManager.h"

#include <atomic>

namespace {

// No sites, no domains, no single-sign-on state.
class EmptySoapSessionContext final : public SoapSessionContext {
public:
    std::optional<QVariantMap> siteForServiceURL(const QString&) const override { return std::nullopt; }
    std::optional<QVariantMap> domainDictWithName(const QString&) const override { return std::nullopt; }
    std::optional<QString> domainPassword(const QString&, const QString&) const override { return std::nullopt; }
    std::shared_ptr<BasicSSLCredentialsManager> sslManagerForHost(const QString&) const override { return nullptr; }
    void setSslManager(std::shared_ptr<BasicSSLCredentialsManager>, const QString&) override { }
    bool hasAutenticatedSSO() const override { return false; }
    bool unresolvedSSOChallegeForSite(const QString&) const override { return false; }
    void setUnresolvedSSOChallengeForSite(const QString&) override { }
    bool isDisplayingSSOLogin() const override { return false; }
};

// A namespace-scope object, so current() can hand out a reference to it for the program's whole
// run.
EmptySoapSessionContext emptyContext;
std::atomic<SoapSessionContext*> installedContext { nullptr };

} // namespace

SoapSessionContext::~SoapSessionContext() = default;

SoapSessionContext& SoapSessionContext::current()
{
    // Acquire pairs with the release in install(): a thread that sees the new pointer also sees
    // everything written to the context before install() was called.
    SoapSessionContext* context = installedContext.load(std::memory_order_acquire);
    return context ? *context : emptyContext;
}

void SoapSessionContext::install(SoapSessionContext* context)
{
    installedContext.store(context, std::memory_order_release);
}
