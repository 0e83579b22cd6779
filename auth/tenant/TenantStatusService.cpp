/*
 * Fetches one online site's tenant-status record on first demand, caches it under a mutex and
 * derives from it the site action, a validity time and the tenant's addresses. SiteAction,
 * ValidUntil and SiteUrl read the record through TenantStatus(), and ServiceUrl reads it through
 * SiteUrl, so any of them may start the fetch. The fetch callback stores the record with
 * setTenantStatus. A failed fetch stores nothing, so the next reader fetches again.
 */
#include "TenantStatusService.h"

#include "Clock.h"
#include "MainQueue.h"
#include "UrlBuilder.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

std::optional<TenantStatusService::Action> TenantStatusService::actionFromRawValue(int rawValue)
{
    switch (rawValue) {
    case 0:
        return Action::Proceed;
    case 1:
        return Action::Delay;
    case 2:
        return Action::Delete;
    default:
        return std::nullopt;
    }
}

TenantStatusService::TenantStatusService(const QString& siteUrl)
    : m_siteUrl(siteUrl)
    , m_isOnlineUrl(UrlBuilder::GetIsOnlineUrlFromUrl(siteUrl))
{
}

std::optional<OnlineTenantStatus> TenantStatusService::TenantStatus()
{
    {
        // The lock is released before fetching, so other readers are never blocked during the
        // network call. Two threads that both find no record may each fetch, and the record stored
        // last is kept.
        QMutexLocker lock(&m_mutex);
        if (m_tenantStatus)
            return m_tenantStatus;
    }
    loadTenantStatus(UrlBuilder::GetTenantStatusUrl(m_siteUrl));
    QMutexLocker lock(&m_mutex);
    return m_tenantStatus;
}

void TenantStatusService::setTenantStatus(std::optional<OnlineTenantStatus> status)
{
    QMutexLocker lock(&m_mutex);
    m_tenantStatus = std::move(status);
}

int TenantStatusService::SiteAction()
{
    const std::optional<OnlineTenantStatus> status = TenantStatus();
    // With no record, for example after a failed fetch, the site counts as Proceed.
    return static_cast<int>(status ? actionForState(status->State) : Action::Proceed);
}

QDateTime TenantStatusService::ValidUntil()
{
    const std::optional<OnlineTenantStatus> status = TenantStatus();
    if (status) {
        if (const std::optional<QDateTime> validUntil = parseValidUntil(status->ValidUntil))
            return *validUntil;
    }
    return Clock::instance().now();
}

QString TenantStatusService::SiteUrl()
{
    const std::optional<OnlineTenantStatus> status = TenantStatus();
    if (!status || !status->Endpoint || status->Endpoint->isEmpty())
        return QString();
    // An endpoint without a scheme, such as a bare host name, has an empty host here and gives an
    // empty result.
    QUrl url(*status->Endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    url.setPort(443);
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
}

QString TenantStatusService::ServiceUrl()
{
    return SiteUrl() + QStringLiteral("/Services/RodoRod2.svc");
}

bool TenantStatusService::IsTrustedSource() const
{
    const QUrl url(UrlBuilder::GetTenantStatusUrl(m_siteUrl));
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

void TenantStatusService::loadTenantStatus(const QString& url)
{
    HttpClient::get<OnlineTenantStatus>(this, url, [this](const OnlineTenantStatus& status) {
        setTenantStatus(status);
        // The log line is posted to the main queue rather than written on the fetching thread.
        MainQueue::post([] { qCInfo(lcTenant) << "Done"; });
    });
}

void TenantStatusService::onError()
{
    MainQueue::post([] { qCInfo(lcTenant) << "Error.."; });
}

TenantStatusService::Action TenantStatusService::actionForState(TenantState state)
{
    // Every state is listed and there is no default, so a compiler can warn when a state is added.
    // The listed states that break fall through to Delay.
    switch (state) {
    case TenantState::Running:
    case TenantState::OnlineMaintenance:
        return Action::Proceed;
    case TenantState::Deleted:
    case TenantState::Deleting:
    case TenantState::DeleteFailed:
        return Action::Delete;
    case TenantState::Unknown:
    case TenantState::Provisioning:
    case TenantState::Suspended:
    case TenantState::OfflineMaintenance:
    case TenantState::ProvisioningFailed:
    case TenantState::MigrationPending:
        break;
    }
    return Action::Delay;
}

std::optional<QDateTime> TenantStatusService::parseValidUntil(const QString& text)
{
    // Static, so the pattern is compiled once. Groups 1 to 6 hold the date and time, 7 the
    // fraction, 8 a literal Z, and 9 to 11 the sign, hours and minutes of the offset.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{1,7})(?:(Z)|([+-])([0-9]{2}):?([0-9]{2}))$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // The fraction is padded and then cut to milliseconds, so extra digits are dropped, not
    // rounded: "5" gives 500 and "1234567" gives 123.
    const int milliseconds = (match.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    // Rejects values the pattern lets through, such as month 13 or second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (match.captured(8).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // For example, -05:30 gives (5*60+30)*60 = 19800, which is then negated.
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (match.captured(9) == QLatin1String("-"))
            offsetSeconds = -offsetSeconds;
    }
    // 10:00 at +02:00 becomes 08:00 UTC.
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}
