#include "RodoRod2Controller.h"

#include "AlertPresenter.h"
#include "Log.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "SerialQueue.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <libxml/parser.h>

#include <cstdio>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcController, "velmora.app.controller")

namespace {
const QString kSiteListChanged = QStringLiteral("SiteListChangedNotification");
}

RodoRod2Controller& RodoRod2Controller::sharedController()
{
    // Made on first use and never released: queues and timers live as long as the process.
    static RodoRod2Controller* controller = new RodoRod2Controller;
    return *controller;
}

RodoRod2Controller::RodoRod2Controller() = default;

RodoRod2Controller::~RodoRod2Controller()
{
    qCInfo(lcController) << "Deallocing RodoRod2Controller";
    NotificationCenter::defaultCenter().removeObservers(this);
}

void RodoRod2Controller::setWindows(std::shared_ptr<ControllerWindows> windows)
{
    m_windows = std::move(windows);
}

void RodoRod2Controller::start()
{
    if (m_started)
        return;
    m_started = true;

    NotificationCenter::defaultCenter().addObserver(this, kSiteListChanged,
                                                    [this](const Notification&) { updateLoginSubmenus(); });

    auto& store = RuzeDerConfigurationManager::sharedConfigurationManager();
    if (store.siteList().isEmpty()) {
        store.findVelmoraVezedovaDownloadConf();
        if (store.siteList().isEmpty())
            AlertPresenter::instance().showAlert(qtTrId("MISSING_CONFIG_ALERT_MESSAGE"));
    }

    m_alarmQueue = std::make_unique<SerialQueue>(QStringLiteral("com.velmora.rodorod2_alarms"));
    m_calendarAndAddressbookQueue = std::make_unique<SerialQueue>(QStringLiteral("com.velmora.rodorod2_cal_addr"));

    activateStatusMenu();
}

QList<MenuRow> RodoRod2Controller::menuRows()
{
    return {
        MenuRow::entry(QStringLiteral("APPMENU_LOGIN"), [this](const MenuSender& sender) { showLoginPanel(sender); },
                       true),
        MenuRow::separator(),
        MenuRow::entry(QStringLiteral("APPMENU_TASKS"), [this](const MenuSender&) { showTasksAction(); }),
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
    if (!m_windows->activateStatusMenu(menuRows())) {
        qCCritical(lcController) << "FATAL: Missing owlIcon";
        exitProcess(1);
        return;
    }
    rebuildLoginSubmenu();
}

void RodoRod2Controller::updateLoginSubmenus()
{
    MainQueue::post([self = QPointer(this)] {
        if (self)
            self->rebuildLoginSubmenu();
    });
}

void RodoRod2Controller::rebuildLoginSubmenu()
{
    if (!m_windows || !m_statusMenuActive)
        return;
    m_windows->setLoginSubmenu(
        loginSubmenuEntries(RuzeDerConfigurationManager::sharedConfigurationManager().siteList()));
}

QList<LoginSubmenuEntry> RodoRod2Controller::loginSubmenuEntries(const QList<QVariantMap>& sites)
{
    QList<LoginSubmenuEntry> entries;
    if (sites.size() < 2)
        return entries;
    for (const QVariantMap& site : sites) {
        const QString company = site.value(QStringLiteral("CompanyName")).toString();
        entries.append({company.isEmpty() ? site.value(QStringLiteral("Sitename")).toString() : company, site});
    }
    return entries;
}

void RodoRod2Controller::showLoginPanel(const MenuSender& sender)
{
    auto& store = RuzeDerConfigurationManager::sharedConfigurationManager();
    QString name = sender.representedObject.value(QStringLiteral("Sitename")).toString();
    if (name.isEmpty())
        name = sender.title;
    QVariantMap site = store.siteWithName(name);
    if (site.isEmpty())
        site = store.defaultSite();
    if (site.isEmpty()) {
        AlertPresenter::instance().showAlert(qtTrId("NO_SITES_DEFINED_MESSAGE_TEXT"));
        return;
    }
    qCWarning(lcController) << "Signing in from the menu is not available in this build";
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
