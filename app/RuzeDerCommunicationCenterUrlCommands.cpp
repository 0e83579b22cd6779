// URL commands of the web client, deep links and the online tenant status of the communication
// center.
#include "RuzeDerCommunicationCenter.h"

#include "AlertPresenter.h"
#include "GlobalQueue.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "Orvane.h"
#include "RuzeDerConfigurationManager.h"
#include "SFHFKeychainUtils.h"
#include "TATask.h"
#include "TATaskManager.h"
#include "TenantStatusService.h"
#include "TicketUtility.h"
#include "UrlCommand.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QStringList>

// Log category for everything in this file, so URL command, deep link and tenant status messages
// can be turned on or off together.
Q_LOGGING_CATEGORY(lcUrlCommands, "velmora.app.urlcommands")

namespace {

const QString kSitename = QStringLiteral("Sitename");
const QString kServiceURL = QStringLiteral("ServiceURL");
const QString kTicket = QStringLiteral("Ticket");
const QString kUsername = QStringLiteral("Username");
const QString kSerialNumber = QStringLiteral("SerialNumber");
const QString kModule = QStringLiteral("Module");
// Whether a site record contains this key, not its value, decides whether performURLCommand starts
// the requirements check, so the check runs until one answer is stored for the site.
const QString kFederatedLoginRequired = QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey);
// Posted, with a warning in the log, by every ticket check failure in this file and when a new
// site can't be added.
const QString kTicketNotValidNotification = QStringLiteral("VLTicketNotValidNotification");
const QString kConfirmSiteTextKey = QStringLiteral("URL_COMMAND_CONFIRM_SITE");

// Whether a configured site lives at `origin` (its site name or its service address).
bool isConfiguredOrigin(const UrlCommand::Origin& origin)
{
    // Both the site name and the service address of each site are tried. A key that gives no web
    // origin yields an empty optional, which never equals `origin`.
    for (const QVariantMap& site : RuzeDerConfigurationManager::sharedConfigurationManager().siteList()) {
        for (const QString& key : { kSitename, kServiceURL }) {
            if (UrlCommand::webOrigin(site.value(key).toString()) == origin)
                return true;
        }
    }
    // With no sites configured this is always false, so every command then needs the user's
    // consent.
    return false;
}

QString confirmationText(const UrlCommand::Origin& origin, const QString& module)
{
    // The question comes from the translation catalogue and is reused only if it has a %1 for the
    // origin.
    QString format = qtTrId("URL_COMMAND_CONFIRM_SITE");
    // Without a translation qtTrId gives the key back; the question must still be readable.
    if (format == kConfirmSiteTextKey || !format.contains(QLatin1String("%1")))
        format = QStringLiteral("A web page asks to add the CRM site %1 and to make it your default site%2.\n\n"
                                "Allow this only if you opened the page yourself and trust %1.");
    // An empty effect adds nothing to the sentence. An effect E appends ", then to E" after "your
    // default site".
    const QString effect = UrlCommand::effectOfModule(module);
    const QString then = effect.isEmpty() ? QString() : QStringLiteral(", then to %1").arg(effect);
    // arg fills every %1 with the origin and %2 with the effect clause, which is why the fallback
    // text can name the origin twice.
    return format.arg(origin.toString(), then);
}

void reportTicketCheckFailed()
{
    qCWarning(lcUrlCommands) << "Ticket check failed";
    NotificationCenter::defaultCenter().post(kTicketNotValidNotification);
}

} // namespace

// Answers 200 on every path: run at once, dropped, or waiting for consent. The caller learns
// nothing of the outcome from the value.
int RuzeDerCommunicationCenter::handleVLExtensionURL(const QString& text)
{
    // The URL is redacted before logging because its query may carry a Ticket attribute (see
    // performURLCommand).
    VLOG(lcUrlCommands).noquote() << QStringLiteral("handleVLExtensionURL: %1").arg(Log::redactUrl(text));
    const std::optional<UrlCommand::Origin> origin = UrlCommand::webOrigin(text);
    const QUrl url(text, QUrl::StrictMode);
    // Both a web origin and a site name are needed. Without either, nothing is asked or run.
    if (!origin || siteNameForURL(url).isEmpty()) {
        qCWarning(lcUrlCommands).noquote() << "URL command ignored, its site is not a web address:"
                                           << Log::redactUrl(text);
        return 200;
    }
    // Commands for an origin that is already configured run at once, without a question.
    if (isConfiguredOrigin(*origin)) {
        performURLCommand(url);
        return 200;
    }

    // A web page must not add a site, make it the default or send it a ticket behind the user's back.
    const QString originText = origin->toString();
    // At most one question per origin is open at a time. Further commands for that origin are
    // dropped, not queued, until the user answers.
    if (m_originsBeingAsked.contains(originText)) {
        qCInfo(lcUrlCommands).noquote() << "URL command for" << originText
                                        << "dropped: the question about this site is still open";
        return 200;
    }
    // Marked before the question is shown and cleared in the answer callback whatever the answer,
    // so a refused origin is asked again on its next command.
    m_originsBeingAsked.insert(originText);
    qCInfo(lcUrlCommands).noquote() << "URL command for the unknown site" << originText << "waits for the user's consent";
    // The Module attribute is read here only to word the question.
    const QString module = UrlCommand::dictionaryForQueryString(url.query(QUrl::FullyEncoded)).value(kModule).toString();
    // Answer 0 is "Allow". Any other index refuses. The URL is captured so the command can run
    // later, when the user answers.
    AlertPresenter::instance().ask(confirmationText(*origin, module),
                                   { QStringLiteral("Allow"), QStringLiteral("Cancel") },
                                   [this, url, originText](int answer) {
                                       m_originsBeingAsked.remove(originText);
                                       if (answer != 0) {
                                           qCInfo(lcUrlCommands).noquote()
                                               << "URL command for the unknown site" << originText << "refused";
                                           return;
                                       }
                                       performURLCommand(url);
                                   });
    return 200;
}

// Adds the site if unknown, makes it the default, stores the serial number and ticket, checks the
// ticket and only then starts a task.
void RuzeDerCommunicationCenter::performURLCommand(const QUrl& url)
{
    RuzeDerConfigurationManager& store = RuzeDerConfigurationManager::sharedConfigurationManager();
    const QString sitename = siteNameForURL(url);
    const QVariantMap attributes = dictionaryForQueryString(url.query(QUrl::FullyEncoded));

    QVariantMap site = store.siteWithName(sitename);
    if (site.isEmpty()) {
        // A new site takes its ServiceURL from the command's URL. An existing site keeps its own.
        // If the site can't be added, this is reported as a ticket failure.
        site = store.addSiteWithName(sitename);
        if (site.isEmpty()) {
            reportTicketCheckFailed();
            return;
        }
        site.insert(kServiceURL, serviceURLStringForURL(url));
        store.updateSite(site);
    }
    // The site becomes the default before any ticket check, so it stays the default even when the
    // check below fails.
    store.setDefaultSite(site);

    if (!site.contains(kFederatedLoginRequired))
        asynchronousCheckAuthenticationRequirements(site);

    bool changed = false;
    if (attributes.contains(kSerialNumber)) {
        site.insert(kSerialNumber, attributes.value(kSerialNumber));
        changed = true;
    }

    QString ticket;
    if (attributes.contains(kTicket)) {
        ticket = attributes.value(kTicket).toString();
        const QString stored = site.value(kTicket).toString();
        // An onsite ticket never replaces a stored online one. The rejected ticket still stays in
        // `ticket` and is what checkHello checks below.
        if (TicketUtility::IsOnlineWithTicket(stored) && TicketUtility::IsOnsiteWithTicket(ticket)) {
            qCWarning(lcUrlCommands)
                << "Warning - triyng to replace an online ticket with an onsite ticket. Onsite ticket is not stored";
        } else {
            site.insert(kTicket, ticket);
            changed = true;
        }
    } else {
        // Without a Ticket attribute, a ticket comes from the stored username and its keychain
        // password. With no username, no password or a failed login, `ticket` stays empty and the
        // command ends at the check below.
        const QString user = site.value(kUsername).toString();
        const QString password = user.isEmpty() ? QString() : SFHFKeychainUtils::getPasswordForUsername(user, sitename);
        if (!password.isEmpty()) {
            ticket = ticketForAuthenticateWithUsername(user, password, sitename);
            if (!ticket.isEmpty()) {
                site.insert(kTicket, ticket);
                changed = true;
            }
        }
    }
    // One write stores both the serial number and the ticket changes.
    if (changed)
        store.updateSite(site);

    // An empty ticket or a failed check ends the command with the failure notification and no
    // task.
    if (ticket.isEmpty() || !checkHello(ticket, sitename, false)) {
        reportTicketCheckFailed();
        return;
    }
    // Both the URL and the attributes are stripped of the ticket before the task is made.
    startTaskForURL(TATask::withoutTicket(url), TATask::withoutTicket(attributes));
}

void RuzeDerCommunicationCenter::startTaskForURL(const QUrl& url, const QVariantMap& attributes)
{
    // When taskForURL gives no task, the command ends quietly.
    if (const TATaskPtr task = TATaskManager::taskForURL(url, attributes))
        TATaskManager::sharedTaskManager().registerTask(task);
}

// Both overloads answer 0 on every path. Without a default site, nothing is opened.
int RuzeDerCommunicationCenter::handleVLProtocolURL(const QString& text)
{
    const QVariantMap site = RuzeDerConfigurationManager::sharedConfigurationManager().defaultSite();
    if (site.isEmpty()) {
        qCWarning(lcUrlCommands) << "No default site found for VlProtocol";
        return 0;
    }
    return handleVLProtocolURL(text, site);
}

int RuzeDerCommunicationCenter::handleVLProtocolURL(const QString& link, const QVariantMap& site)
{
    const QString ticket = site.value(kTicket).toString();
    const QString sitename = site.value(kSitename).toString();
    if (ticket.isEmpty() || sitename.isEmpty())
        return 0;
    // The site name must be a web address before its ticket is checked or placed in a browser URL.
    if (!UrlCommand::webOrigin(sitename)) {
        qCWarning(lcUrlCommands).noquote() << "Deep link not opened: the site is not a web address:" << sitename;
        return 0;
    }
    if (!checkHello(ticket, sitename, false)) {
        reportTicketCheckFailed();
        return 0;
    }
    // An invalid result means the link leads off the site, and the browser is not opened.
    const QUrl browserUrl = UrlCommand::deepLinkBrowserUrl(sitename, link, ticket);
    if (!browserUrl.isValid()) {
        qCWarning(lcUrlCommands).noquote() << "Deep link not opened: it does not stay on the site" << sitename;
        return 0;
    }
    Workspace::openUrl(browserUrl);
    return 0;
}

// These forwarders keep the center's interface while the parsing itself is done by UrlCommand and
// the configuration manager.
QString RuzeDerCommunicationCenter::siteNameForURL(const QUrl& url)
{
    return RuzeDerConfigurationManager::siteNameForURL(url);
}

QString RuzeDerCommunicationCenter::serviceURLStringForURL(const QUrl& url)
{
    return UrlCommand::serviceURLStringForURL(url);
}

QVariantMap RuzeDerCommunicationCenter::dictionaryForQueryString(const QString& query)
{
    return UrlCommand::dictionaryForQueryString(query);
}

void RuzeDerCommunicationCenter::asynchronousCheckAuthenticationRequirements(const QVariantMap& site)
{
    const QString sitename = site.value(kSitename).toString();
    if (sitename.isEmpty())
        return;
    QString base = sitename;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString loginServiceURL = base + QStringLiteral("/Services/OrvaneLoginService.svc");
    // Runs on the global queue. Only the two strings are captured, never the site record, which
    // may have changed by the time the answer comes.
    GlobalQueue::async([sitename, loginServiceURL] {
        const QVariantMap requirements = Orvane::sharedInstance().getAuthenticationRequirements(loginServiceURL);
        // A missing key reads as false, so the flag is always stored and the check is not started
        // again for this site.
        const bool federated = requirements.value(kFederatedLoginRequired).toBool();
        // The answer may come long after the command: only the flag is set, on the record as it is
        // now, and nothing is stored for a site that is gone meanwhile.
        RuzeDerConfigurationManager& store = RuzeDerConfigurationManager::sharedConfigurationManager();
        QVariantMap current = store.siteWithName(sitename);
        if (current.isEmpty())
            return;
        current.insert(kFederatedLoginRequired, federated);
        store.updateSite(current);
    });
}

// Tenant status.

bool RuzeDerCommunicationCenter::shouldDelayForOnlineStatus(const QVariantMap& site, QString& sitename)
{
    // A null status, a non-online address or no tenant status means there is nothing to delay.
    const std::shared_ptr<TenantStatusService> status = getAndUpdateSiteAction(sitename);
    if (!status || !status->IsOnlineUrl() || !status->TenantStatus())
        return false;

    // SiteAction is an int compared with the enum values. Any other value lets the caller go on.
    switch (status->SiteAction()) {
    case static_cast<int>(TenantStatusService::Action::Proceed):
        // Proceed may change `sitename` through the reference, so the caller continues under the
        // new name.
        followTenantMove(*status, site, sitename);
        return false;
    case static_cast<int>(TenantStatusService::Action::Delete):
        // A deletion reported by a status not fetched over https is logged and ignored, and
        // nothing is delayed.
        if (!status->IsTrustedSource()) {
            qCWarning(lcUrlCommands).noquote() << "Tenant of" << sitename
                                               << "reported deleted by a status not fetched over https; site kept";
            return false;
        }
        // After a deletion, true tells the caller to stop working with the site.
        deleteSite(sitename);
        return true;
    case static_cast<int>(TenantStatusService::Action::Delay):
        qCInfo(lcUrlCommands).noquote() << QStringLiteral("Delay until %1").arg(status->ValidUntil().toString(Qt::ISODate));
        return true;
    default:
        return false;
    }
}

// Same conditions as the Delete case of shouldDelayForOnlineStatus, but nothing is deleted.
bool RuzeDerCommunicationCenter::tenantIsDeleted(const QString& sitename)
{
    const std::shared_ptr<TenantStatusService> status = getAndUpdateSiteAction(sitename);
    return status && status->IsOnlineUrl() && status->TenantStatus()
        && status->SiteAction() == static_cast<int>(TenantStatusService::Action::Delete) && status->IsTrustedSource();
}

void RuzeDerCommunicationCenter::followTenantMove(TenantStatusService& status, const QVariantMap& site,
                                                  QString& sitename)
{
    const QString newSitename = siteNameForURL(QUrl(status.SiteUrl(), QUrl::StrictMode));
    if (newSitename.isEmpty())
        return;
    const QString newServiceURL = newSitename + QStringLiteral("/Services/RodoRod2.svc");
    // When the name is unchanged and the record is missing or already has the matching service
    // address, there is nothing to move.
    if (newSitename == sitename && (site.isEmpty() || site.value(kServiceURL).toString() == newServiceURL))
        return;
    // A move is followed only to an https address reported by a trusted (https) status.
    if (!newSitename.startsWith(QLatin1String("https://")) || !status.IsTrustedSource()) {
        qCWarning(lcUrlCommands).noquote() << "Tenant move of" << sitename << "to" << newSitename
                                           << "not followed: only https addresses from an https status are";
        return;
    }
    const QString oldSitename = sitename;
    // The caller's name is switched even when there is no record. The configuration is renamed
    // only when a record exists.
    sitename = newSitename;
    if (site.isEmpty())
        return;
    QVariantMap moved = site;
    moved.insert(kSitename, newSitename);
    moved.insert(kServiceURL, newServiceURL);
    RuzeDerConfigurationManager::sharedConfigurationManager().updateSitename(moved, oldSitename);
    // The cached status of the old name is dropped, since the site no longer goes by it.
    m_tenantStatusCache.remove(oldSitename);
}

std::shared_ptr<TenantStatusService> RuzeDerCommunicationCenter::getAndUpdateSiteAction(const QString& sitename)
{
    // getTenantStatusForSite is passed as the fetch for the cache to use.
    return m_tenantStatusCache.statusForSite(sitename, [this](const QString& name) { return getTenantStatusForSite(name); });
}

std::shared_ptr<TenantStatusService> RuzeDerCommunicationCenter::getTenantStatusForSite(const QString& sitename)
{
    auto status = std::make_shared<TenantStatusService>(sitename);
    // Unusable statuses become null, so callers treat them like no status at all.
    if (!status->IsOnlineUrl() || !status->TenantStatus())
        return nullptr;
    return status;
}

void RuzeDerCommunicationCenter::updateCachedTenantStatus(const std::shared_ptr<TenantStatusService>& status,
                                                         const QString& sitename)
{
    m_tenantStatusCache.update(status, sitename);
}

void RuzeDerCommunicationCenter::deleteSite(const QString& sitename)
{
    RuzeDerConfigurationManager& store = RuzeDerConfigurationManager::sharedConfigurationManager();
    QVariantMap site = store.siteWithName(sitename);
    // For an unknown site, a record holding only the name lets removeSite and the clearer still
    // identify it.
    if (site.isEmpty())
        site.insert(kSitename, sitename);
    const QString user = site.value(kUsername).toString();
    // The keychain item is removed only when the record names a user.
    if (!user.isEmpty())
        SFHFKeychainUtils::deleteItemForUsername(user, sitename);
    store.removeSite(site);
    TATaskManager& tasks = TATaskManager::sharedTaskManager();
    tasks.cancelAlarmTasksForSitename(sitename);
    tasks.removeAlarmTimerForSitename(sitename);
    // The callback is copied under the mutex and called outside it, so it may be replaced from
    // another thread and can run without holding m_mutex. When none is set, this step is skipped.
    SynchronizationTimersClearer clearer;
    {
        QMutexLocker lock(&m_mutex);
        clearer = m_synchronizationTimersClearer;
    }
    if (clearer)
        clearer(site);
    // The cached tenant status is dropped last, so the next lookup under this name fetches anew.
    m_tenantStatusCache.remove(sitename);
}

void RuzeDerCommunicationCenter::setSynchronizationTimersClearer(SynchronizationTimersClearer clearer)
{
    QMutexLocker lock(&m_mutex);
    m_synchronizationTimersClearer = std::move(clearer);
}
