// A synchronization manager in a process of its own, for the tests that kill it between a run's files
// and its bindings: it adds the site (with the calendar or the contacts copy on), lets the manager arm
// its timer as the program does, and when the timed run has written its events or contacts it reports
// "WRITTEN" on standard output and waits there, before the bindings reach "timers.plist", for the
// test's SIGKILL. XDG_DATA_HOME names the data folder.
//
// The configuration also holds the test's other site, "other.example.test". With "delete-calendar" or
// "delete-contacts" it adds the site (calendar copy on, due at once), then deletes it as the
// preferences window does; when the removal of its copies is about to remove its events, or its
// contacts, it reports "REMOVING" and waits there for the SIGKILL.
//
//   velmora_interrupted_run_child SUPPORT_FOLDER CONFIGURATION_FOLDER SERVICE_URL TICKET
//       calendar|contacts|delete-calendar|delete-contacts
#include "Reachability.h"
#include "RuzeDerConfigurationManager.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"
#include "TestConfigurationStore.h"

#include <QCoreApplication>
#include <QUrl>

#include <libxml/parser.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6)
        return 2;
    xmlInitParser();
    Reachability::setStatusOverride(Reachability::Reachable);
    TATaskManager::sharedTaskManager().setApplicationSupportPath(QString::fromLocal8Bit(argv[1]));
    TestConfigurationStore& store = TestConfigurationStore::install(QString::fromLocal8Bit(argv[2]));
    const QString serviceUrl = QString::fromLocal8Bit(argv[3]);
    const QByteArray mode(argv[5]);
    const bool deleting = mode.startsWith("delete-");
    const bool calendar = mode == "calendar" || deleting;
    QVariantMap site{{"Sitename", RuzeDerConfigurationManager::siteNameForURL(QUrl(serviceUrl))},
                     {"ServiceURL", serviceUrl},
                     {"Ticket", QString::fromLocal8Bit(argv[4])},
                     {"AutoLogin", true},
                     {"SyncParticipants", true}};
    if (calendar) {
        site.insert("SyncCalendar", true);
    } else {
        site.insert("SyncAddressbook", true);
        site.insert("SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}});
    }
    store.updateSite(site);
    // The test's files hold the copies and bindings of this other site too.
    store.updateSite({{"Sitename", "other.example.test"}});
    const auto stopHere = [](const char* word) {
        std::printf("%s\n", word);
        std::fflush(stdout);
        for (;;)
            ::pause();
    };
    if (deleting) {
        const auto kind = mode == "delete-calendar" ? TASynchronizationManager::Kind::Calendar
                                                    : TASynchronizationManager::Kind::Addressbook;
        TASynchronizationManager::setRemovalHook([kind, stopHere](TASynchronizationManager::Kind reached) {
            if (reached == kind)
                stopHere("REMOVING");
        });
    } else {
        TASynchronizationManager::setRunWrittenHook([stopHere](TASynchronizationManager::Kind) { stopHere("WRITTEN"); });
    }
    TASynchronizationManager manager;
    std::printf("STARTED\n");
    std::fflush(stdout);
    if (deleting) {
        store.removeSite(site);
        manager.forgetSite(site);
    }
    return app.exec();
}
