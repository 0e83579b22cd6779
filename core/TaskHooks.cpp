/*
 * Keeps the process-wide TaskHooks instance behind a mutex and hands out a do-nothing
 * implementation until one is installed. Also strips the "Ticket" entry from command URLs and
 * attribute records.
 */
#include "TaskHooks.h"

#include "AppPaths.h"
#include "CommunicationCenterKeys.h"

#include <QMutex>
#include <QStringList>

namespace {

class NoTaskEngine final : public TaskHooks {
public:
    QString applicationSupportPath() override { return AppPaths::applicationSupportPath(); }
    void updateSitename(const QVariantMap&, const QString&) override { }
    void registerCheckAlarmTimerForSite(const QVariantMap&) override { }
    void removeAlarmTimerForSitename(const QString&) override { }
    void cancelTasksForSitename(const QString&) override { }
    void cancelAlarmTasksForSitename(const QString&) override { }
    void forgetAlarmsOfSite(const QVariantMap&) override { }
    QVariantMap taskAttributes(const QString&) override { return {}; }
    void startTaskForURL(const QUrl&, const QVariantMap&) override { }
};

QMutex hooksMutex;

// Returns a function-local static so the pointer is constructed on first use.
std::shared_ptr<TaskHooks>& installedHooks()
{
    static std::shared_ptr<TaskHooks> hooks;
    return hooks;
}

} // namespace

std::shared_ptr<TaskHooks> TaskHooks::current()
{
    // Made once and shared by every caller while nothing is installed. Installing null falls back
    // to it again.
    static const std::shared_ptr<TaskHooks> none = std::make_shared<NoTaskEngine>();
    QMutexLocker lock(&hooksMutex);
    // Returns a copy of the shared_ptr, so a caller keeps its hooks alive even if install replaces
    // them meanwhile.
    return installedHooks() ? installedHooks() : none;
}

void TaskHooks::install(std::shared_ptr<TaskHooks> hooks)
{
    QMutexLocker lock(&hooksMutex);
    installedHooks() = std::move(hooks);
}

QUrl withoutTicket(const QUrl& url)
{
    if (!url.hasQuery())
        return url;
    // Work on the encoded text so that the other pairs keep their exact form.
    const QString query = url.query(QUrl::FullyEncoded);
    QStringList kept;
    // Each pair's key is percent-decoded before comparing, so an encoded spelling of the ticket
    // key is also removed. For example, "a=1&Ticket=x&b=2" becomes "a=1&b=2".
    for (const QString& pair : query.split(u'&')) {
        const QString key = pair.section(u'=', 0, 0);
        if (QUrl::fromPercentEncoding(key.toUtf8()) != CommunicationCenterKeys::kTicket)
            kept.append(pair);
    }
    // When nothing was removed, the original URL is returned untouched.
    if (kept.size() == query.split(u'&').size())
        return url;
    QUrl cleaned = url;
    // When the ticket was the only pair, the query is cleared entirely rather than set to an empty
    // string.
    if (kept.isEmpty())
        cleaned.setQuery(QString());
    else
        cleaned.setQuery(kept.join(u'&'), QUrl::StrictMode);
    return cleaned;
}

QVariantMap withoutTicket(const QVariantMap& record)
{
    if (!record.contains(CommunicationCenterKeys::kTicket))
        return record;
    QVariantMap cleaned = record;
    cleaned.remove(CommunicationCenterKeys::kTicket);
    return cleaned;
}
