#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class SingleInstance;
class SleepWatcher;

// Starts the tray program and hands the desktop's events to the singletons that do the work: URL
// commands and files given to a later start (through the single-instance socket), the computer waking
// up and the network coming back.
//
// Main thread only.
class Velmora_Web_ExtensionsAppDelegate : public QObject {
    Q_OBJECT
public:
    using UrlHandler = std::function<void(const QString& resourceSpecifier)>;

    explicit Velmora_Web_ExtensionsAppDelegate(QObject* parent = nullptr);
    ~Velmora_Web_ExtensionsAppDelegate() override;

    // Takes the start requests of later processes from `instance`, and `initialArguments` (this
    // process's own). They are handled in order once applicationDidFinishLaunching() has run.
    void registerMyApp(SingleInstance* instance, const QStringList& initialArguments);

    // The start-up steps, in order: the XML parser, stale login items, the status-menu controller, the
    // alarm-and-login check, wake-up and network watching; then the requests that arrived so far.
    void applicationDidFinishLaunching();

    // Wake-ups run the alarm-and-login check. Without a system bus the program runs on without them.
    void registerSleepCallBack();
    // The watcher registerSleepCallBack() uses (taken over); by default logind's on the system bus.
    void setSleepWatcher(SleepWatcher* watcher);
    // The network monitor changed: when the network is there, the alarm-and-login check runs.
    void reachabilityStatusChanged();

    // Routes a URL command by its scheme, compared exactly: "velmora-extensions" and "velmora" go to
    // their handlers with the text after the colon; anything else is ignored.
    void getUrl(const QString& text);
    void setUrlHandlers(UrlHandler extensionHandler, UrlHandler protocolHandler);

    // Imports a JSON site configuration (a path or a file URL). Returns whether a site was stored. The
    // outcome is shown in an alert; after the success alert is closed, the alarm-and-login check runs.
    bool openFile(const QString& pathOrUrl);

    // What runs the alarm-and-login check (at start, on wake-up, when the network returns, after an
    // import): the controller's, unless a test replaces it. Wake-up and the network's return also
    // re-check the synchronization timers; start-up and an import do not, as the synchronization
    // manager probes the sites on its own when it starts and every few minutes.
    void setAlarmAndLoginCheck(std::function<void()> check);
    void setSynchronizationCheck(std::function<void()> check);

    // Handles the arguments of one start request: URL commands and files in order; none opens the menu.
    void handleArguments(const QStringList& arguments);

    // The arguments of this start as the running instance needs them: a relative file path made
    // absolute against `workingFolder` (the running instance has a working folder of its own); URL
    // commands, file URLs and absolute paths as they are.
    static QStringList absoluteArguments(const QStringList& arguments, const QString& workingFolder);

    // Where scripts/run installs the program.
    static QString installedProgramPath();

    static constexpr qint64 kMaxConfigurationFileBytes = 1024 * 1024;

private:
    void showConfigImportFailedAlert();
    void runCheck();

    bool m_launched = false;
    QList<QStringList> m_pendingRequests;
    UrlHandler m_extensionHandler;
    UrlHandler m_protocolHandler;
    std::function<void()> m_check;
    std::function<void()> m_synchronizationCheck;
    SleepWatcher* m_sleepWatcher = nullptr;
};
