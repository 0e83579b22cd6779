// URL commands of the web client, deep links and the online tenant status of the communication
// center.
#include "RuzeDerCommunicationCenter.h"

#include "AlertPresenter.h"
#include "Clock.h"
#include "CommunicationCenterKeys.h"
#include "GlobalQueue.h"
#include "Log.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "Orvane.h"
#include "RuzeDerConfigurationManager.h"
#include "SFHFKeychainUtils.h"
#include "TaskHooks.h"
#include "TenantStatusService.h"
#include "TicketUtility.h"
#include "UrlCommand.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QStringList>

Q_LOGGING_CATEGORY(lcUrlCommands, "velmora.app.urlcommands")

using CommunicationCenterKeys::kServiceURL;
using CommunicationCenterKeys::kSitename;
using CommunicationCenterKeys::kTicket;
using CommunicationCenterKeys::kUsername;

namespace {

const QString kSerialNumber = QStringLiteral("SerialNumber");
const QString kModule = QStringLiteral("Module");
const QString kFederatedLoginRequired = QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey);
const QString kTicketNotValidNotification = QStringLiteral("VLTicketNotValidNotification");

// Whether a configured site lives at `origin` (its site name or its service address).
bool isConfiguredOrigin(const UrlCommand::Origin& origin)
{
    for (const QVariantMap& site : RuzeDerConfigurationManager::sharedConfigurationManager().siteList()) {
        for (const QString& key : { kSitename, kServiceURL }) {
            if (UrlCommand::webOrigin(site.value(key).toString()) == origin)
                return true;
        }
    }
    return false;
}

// The text of `key`; without a translation qtTrId gives the key back, and the text must still be
// readable.
QString translated(const char* key, const QString& english)
{
    const QString text = qtTrId(key);
    return text == QLatin1String(key) || !text.contains(QLatin1String("%1")) ? english : text;
}

QString confirmationText(const QString& sitename, const QString& module)
{
    const QString format = translated("URL_COMMAND_CONFIRM_SITE",
                                      QStringLiteral("A web page asks to add the CRM site %1 and to make it your default site%2.\n\n"
                                                     "Allow this only if you opened the page yourself and trust %1."));
    const QString effect = UrlCommand::effectOfModule(module);
    const QString then = effect.isEmpty() ? QString() : QStringLiteral(", then to %1").arg(effect);
    return format.arg(sitename, then);
}

// The question before a command's ticket of another CRM user replaces the site's user.
QString otherUserText(const QString& sitename, const QString& currentUser, const QString& newUser)
{
    // The site on a line of its own, so that it is not broken inside.
    return QStringLiteral("A web page asks to work as the CRM user %3 at\n%1\n\n"
                          "You are signed in there as %2. Allow this only if you want to work as %3 from now on.")
        .arg(sitename, currentUser, newUser);
}

void reportTicketCheckFailed()
{
    qCWarning(lcUrlCommands) << "Ticket check failed";
    NotificationCenter::defaultCenter().post(kTicketNotValidNotification);
}

// What a command of the web page asked for, as the notices name it.
QString requestText(const QString& module)
{
    const QString effect = UrlCommand::effectOfModule(module);
    return effect.isEmpty() ? QStringLiteral("the request of the web page")
                            : QStringLiteral("the request of the web page to %1").arg(effect);
}

// The notices for a command that was not carried out: the click in the web page would otherwise have
// no visible effect. The site stands on a line of its own, so that it is not broken inside.
QString siteUnreachableText(const QString& sitename, const QString& module)
{
    return QStringLiteral("The CRM site\n%1\ncould not be reached, so %2 was not carried out.\n\n"
                          "Check the network connection, then try again in the web page.")
        .arg(sitename, requestText(module));
}

QString signInWaitingText(const QString& sitename, const QString& module)
{
    //: A command of the web page for a site whose login window is open; %1 is the site, %2 the request
    return translated("URL_COMMAND_SIGN_IN_WAITING",
                      QStringLiteral("The CRM site\n%1\nwaits for you to log in, so %2 was not carried out.\n\n"
                                     "Log in in the login window, then try again in the web page."))
        .arg(sitename, requestText(module));
}

QString signInWaitingBehindText(const QString& sitename, const QString& module, const QString& openSite)
{
    //: A command of the web page for a site whose login window waits for the login window of another site to close; %1 is the site, %2 the request, %3 the site whose login window is open
    return translated("URL_COMMAND_SIGN_IN_WAITING_BEHIND",
                      QStringLiteral("The CRM site\n%1\nwaits for you to log in, so %2 was not carried out.\n\n"
                                     "It will ask you to log in once the login window of\n%3\nis closed. "
                                     "Log in then, and try again in the web page."))
        .arg(sitename, requestText(module), openSite);
}

QString signInNeededText(const QString& sitename, const QString& module)
{
    //: A command of the web page for a site that refused the ticket or has no password; %1 is the site, %2 the request
    return translated("URL_COMMAND_SIGN_IN_NEEDED",
                      QStringLiteral("The CRM site\n%1\nasks you to log in, so %2 was not carried out.\n\n"
                                     "Log in to the site in its login window (or with Log In in the menu), then try again in the web page."))
        .arg(sitename, requestText(module));
}

} // namespace

int RuzeDerCommunicationCenter::handleVLExtensionURL(const QString& text)
{
    VLOG(lcUrlCommands).noquote() << QStringLiteral("handleVLExtensionURL: %1").arg(Log::redactUrl(text));
    const std::optional<UrlCommand::Origin> origin = UrlCommand::webOrigin(text);
    const QUrl url(text, QUrl::StrictMode);
    if (!origin || siteNameForURL(url).isEmpty()) {
        qCWarning(lcUrlCommands).noquote() << "URL command ignored, its site is not a web address:"
                                           << Log::redactUrl(text);
        return 200;
    }
    if (isConfiguredOrigin(*origin)) {
        performURLCommand(url);
        return 200;
    }

    // A web page must not add a site, make it the default or send it a ticket behind the user's back.
    // The question names the site as it will be stored.
    const QString originText = siteNameForURL(url);
    if (m_originsBeingAsked.contains(originText)) {
        qCInfo(lcUrlCommands).noquote() << "URL command for" << originText
                                        << "dropped: the question about this site is still open";
        return 200;
    }
    m_originsBeingAsked.insert(originText);
    qCInfo(lcUrlCommands).noquote() << "URL command for the unknown site" << originText << "waits for the user's consent";
    const QString module = UrlCommand::dictionaryForQueryString(url.query(QUrl::FullyEncoded)).value(kModule).toString();
    AlertPresenter::instance().ask(confirmationText(originText, module),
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

void RuzeDerCommunicationCenter::performURLCommand(const QUrl& url)
{
    RuzeDerConfigurationManager& store = RuzeDerConfigurationManager::sharedConfigurationManager();
    const QString sitename = siteNameForURL(url);
    const QVariantMap attributes = dictionaryForQueryString(url.query(QUrl::FullyEncoded));

    QVariantMap site = store.siteWithName(sitename);
    if (site.isEmpty()) {
        site = store.addSiteWithName(sitename);
        if (site.isEmpty()) {
            reportTicketCheckFailed();
            return;
        }
        site.insert(kServiceURL, serviceURLStringForURL(url));
        store.updateSiteKeys(sitename, { { kServiceURL, site.value(kServiceURL) } });
    }
    if (!site.contains(kFederatedLoginRequired))
        asynchronousCheckAuthenticationRequirements(site);

    const QString module = attributes.value(kModule).toString();
    if (isLoginInProgressForSite(sitename)) {
        reportSignInWaiting(sitename, module);
        return;
    }
    if (!attributes.contains(kTicket)) {
        performTicketlessURLCommand(url, attributes, site);
        return;
    }

    // A command's ticket is checked before anything of it is stored: a page must not replace a
    // working ticket with a bad one, nor switch the site to another user unasked.
    const QString ticket = attributes.value(kTicket).toString();
    HelloAnswer answer;
    const bool passed = checkHello(ticket, sitename, false, &answer);
    if (answer.transportFailure || (!passed && !networkIsReachable())) {
        // No verdict on the ticket, so nothing runs.
        reportSiteUnreachable(sitename, module);
        return;
    }
    if (!passed) {
        reportTicketCheckFailed();
        return;
    }
    const QString currentUser = site.value(kUsername).toString();
    const QString newUser = answer.reportedUser();
    // User names that differ in case only name the same user.
    if (!answer.answered || currentUser.isEmpty() || newUser.isEmpty()
        || newUser.compare(currentUser, Qt::CaseInsensitive) == 0) {
        completeURLCommand(url, attributes, sitename, answer, ticket);
        return;
    }
    if (m_originsBeingAsked.contains(sitename)) {
        qCInfo(lcUrlCommands).noquote() << "URL command for" << sitename
                                        << "dropped: the question about this site is still open";
        return;
    }
    m_originsBeingAsked.insert(sitename);
    qCInfo(lcUrlCommands).noquote() << "URL command for" << sitename << "carries a ticket of another user"
                                    << "and waits for the user's consent";
    AlertPresenter::instance().ask(
        otherUserText(sitename, currentUser, newUser), { QStringLiteral("Allow"), QStringLiteral("Cancel") },
        [this, url, attributes, sitename, answer, ticket](int button) {
            m_originsBeingAsked.remove(sitename);
            if (button != 0) {
                qCInfo(lcUrlCommands).noquote() << "URL command for" << sitename
                                                << "refused: its ticket belongs to another user";
                return;
            }
            completeURLCommand(url, attributes, sitename, answer, ticket);
        });
}

void RuzeDerCommunicationCenter::reportSiteUnreachable(const QString& sitename, const QString& module)
{
    // The user clicked and must learn why nothing happens.
    qCWarning(lcUrlCommands).noquote() << "URL command for" << sitename << "not carried out: the site could not be reached";
    reportTicketCheckFailed();
    showAlert(siteUnreachableText(sitename, module));
}

void RuzeDerCommunicationCenter::reportSignInWaiting(const QString& sitename, const QString& module)
{
    // Its ticket checks wait for that sign-in: the user is shown where it waits.
    qCWarning(lcUrlCommands).noquote() << "Request of the web page for" << sitename
                                       << "not carried out: the site's sign-in waits for the user";
    reportTicketCheckFailed();
    bringWaitingSignInToFront();
    const QString openSite = signInOpenBefore(sitename);
    showAlert(openSite.isEmpty() ? signInWaitingText(sitename, module) : signInWaitingBehindText(sitename, module, openSite));
}

void RuzeDerCommunicationCenter::performTicketlessURLCommand(const QUrl& url, const QVariantMap& attributes,
                                                             const QVariantMap& site)
{
    const QString sitename = site.value(kSitename).toString();
    const QString module = attributes.value(kModule).toString();
    // The site's own user logs in with the remembered password.
    QString ticket;
    const QString user = site.value(kUsername).toString();
    const QString password = user.isEmpty() ? QString() : SFHFKeychainUtils::getPasswordForUsername(user, sitename);
    if (!password.isEmpty()) {
        Error error;
        ticket = ticketForAuthenticateWithUsername(user, password, sitename, &error);
        if (ticket.isEmpty() && isTransportFailure(error)) {
            reportSiteUnreachable(sitename, module);
            return;
        }
        if (!ticket.isEmpty())
            RuzeDerConfigurationManager::sharedConfigurationManager().updateSiteKeys(sitename, { { kTicket, ticket } });
    }
    // Without a password (or when it no longer works) the ticket the site holds may still be good; and
    // without any the Hello still tells whether the site answers.
    if (ticket.isEmpty())
        ticket = site.value(kTicket).toString();
    if (ticket.isEmpty())
        ticket = QStringLiteral("dummyticket");
    // The user asked for this just now: a back-off after an earlier cancelled login window does not
    // keep the window from asking for the password. It holds on when no window was needed.
    const QDateTime delayUntil = DelayUntil();
    setDelayUntil(Clock::instance().now().addSecs(-1));
    HelloAnswer answer;
    const bool passed = checkHello(ticket, sitename, true, &answer);
    if (passed || !networkIsReachable())
        setDelayUntil(delayUntil);
    if (answer.transportFailure || (!passed && !networkIsReachable())) {
        reportSiteUnreachable(sitename, module);
        return;
    }
    if (!passed) {
        qCWarning(lcUrlCommands).noquote() << "URL command for" << sitename << "not carried out: the site asks for a login";
        reportTicketCheckFailed();
        // Whether the site's login window opens now or waits for another site's is decided on the
        // main queue, after the check: the notice says which, once it is.
        MainQueue::post([this, sitename, module] {
            const QString openSite = signInOpenBefore(sitename);
            showAlert(openSite.isEmpty() ? signInNeededText(sitename, module)
                                         : signInWaitingBehindText(sitename, module, openSite));
        });
        return;
    }
    completeURLCommand(url, attributes, sitename, answer, QString());
}

void RuzeDerCommunicationCenter::completeURLCommand(const QUrl& url, const QVariantMap& attributes,
                                                    const QString& sitename, const HelloAnswer& answer,
                                                    const QString& commandTicket)
{
    RuzeDerConfigurationManager& store = RuzeDerConfigurationManager::sharedConfigurationManager();
    // The Hello's site address and user name first: it may rename the site.
    adoptHello(answer);
    QVariantMap site = currentSite(sitename);
    const QString name = site.value(kSitename).toString();
    if (name.isEmpty()) {
        reportTicketCheckFailed();
        return;
    }
    // Only the command's own keys are set: a whole copy of the record would undo what others stored
    // meanwhile (the federated-login flag of the background check).
    QVariantMap keys;
    if (attributes.contains(kSerialNumber))
        keys.insert(kSerialNumber, attributes.value(kSerialNumber));
    // A ticket that passed its own Hello is stored; one that a re-login replaced is not.
    if (answer.answered && !commandTicket.isEmpty()) {
        const QString stored = site.value(kTicket).toString();
        if (TicketUtility::IsOnlineWithTicket(stored) && TicketUtility::IsOnsiteWithTicket(commandTicket)) {
            qCWarning(lcUrlCommands)
                << "Warning - triyng to replace an online ticket with an onsite ticket. Onsite ticket is not stored";
        } else {
            keys.insert(kTicket, commandTicket);
        }
    }
    if (!keys.isEmpty())
        store.updateSiteKeys(name, keys);
    store.setDefaultSite(site);
    const QUrl taskUrl = name == sitename ? url : RuzeDerConfigurationManager::urlOfRenamedSite(url, sitename, name);
    startTaskForURL(withoutTicket(taskUrl), withoutTicket(attributes));
}

void RuzeDerCommunicationCenter::startTaskForURL(const QUrl& url, const QVariantMap& attributes)
{
    TaskHooks::current()->startTaskForURL(url, attributes);
}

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
    const QString checkedTicket = site.value(kTicket).toString();
    const QString checkedName = site.value(kSitename).toString();
    if (checkedName.isEmpty())
        return 0;
    if (!UrlCommand::webOrigin(checkedName)) {
        qCWarning(lcUrlCommands).noquote() << "Deep link not opened: the site is not a web address:" << checkedName;
        return 0;
    }
    // A site that waits for its login has often no ticket yet: the user is shown where it waits.
    if (isLoginInProgressForSite(checkedName)) {
        reportSignInWaiting(checkedName, QString());
        return 0;
    }
    if (checkedTicket.isEmpty())
        return 0;
    if (!checkHello(checkedTicket, checkedName, false)) {
        reportTicketCheckFailed();
        return 0;
    }
    // The check may have logged in again and renamed the site: the page opens with what it holds now.
    const QVariantMap current = currentSite(checkedName);
    const QString ticket = current.value(kTicket).toString();
    const QString sitename = current.value(kSitename).toString();
    if (ticket.isEmpty() || !UrlCommand::webOrigin(sitename)) {
        reportTicketCheckFailed();
        return 0;
    }
    const QUrl browserUrl = UrlCommand::deepLinkBrowserUrl(sitename, link, ticket);
    if (!browserUrl.isValid()) {
        qCWarning(lcUrlCommands).noquote() << "Deep link not opened: it does not stay on the site" << sitename;
        return 0;
    }
    Workspace::openUrl(browserUrl);
    return 0;
}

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
    GlobalQueue::async([sitename, loginServiceURL] {
        const QVariantMap requirements = Orvane::sharedInstance().getAuthenticationRequirements(loginServiceURL);
        const bool federated = requirements.value(kFederatedLoginRequired).toBool();
        // The answer may come long after the command: only the flag is set, on the record as it is
        // now, and nothing is stored for a site that is gone meanwhile.
        RuzeDerConfigurationManager& store = RuzeDerConfigurationManager::sharedConfigurationManager();
        store.updateSiteKeys(sitename, { { kFederatedLoginRequired, federated } });
    });
}

// Tenant status.

bool RuzeDerCommunicationCenter::shouldDelayForOnlineStatus(const QVariantMap& site, QString& sitename)
{
    const std::shared_ptr<TenantStatusService> status = getAndUpdateSiteAction(sitename);
    if (!status || !status->IsOnlineUrl() || !status->TenantStatus())
        return false;

    switch (status->SiteAction()) {
    case static_cast<int>(TenantStatusService::Action::Proceed):
        followTenantMove(*status, site, sitename);
        return false;
    case static_cast<int>(TenantStatusService::Action::Delete):
        if (!status->IsTrustedSource()) {
            qCWarning(lcUrlCommands).noquote() << "Tenant of" << sitename
                                               << "reported deleted by a status not fetched over https; site kept";
            return false;
        }
        deleteSite(sitename);
        return true;
    case static_cast<int>(TenantStatusService::Action::Delay):
        qCInfo(lcUrlCommands).noquote() << QStringLiteral("Delay until %1").arg(status->ValidUntil().toString(Qt::ISODate));
        return true;
    default:
        return false;
    }
}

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
    if (newSitename == sitename && (site.isEmpty() || site.value(kServiceURL).toString() == newServiceURL))
        return;
    if (!newSitename.startsWith(QLatin1String("https://")) || !status.IsTrustedSource()) {
        qCWarning(lcUrlCommands).noquote() << "Tenant move of" << sitename << "to" << newSitename
                                           << "not followed: only https addresses from an https status are";
        return;
    }
    const QString oldSitename = sitename;
    sitename = newSitename;
    if (site.isEmpty())
        return;
    QVariantMap moved = site;
    moved.insert(kSitename, newSitename);
    moved.insert(kServiceURL, newServiceURL);
    RuzeDerConfigurationManager::sharedConfigurationManager().updateSitename(moved, oldSitename);
    m_tenantStatusCache.remove(oldSitename);
}

std::shared_ptr<TenantStatusService> RuzeDerCommunicationCenter::getAndUpdateSiteAction(const QString& sitename)
{
    return m_tenantStatusCache.statusForSite(sitename, [this](const QString& name) { return getTenantStatusForSite(name); });
}

std::shared_ptr<TenantStatusService> RuzeDerCommunicationCenter::getTenantStatusForSite(const QString& sitename)
{
    auto status = std::make_shared<TenantStatusService>(sitename);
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
    if (site.isEmpty())
        site.insert(kSitename, sitename);
    // Removing the site removes its passwords with it.
    store.removeSite(site);
    const std::shared_ptr<TaskHooks> tasks = TaskHooks::current();
    tasks->cancelAlarmTasksForSitename(sitename);
    tasks->removeAlarmTimerForSitename(sitename);
    SynchronizationTimersClearer clearer;
    {
        QMutexLocker lock(&m_mutex);
        clearer = m_synchronizationTimersClearer;
    }
    if (clearer)
        clearer(site);
    m_tenantStatusCache.remove(sitename);
}

void RuzeDerCommunicationCenter::setSynchronizationTimersClearer(SynchronizationTimersClearer clearer)
{
    QMutexLocker lock(&m_mutex);
    m_synchronizationTimersClearer = std::move(clearer);
}
