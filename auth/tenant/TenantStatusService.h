#pragma once

#include "HttpClient.h"
#include "OnlineTenantStatus.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <optional>

// The tenant status of one online site: fetched from the hosted service's tenant-status endpoint
// and turned into what the program should do with the site (go on and follow the tenant's current
// address, wait, or remove the site).
//
// Reading TenantStatus() or any member derived from it fetches the status, synchronously on the
// calling thread, for as long as none is held; once held it is kept (a fresh status needs a fresh
// service). Thread-safe: the record is guarded, no lock is held during a fetch.
class TenantStatusService : public RequestDelegate {
public:
    enum class Action {
        Proceed = 0, // keep the site and take over the tenant's current addresses
        Delay = 1,   // keep the site, hold its sign-in back until ValidUntil()
        Delete = 2,  // the tenant is gone or going: remove the site
    };
    // The action of a raw value; none above 2.
    static std::optional<Action> actionFromRawValue(int rawValue);

    // A service for the site `siteUrl` (a site name). Nothing is fetched yet.
    explicit TenantStatusService(const QString& siteUrl);

    QString siteUrlText() const { return m_siteUrl; }

    // Whether the site is an online tenant; fixed at creation.
    bool IsOnlineUrl() const { return m_isOnlineUrl; }

    // The tenant status; fetched while none is held, nullopt when the fetch failed.
    std::optional<OnlineTenantStatus> TenantStatus();
    void setTenantStatus(std::optional<OnlineTenantStatus> status);

    // The raw Action value: Proceed without a status, else by state.
    int SiteAction();
    // The status's validity, or now when there is no status or its "ValidUntil" does not parse.
    QDateTime ValidUntil();
    // The tenant's "Endpoint" with port 443; empty without a status or endpoint.
    QString SiteUrl();
    // SiteUrl() followed by "/Services/RodoRod2.svc".
    QString ServiceUrl();

    // Whether the status is (or would be) fetched over https, or from this machine. Only such a
    // status may move or remove a site.
    bool IsTrustedSource() const;

    // Fetches the record from `url` and keeps it when it decodes.
    void loadTenantStatus(const QString& url);

    // Logs "Error.." on the main queue.
    void onError() override;

    // The action for a tenant state.
    static Action actionForState(TenantState state);
    // Reads "yyyy-MM-ddTHH:mm:ss" with 1 to 7 fractional digits and a zone "+hhmm", "+hh:mm" or
    // "Z"; nullopt for anything else.
    static std::optional<QDateTime> parseValidUntil(const QString& text);

private:
    const QString m_siteUrl;
    const bool m_isOnlineUrl;
    mutable QMutex m_mutex;
    std::optional<OnlineTenantStatus> m_tenantStatus;
};
