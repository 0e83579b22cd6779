// A synchronization manager in a process of its own, for the tests that kill it between a run's files
// and its bindings: it adds the site (with the calendar or the contacts copy on), lets the manager arm
// its timer as the program does, and when the timed run has written its events or contacts it reports
// "WRITTEN" on standard output and waits there, before the bindings reach "timers.plist", for the
// test's SIGKILL. XDG_DATA_HOME names the data folder.
//
//   velmora_interrupted_run_child SUPPORT_FOLDER CONFIGURATION_FOLDER SERVICE_URL TICKET calendar|contacts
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
    const bool calendar = qstrcmp(argv[5], "calendar") == 0;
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
    TASynchronizationManager::setRunWrittenHook([](TASynchronizationManager::Kind) {
        std::printf("WRITTEN\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    TASynchronizationManager manager;
    std::printf("STARTED\n");
    std::fflush(stdout);
    return app.exec();
}
