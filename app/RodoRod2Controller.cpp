/*
 * Runs the tray application: start() wires notifications and checks the configuration. It then
 * creates the serial alarm and calendar queues, the synchronization manager and two repeating
 * timers, and puts up the status menu, whose entries call back into this controller. Windows are
 * shown on the main thread through ControllerWindows. Sign-ins and alarm fetches for the sites run
 * one after another on the alarm queue. Renewed tickets are written back through storeTicket so
 * that the other keys survive, and quitting ends the process at once without unwinding.
 */
#include "RodoRod2Controller.h"

#include "AlertPresenter.h"
#include "CommunicationCenterKeys.h"
#include "Log.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "SFHFKeychainUtils.h"
#include "SerialQueue.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"
#include "TicketUtility.h"
#include "Workspace.h"

#include <Orvane.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <libxml/parser.h>

#include <cstdio>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcController, "velmora.app.controller")

using namespace CommunicationCenterKeys;

namespace {

const QString kSiteListChanged = QStringLiteral("SiteListChangedNotification");
const QString kCompanyName = QStringLiteral("CompanyName");

RuzeDerCommunicationCenter& center()
{
    return RuzeDerCommunicationCenter::sharedCommunicationCenter();
}

// Stores `ticket` into the site's current record, leaving every other key as another writer left it.
void storeTicket(const QString& sitename, const QString& ticket)
{
    // Re-read rather than taken from the caller's copy, so keys written meanwhile are not undone.
    // A site that is no longer stored is not recreated.
    QVariantMap current = configuration().siteWithName(sitename);
    if (current.isEmpty())
        return;
    current.insert(kTicket, ticket);
    configuration().updateSite(current);
}

} // namespace

RodoRod2Controller& RodoRod2Controller::sharedController()
{
    // Made on first use and never released: queues and timers live as long as the process.
    static RodoRod2Controller* controller = new RodoRod2Controller;
    return *controller;
}

RodoRod2Controller::RodoRod2Controller()
    : m_sitePause([] { QThread::msleep(1000); })
{
}

RodoRod2Controller::~RodoRod2Controller()
{
    qCInfo(lcController) << "Deallocing RodoRod2Controller";
    NotificationCenter::defaultCenter().removeObservers(this);
    // The clearer holds the manager by raw pointer, so it is unset here, before the member manager
    // is destroyed.
    if (m_synchronizationManager)
        center().setSynchronizationTimersClearer({});
}

void RodoRod2Controller::setWindows(std::shared_ptr<ControllerWindows> windows)
{
    m_windows = std::move(windows);
}

void RodoRod2Controller::setSitePause(std::function<void()> pause)
{
    m_sitePause = std::move(pause);
}

void RodoRod2Controller::start()
{
    // Guards against a second start, which would otherwise add observers, queues and timers twice.
    if (m_started)
        return;
    m_started = true;

    NotificationCenter& notifications = NotificationCenter::defaultCenter();
    notifications.addObserver(this, kSiteListChanged, [this](const Notification&) { updateLoginSubmenus(); });
    notifications.addObserver(this, QString::fromLatin1(RuzeDerCommunicationCenter::kSSOChallengeNotification),
                              [this](const Notification& n) { displaySSOLoginForSite(n); });

    // Records the store merged when it read the file take their keyring items and tasks along.
    configuration().followSiteMerges();

    // A damaged configuration was set aside: the user hears of it and where the old file is, in place
    // of the notice that no site was ever configured.
    const bool unreadable = configuration().unreadableFileSetAside();
    if (unreadable) {
        const QString keptAs = configuration().unreadableFileKeptAs();
        AlertPresenter::instance().showAlert(keptAs.isEmpty() ? qtTrId("CONFIG_FILE_UNREADABLE").arg(configuration().configurationPath())
                                                              : qtTrId("CONFIG_FILE_SET_ASIDE").arg(keptAs));
    }
    // With no site stored, a downloaded configuration is looked for. The missing-configuration
    // alert follows only if that search also finds nothing and no unreadable-file alert was
    // already shown.
    if (configuration().siteList().isEmpty()) {
        configuration().findVelmoraVezedovaDownloadConf();
        if (configuration().siteList().isEmpty() && !unreadable)
            AlertPresenter::instance().showAlert(qtTrId("MISSING_CONFIG_ALERT_MESSAGE"));
    }

    // A failed check here stays silent: the alarm-and-login check prompts where needed.
    for (const QVariantMap& site : configuration().siteList()) {
        const QString ticket = site.value(kTicket).toString();
        // A site without a ticket is still checked, with a placeholder ticket in place of its own.
        center().checkHello(ticket.isEmpty() ? QStringLiteral("dummyticket") : ticket, site.value(kSitename).toString(),
                            false);
    }

    // The queues exist only after start(). checkAlarmsAndShowLoginIfNeeded, checkAlarmAction and
    // checkAlarmsAndShowLoginForSite do nothing while m_alarmQueue is null.
    m_alarmQueue = std::make_unique<SerialQueue>(QString::fromLatin1(kAlarmQueueLabel));
    m_calendarAndAddressbookQueue = std::make_unique<SerialQueue>(QString::fromLatin1(kCalendarQueueLabel));

    TATaskManager::sharedTaskManager().reinstateSerializedTasks();
    m_synchronizationManager = std::make_unique<TASynchronizationManager>();
    // A site deleted by the tenant service or a command loses its synchronization timers and its
    // copied events and contacts with it.
    center().setSynchronizationTimersClearer([sync = m_synchronizationManager.get()](const QVariantMap& site) {
        sync->forgetSite(site);
    });

    // Needs setWindows before start(). Without windows nothing is built and m_statusMenuActive
    // stays false.
    activateStatusMenu();

    // Both timers are children of this controller and repeat until the process ends.
    m_checkTimersTimer = new QTimer(this);
    m_checkTimersTimer->setInterval(kCheckTimersIntervalMs);
    connect(m_checkTimersTimer, &QTimer::timeout, this, [this] { checkSynchronizationTimers(); });
    m_checkTimersTimer->start();

    m_checkAlarmsTimer = new QTimer(this);
    m_checkAlarmsTimer->setInterval(kAlarmCheckIntervalMs);
    connect(m_checkAlarmsTimer, &QTimer::timeout, this, [this] { checkAlarmsAndShowLoginIfNeeded(); });
    m_checkAlarmsTimer->start();
}

QList<MenuRow> RodoRod2Controller::menuRows()
{
    return {
        MenuRow::entry(QStringLiteral("APPMENU_LOGIN"),
                       [this](const MenuSender& sender) { showLoginPanel(&sender); }, true),
        MenuRow::separator(),
        MenuRow::entry(QStringLiteral("APPMENU_CHECK_ALARM"), [this](const MenuSender&) { checkAlarmAction(); }),
        MenuRow::entry(QStringLiteral("APPMENU_TASKS"), [this](const MenuSender&) { showTasksAction(); }),
        MenuRow::entry(QStringLiteral("APPMENU_PREF"), [this](const MenuSender&) { showPreferencesPanel(); }),
        MenuRow::separator(),
        MenuRow::entry(QStringLiteral("APPMENU_ABOUT"), [this](const MenuSender&) { showAboutAction(); }),
        MenuRow::separator(),
        MenuRow::entry(QStringLiteral("APPMENU_QUIT"), [this](const MenuSender&) { quitAction(); }),
    };
}

void RodoRod2Controller::activateStatusMenu()
{
    if (m_statusMenuActive || !m_windows)
        return;
    m_statusMenuActive = true;
    // A false return is taken as a missing icon, and the process ends at once with status 1.
    if (!m_windows->activateStatusMenu(menuRows())) {
        qCCritical(lcController) << "FATAL: Missing owlIcon";
        exitProcess(1);
        return;
    }
    rebuildLoginSubmenu();
}

void RodoRod2Controller::updateLoginSubmenus()
{
    // The notification may come on any thread, so the rebuild is posted to the main queue. The
    // QPointer drops it if the controller is gone by then.
    MainQueue::post([self = QPointer(this)] {
        if (self)
            self->rebuildLoginSubmenu();
    });
}

void RodoRod2Controller::rebuildLoginSubmenu()
{
    if (!m_windows || !m_statusMenuActive)
        return;
    m_windows->setLoginSubmenu(loginSubmenuEntries(configuration().siteList()));
}

QList<LoginSubmenuEntry> RodoRod2Controller::loginSubmenuEntries(const QList<QVariantMap>& sites)
{
    QList<LoginSubmenuEntry> entries;
    // With fewer than two sites there are no submenu entries, and the plain login entry uses the
    // default site.
    if (sites.size() < 2)
        return entries;
    for (const QVariantMap& site : sites) {
        const QString company = site.value(kCompanyName).toString();
        // Each entry is titled by the company name, or by the site address when that name is
        // empty, and carries the whole site record.
        entries.append({company.isEmpty() ? site.value(kSitename).toString() : company, site});
    }
    return entries;
}

QString RodoRod2Controller::presumablyValidTicketFromSiteDict(const QVariantMap& site)
{
    return site.value(kTicket).toString();
}

void RodoRod2Controller::showLoginPanel(const MenuSender* sender)
{
    // The entry's calls keep the event loop turning; a second choice meanwhile is dropped.
    if (m_loginEntryRunning)
        return;
    m_loginEntryRunning = true;
    showLoginPanelFromMenu(sender);
    m_loginEntryRunning = false;
}

void RodoRod2Controller::showLoginPanelFromMenu(const MenuSender* sender)
{
    QVariantMap site;
    if (sender) {
        // A submenu entry names its site through its record, while a plain entry falls back to its
        // title. A name that matches no site falls back to the default site below.
        QString name = sender->representedObject.value(kSitename).toString();
        if (name.isEmpty())
            name = sender->title;
        // A choice made from the menu clears the center's error counters, login-dialog delay and
        // in-progress authentications before the attempt.
        center().zeroAllErrorCounters();
        center().ResetDelayLoginDialog();
        center().resetSitesBeingAuthenticated();
        site = configuration().siteWithName(name);
    }
    if (site.isEmpty())
        site = configuration().defaultSite();
    if (site.isEmpty()) {
        MainQueue::post([] { AlertPresenter::instance().showAlert(qtTrId("NO_SITES_DEFINED_MESSAGE_TEXT")); });
        return;
    }

    const QString name = site.value(kSitename).toString();
    QString ticket = site.value(kTicket).toString();
    // panelDue starts true only when there is no ticket, and a ticket that fails its check is
    // cleared and makes the panel due as well. For example, a valid stored ticket keeps panelDue
    // false and the site opens with it. A stale one is cleared, and then auto log-in or the panel
    // follows.
    bool panelDue = ticket.isEmpty();
    if (!ticket.isEmpty()) {
        if (center().checkHello(ticket, name, false)) {
            // The check may have renewed the stored ticket.
            const QString stored = configuration().siteWithName(name).value(kTicket).toString();
            if (!stored.isEmpty())
                ticket = stored;
        } else {
            ticket.clear();
            panelDue = true;
        }
    }

    QString password;
    if (site.value(QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey)).toBool()) {
        // The center decides how a federated site signs in; no panel and no password here.
        center().signInOnUserRequest(ticket, name);
        panelDue = false;
    } else if (panelDue && !name.isEmpty() && site.value(kAutoLogin).toBool() && site.contains(kUsername)) {
        password = SFHFKeychainUtils::getPasswordForUsername(site.value(kUsername).toString(), name);
        const QString renewed =
            center().ticketForAuthenticateWithUsername(site.value(kUsername).toString(), password, name);
        if (!renewed.isEmpty()) {
            ticket = renewed;
            panelDue = false;
        }
    }

    if (!ticket.isEmpty()) {
        site.insert(kTicket, ticket);
        // A ticket that already counts as online opens the bare site address. Otherwise the ticket
        // is added as the Secret query parameter: site name S with ticket T opens "S?Secret=T".
        const QUrl target = TicketUtility::IsOnlineWithTicket(ticket) ? QUrl(name) : QUrl(QStringLiteral("%1?Secret=%2").arg(name, ticket));
        if (!Workspace::openUrl(target))
            qCWarning(lcController).noquote() << "Could not open the site" << name << "in the browser";
        // Stored even when the browser did not open, so the renewed ticket is kept either way.
        if (!name.isEmpty())
            storeTicket(name, ticket);
        return;
    }
    // Reached only with no ticket. A federated site never shows the panel here, and a failed auto
    // log-in shows it with the keychain password filled in.
    if (panelDue)
        showLoginPanelForSite(site, password);
}

void RodoRod2Controller::showLoginPanelForSite(const QVariantMap& site, const QString& password)
{
    // Windows are touched only on the main thread. A call from a queue reposts itself with copies
    // of the site and the password.
    if (!MainQueue::isCurrent()) {
        MainQueue::post([this, site, password] { showLoginPanelForSite(site, password); });
        return;
    }
    if (m_windows)
        m_windows->showLoginPanelForSite(site, password);
}

void RodoRod2Controller::showAskForAuthenticationInBrowserForSite(const QVariantMap& site, const QVariantMap& requirements)
{
    if (m_windows) {
        m_windows->showAskForAuthenticationInBrowserForSite(site, requirements);
        return;
    }
    qCWarning(lcController).noquote() << "No window for the browser sign-in; site" << site.value(kSitename).toString()
                                      << "stays signed out";
    // With no window to ask in, the center is told no login is in progress any more.
    center().setIsLoginInProgress(false);
}

void RodoRod2Controller::bringSignInToFront()
{
    if (m_windows)
        m_windows->bringSignInToFront();
}

void RodoRod2Controller::displaySSOLoginForSite(const Notification& notification)
{
    const QVariant url = notification.userInfo.value(QStringLiteral("url"));
    if (!MainQueue::isCurrent()) {
        MainQueue::post([self = QPointer(this), notification] {
            if (self)
                self->displaySSOLoginForSite(notification);
        });
        return;
    }
    // At once on the main thread: the alert of the call that asked for the window is decided after
    // it on the main queue, and finds the window open (tellAuthenticateFailure()).
    if (!m_windows || m_windows->hasSSOLoginPanel())
        return;
    // The url may arrive as a QUrl or as a string. An invalid URL gives no site name, and the
    // panel then gets an empty site record.
    const QUrl address = url.canConvert<QUrl>() ? url.toUrl() : QUrl(url.toString());
    const QString name = address.isValid() ? RuzeDerConfigurationManager::siteNameForURL(address) : QString();
    const QVariantMap site = name.isEmpty() ? QVariantMap() : configuration().siteWithName(name);
    m_windows->displaySSOLoginPanel(site);
}

bool RodoRod2Controller::isDisplayingSSOLogin() const
{
    return m_windows && m_windows->isSSOLoginPanelOpen();
}

bool RodoRod2Controller::isSSOPanelRetryArmed() const
{
    return m_ssoRetryTimer && m_ssoRetryTimer->isActive();
}

void RodoRod2Controller::checkAlarmsAndShowLoginIfNeeded()
{
    if (!MainQueue::isCurrent()) {
        MainQueue::post([self = QPointer(this)] {
            if (self)
                self->checkAlarmsAndShowLoginIfNeeded();
        });
        return;
    }
    // While the SSO panel is open the check is postponed, not run. One single-shot timer, made on
    // first need, is restarted each time, so repeated calls collapse into one retry
    // kSSOPanelRetryMs after the last of them.
    if (isDisplayingSSOLogin()) {
        if (!m_ssoRetryTimer) {
            m_ssoRetryTimer = new QTimer(this);
            m_ssoRetryTimer->setSingleShot(true);
            m_ssoRetryTimer->setInterval(kSSOPanelRetryMs);
            connect(m_ssoRetryTimer, &QTimer::timeout, this, [this] { checkAlarmsAndShowLoginIfNeeded(); });
        }
        m_ssoRetryTimer->start();
        return;
    }
    if (!m_alarmQueue)
        return;
    // The sign-ins and alarm fetches wait on the network, so they run on the serial alarm queue,
    // one check after another.
    m_alarmQueue->async([this] { runAlarmAndLoginCheck(); });
}

void RodoRod2Controller::runAlarmAndLoginCheck()
{
    const QList<QVariantMap> sites = configuration().siteList();
    if (sites.isEmpty())
        return;
    QList<QVariantMap> loggedIn;
    QList<QVariantMap> failed;
    // Taken by value because autoLoginToSite may replace the record with the renewed one, and that
    // record is what gets the alarm timer and the fetch.
    for (QVariantMap site : sites) {
        // The site's waiting alarms are fetched anew once it is logged in.
        TATaskManager::sharedTaskManager().cancelAlarmTasksForSitename(site.value(kSitename).toString());
        if (autoLoginToSite(site)) {
            loggedIn.append(site);
            TATaskManager::sharedTaskManager().registerCheckAlarmTimerForSite(site);
        } else {
            failed.append(site);
        }
        // The pause follows every site, the last one included.
        if (m_sitePause)
            m_sitePause();
    }
    // Alarms are fetched in one pass after every site was tried. The failed sites are then checked
    // again, with the last argument true only while m_ssoPanelVisible is false.
    if (!loggedIn.isEmpty())
        checkAlarmsForSites(loggedIn);
    for (const QVariantMap& site : failed)
        center().checkHello(site.value(kTicket).toString(), site.value(kSitename).toString(), !m_ssoPanelVisible.load());
}

// Returns the names of the sites whose fetch gave no alarm array. Any array that was returned,
// even an empty one, is made into tasks for its site.
QStringList RodoRod2Controller::checkAlarmsForSites(const QList<QVariantMap>& sites)
{
    QStringList failed;
    for (const QVariantMap& site : sites) {
        if (const auto alarms = center().getAlarmsForSite(site))
            TATaskManager::makeTasksFromAlarmArray(*alarms, site.value(kSitename).toString());
        else
            failed << site.value(kSitename).toString();
    }
    return failed;
}

void RodoRod2Controller::checkAlarmAction()
{
    if (!m_alarmQueue)
        return;
    m_alarmQueue->async([this] {
        // The user asked: a site whose browser sign-in was asked for a short while ago gets no new
        // prompt from this check, so say why nothing shows.
        for (const QString& name : checkAlarmsForSites(configuration().siteList())) {
            const QVariantMap site = configuration().siteWithName(name);
            // Only federated sites that are still being authenticated get the pending-sign-in
            // alert; other failed sites stay silent here.
            if (!site.value(QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey)).toBool()
                || !center().siteIsBeingAuthenticated(name))
                continue;
            const QString company = site.value(kCompanyName).toString();
            AlertPresenter::instance().showAlert(qtTrId("SIGN_IN_PENDING_MESSAGE").arg(company.isEmpty() ? name : company));
        }
    });
}

void RodoRod2Controller::checkAlarmsAndShowLoginForSite(const QString& sitename)
{
    if (!m_alarmQueue)
        return;
    m_alarmQueue->async([this, sitename] {
        // Works like the full check for one site, re-read from the store by name. A site that is
        // no longer stored is skipped, and a failed login skips the timer and the fetch.
        QVariantMap site = configuration().siteWithName(sitename);
        if (site.isEmpty())
            return;
        TATaskManager::sharedTaskManager().cancelAlarmTasksForSitename(sitename);
        if (!autoLoginToSite(site))
            return;
        TATaskManager::sharedTaskManager().registerCheckAlarmTimerForSite(site);
        checkAlarmsForSites({site});
    });
}

void RodoRod2Controller::checkSynchronizationTimers()
{
    if (!MainQueue::isCurrent()) {
        // The manager's timers are checked on the main thread only, so calls from elsewhere are
        // reposted.
        MainQueue::post([this] { checkSynchronizationTimers(); });
        return;
    }
    if (m_synchronizationManager)
        m_synchronizationManager->checkTimers();
}

void RodoRod2Controller::clearCalendarForSite(const QVariantMap& site)
{
    // Goes through the manager's shared accessor rather than m_synchronizationManager, and does
    // nothing when that returns null.
    if (TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager())
        manager->clearCalendarSychronizationTimerForSite(site);
}

void RodoRod2Controller::showPreferencesPanel()
{
    if (m_windows)
        m_windows->showPreferencesPanel();
}

bool RodoRod2Controller::autoLoginToSite(QVariantMap& site)
{
    // Returns false at once when no ticket is stored, so a site that never logged in gets no
    // keychain log-in here, unlike in showLoginPanelFromMenu. On success the caller's record is
    // updated: with the center's current record after a passing check, or with the new ticket
    // after a renewal.
    const QString ticket = site.value(kTicket).toString();
    if (ticket.isEmpty())
        return false;
    const QString name = site.value(kSitename).toString();
    if (center().checkHello(ticket, name, false)) {
        // The check may have renewed the stored ticket and renamed the site.
        const QVariantMap current = center().currentSite(name);
        if (!current.isEmpty())
            site = current;
        return true;
    }
    // The keychain fallback needs AutoLogin on, a site name and a stored user name.
    if (!site.value(kAutoLogin).toBool() || name.isEmpty() || !site.contains(kUsername))
        return false;
    const QString user = site.value(kUsername).toString();
    const QString password = SFHFKeychainUtils::getPasswordForUsername(user, name);
    const QString renewed = center().ticketForAuthenticateWithUsername(user, password, name);
    if (renewed.isEmpty())
        return false;
    // Written to the stored record and also put into the caller's copy, which the caller goes on
    // to use.
    storeTicket(name, renewed);
    site.insert(kTicket, renewed);
    return true;
}

void RodoRod2Controller::delayedCheckFederatedLogin(const QVariantMap& site)
{
    center().checkHello(site.value(kTicket).toString(), site.value(kSitename).toString(), true);
}

void RodoRod2Controller::showAboutAction()
{
    if (m_windows)
        m_windows->showAboutPanel();
}

void RodoRod2Controller::showTasksAction()
{
    if (m_windows)
        m_windows->showTasksWindow();
}

void RodoRod2Controller::quitAction()
{
    // libxml's thread state is freed here by hand because _exit below runs no atexit handlers or
    // destructors.
    xmlCleanupThreads();
    exitProcess(0);
}

void RodoRod2Controller::exitProcess(int status)
{
    // The queues may be inside a network call that will not return soon; the configuration is written
    // at every change, so nothing is lost by not waiting for them.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}
