// Entry point of the Velmora Web Extensions tray program.
#include "AlarmPanelController.h"
#include "AlertPresenter.h"
#include "AppPaths.h"
#include "ConfigurationAuthSiteStore.h"
#include "LoginPromptPresenter.h"
#include "Log.h"
#include "MessageBoxAlertPresenter.h"
#include "NewVersionAvailableToasterPanelController.h"
#include "QuitSignals.h"
#include "Resources.h"
#include "RuzeDerCommunicationCenter.h"
#include "RodoRod2Controller.h"
#include "SingleInstance.h"
#include "ShellWindows.h"
#include "ToasterPresenter.h"
#include "UploadAddressesToaster.h"
#include "Velmora_Web_ExtensionsAppDelegate.h"
#include "WindowSystem.h"

#include <Orvane.h>

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>

#include <cstdio>
#include <tuple>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcMain, "velmora.app")

int main(int argc, char** argv)
{
    WindowSystem::chooseQtPlatform();
    QApplication app(argc, argv);
    WindowSystem::restoreSessionPlatform();
    QApplication::setApplicationName(QStringLiteral("Velmora Web Extensions"));
    QApplication::setDesktopFileName(QStringLiteral("velmora-web-extensions"));
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a later start hands its arguments over and ends.
    // A file named relative to where this start was made means nothing to a running instance.
    const QStringList arguments
        = Velmora_Web_ExtensionsAppDelegate::absoluteArguments(app.arguments().mid(1), QDir::currentPath());
    SingleInstance instance;
    switch (instance.start(arguments)) {
    case SingleInstance::Role::Forwarded:
        return 0;
    case SingleInstance::Role::Failed:
        qCWarning(lcMain) << "Running without the single-instance socket; later starts cannot reach this one";
        break;
    case SingleInstance::Role::Primary:
        break;
    }

    Log::initialize();
    Resources::installTranslations(app);
    QApplication::setWindowIcon(Resources::applicationIcon());
    AlertPresenter::setInstance(std::make_shared<MessageBoxAlertPresenter>());
    // The task engine's toasters and questions.
    auto toasters = std::make_shared<ToasterPresenter>();
    toasters->setAlarmToasterFactory(&AlarmPanelController::forTask);
    toasters->setAddressUploadToasterFactory(&uploadAddressesToasterForTask);
    TaskPresenter::setInstance(toasters);
    // The identity library is loaded with the program; its entry object exists before any site is used.
    Orvane::sharedInstance();
    // The authentication service reads and writes the sites through the configuration store.
    ConfigurationAuthSiteStore::install();
    // Making the center installs it as the session context of every web-service call.
    RuzeDerCommunicationCenter& center = RuzeDerCommunicationCenter::sharedCommunicationCenter();

    RodoRod2Controller& controller = RodoRod2Controller::sharedController();
    controller.setWindows(std::make_shared<ShellWindows>(controller));
    // The controller lives for the whole run; the center reaches the login windows through it.
    LoginPromptPresenter::setInstance(std::shared_ptr<LoginPromptPresenter>(&controller, [](LoginPromptPresenter*) {}));

    // The new-version toaster quits the program as the tray's Quit does.
    NewVersionAvailableToasterPanelController::setQuitHook([&controller] { controller.quitAction(); });

    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [&controller](int) { controller.quitAction(); });
    quitSignals.install();

    Velmora_Web_ExtensionsAppDelegate delegate;
    // Commands of the web client and deep links of the CRM, from this start and every later one.
    delegate.setUrlHandlers([&center](const QString& command) { std::ignore = center.handleVLExtensionURL(command); },
                            [&center](const QString& link) { std::ignore = center.handleVLProtocolURL(link); });
    delegate.registerMyApp(&instance, arguments);

    qCInfo(lcMain).noquote() << "Velmora Web Extensions started; application support folder:"
                             << AppPaths::applicationSupportPath();
    delegate.applicationDidFinishLaunching();

    const int status = app.exec();
    // Queues may be inside a network call; do not wait for them on the way out.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}
