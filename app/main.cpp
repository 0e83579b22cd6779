// Entry point of the Velmora Web Extensions menu-bar application.
#include "AppPaths.h"
#include "ConfigurationAuthSiteStore.h"
#include "Log.h"

#include <Orvane.h>

#include <QApplication>
#include <QLoggingCategory>

#include <libxml/parser.h>

Q_LOGGING_CATEGORY(lcMain, "velmora.app")

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora Web Extensions"));
    QApplication::setQuitOnLastWindowClosed(false);

    xmlInitParser();
    Log::initialize();
    // Make sure the identity library is loaded and its entry object exists before any site is used.
    Orvane::sharedInstance();
    // The authentication service reads and writes the sites through the configuration store.
    ConfigurationAuthSiteStore::install();

    qCInfo(lcMain).noquote() << "Velmora Web Extensions started; application support folder:"
                             << AppPaths::applicationSupportPath();
    qCInfo(lcMain) << "There is no status menu yet; nothing to do.";

    xmlCleanupThreads();
    return 0;
}
