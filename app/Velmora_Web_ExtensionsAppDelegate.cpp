/*
 * Collects start requests from this process and from later ones, holds them until launch has
 * finished, then sends URL commands by scheme to injected handlers and readable files to the JSON
 * site import. Launch sets up the XML parser, removes login items, starts the controller, runs the
 * alarm-and-login check, and starts sleep and reachability watching. Wake-ups and the network's
 * return both lead to runCheck, which runs the alarm-and-login check and the synchronization
 * check. Both checks default to the controller singleton's methods and can be replaced. The import
 * checks size, UTF-8 and JSON, derives a site name from the web address, refuses deleted tenants,
 * and merges into an existing or new site record before saving it.
 */
#include "Velmora_Web_ExtensionsAppDelegate.h"

#include "AlertPresenter.h"
#include "Log.h"
#include "LoginItems.h"
#include "NotificationCenter.h"
#include "Reachability.h"
#include "RodoRod2Controller.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "SingleInstance.h"
#include "SleepWatcher.h"
#include "UrlCommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include <libxml/parser.h>

Q_LOGGING_CATEGORY(lcDelegate, "velmora.app.delegate")

namespace {

const QString kExtensionScheme = QStringLiteral("velmora-extensions");
const QString kProtocolScheme = QStringLiteral("velmora");

bool isUrlCommand(const QString& argument)
{
    // The colon is part of each prefix, so "velmora-extensions:" never matches the "velmora:"
    // test, and the test is case-sensitive, as in getUrl.
    return argument.startsWith(kExtensionScheme + u':') || argument.startsWith(kProtocolScheme + u':');
}

// The local path of a readable file named by `argument` (a path or a file URL), else an empty string.
QString readableFile(const QString& argument)
{
    const QString path = argument.startsWith(QLatin1String("file:")) ? QUrl(argument).toLocalFile() : argument;
    // Relative paths are refused here, so a file given to a later start has to be made absolute by
    // absoluteArguments before it is forwarded.
    if (path.isEmpty() || QDir::isRelativePath(path))
        return {};
    const QFileInfo info(path);
    // isFile() excludes directories and other non-regular entries; the result is always absolute.
    return info.isFile() && info.isReadable() ? info.absoluteFilePath() : QString();
}

// A string value of the JSON object, or a null string when absent or of another type.
QString stringValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // An absent key or a non-string value gives a null QString, and callers test that with
    // isNull() to leave fields untouched.
    return value.isString() ? value.toString() : QString();
}

} // namespace

// The default checks fetch the controller singleton on every run rather than capturing it.
Velmora_Web_ExtensionsAppDelegate::Velmora_Web_ExtensionsAppDelegate(QObject* parent)
    : QObject(parent)
    , m_check([] { RodoRod2Controller::sharedController().checkAlarmsAndShowLoginIfNeeded(); })
    , m_synchronizationCheck([] { RodoRod2Controller::sharedController().checkSynchronizationTimers(); })
{
    // Under a plain QCoreApplication the cast yields null, and no state logging is connected.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                qCInfo(lcDelegate) << "** applicationDidBecomeActive:";
        });
    }
}

Velmora_Web_ExtensionsAppDelegate::~Velmora_Web_ExtensionsAppDelegate()
{
    // Drops the reachability observer added at launch, whose callback captures this.
    NotificationCenter::defaultCenter().removeObservers(this);
}

void Velmora_Web_ExtensionsAppDelegate::registerMyApp(SingleInstance* instance, const QStringList& initialArguments)
{
    // An empty initial list is not queued, so a first start without arguments does not pop up the
    // menu, but a forwarded empty request later does.
    if (!initialArguments.isEmpty())
        m_pendingRequests.append(initialArguments);
    // Requests from later processes arrive through handleArguments, which queues them itself until
    // launch is over.
    if (instance)
        connect(instance, &SingleInstance::messageReceived, this, &Velmora_Web_ExtensionsAppDelegate::handleArguments);
}

QString Velmora_Web_ExtensionsAppDelegate::installedProgramPath()
{
    return QDir::home().filePath(QStringLiteral(".local/bin/velmora-web-extensions"));
}

void Velmora_Web_ExtensionsAppDelegate::applicationDidFinishLaunching()
{
    // Initialises libxml2 once on the main thread, before any of its parsers is used.
    xmlInitParser();

    // Both the running executable's path and the installed path are removed, so a login item
    // registered under either one goes.
    LoginItems::deleteLoginItem(QCoreApplication::applicationFilePath());
    LoginItems::deleteLoginItem(installedProgramPath());

    RodoRod2Controller& controller = RodoRod2Controller::sharedController();
    controller.start();
    // The check may have been replaced or cleared by setAlarmAndLoginCheck; a null one is skipped.
    if (m_check)
        m_check();

    registerSleepCallBack();

    // The lambda captures this; the destructor removes the observer before this goes away.
    NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(Reachability::kReachabilityChangedNotification),
        [this](const Notification&) { reachabilityStatusChanged(); });

    // Set before draining the queue so handleArguments handles each request instead of queuing it
    // again; std::exchange leaves the member empty.
    m_launched = true;
    const QList<QStringList> pending = std::exchange(m_pendingRequests, {});
    for (const QStringList& request : pending)
        handleArguments(request);
}

void Velmora_Web_ExtensionsAppDelegate::setSleepWatcher(SleepWatcher* watcher)
{
    // Deleting the previous watcher also drops its wokeUp connection; the new one gets this as
    // parent, so Qt deletes it with the delegate.
    delete m_sleepWatcher;
    m_sleepWatcher = watcher;
    if (m_sleepWatcher)
        m_sleepWatcher->setParent(this);
}

void Velmora_Web_ExtensionsAppDelegate::registerSleepCallBack()
{
    if (!m_sleepWatcher)
        setSleepWatcher(new SleepWatcher);
    // UniqueConnection keeps a second registerSleepCallBack() from running the checks twice per
    // wake-up.
    connect(m_sleepWatcher, &SleepWatcher::wokeUp, this, &Velmora_Web_ExtensionsAppDelegate::runCheck,
            Qt::UniqueConnection);
    m_sleepWatcher->start();
}

void Velmora_Web_ExtensionsAppDelegate::runCheck()
{
    // Either check may be null and is then skipped on its own.
    if (m_check)
        m_check();
    if (m_synchronizationCheck)
        m_synchronizationCheck();
}

void Velmora_Web_ExtensionsAppDelegate::reachabilityStatusChanged()
{
    // Posted on the main thread by the monitor; the network coming back re-checks every site.
    if (RuzeDerCommunicationCenter::sharedCommunicationCenter().networkIsReachable())
        runCheck();
}

QStringList Velmora_Web_ExtensionsAppDelegate::absoluteArguments(const QStringList& arguments, const QString& workingFolder)
{
    QStringList absolute;
    for (const QString& argument : arguments) {
        // Empty arguments stay as they are, because absoluteFilePath("") would give the working
        // folder itself.
        if (isUrlCommand(argument) || argument.startsWith(QLatin1String("file:")) || argument.isEmpty()
            || !QDir::isRelativePath(argument))
            absolute << argument;
        else
            absolute << QDir::cleanPath(QDir(workingFolder).absoluteFilePath(argument));
    }
    return absolute;
}

void Velmora_Web_ExtensionsAppDelegate::handleArguments(const QStringList& arguments)
{
    // Requests before launch keep their arrival order in m_pendingRequests.
    if (!m_launched) {
        m_pendingRequests.append(arguments);
        return;
    }
    // Never log the arguments themselves: URL commands carry tickets.
    qCInfo(lcDelegate) << "Handling a start request with" << arguments.size() << "argument(s)";
    // An empty request pops up the status menu, if the controller has windows.
    if (arguments.isEmpty()) {
        if (ControllerWindows* windows = RodoRod2Controller::sharedController().windows())
            windows->popUpStatusMenu();
        return;
    }
    // Each argument is handled on its own; an ignored one does not stop those after it.
    for (const QString& argument : arguments) {
        if (isUrlCommand(argument)) {
            getUrl(argument);
        } else if (const QString file = readableFile(argument); !file.isEmpty()) {
            openFile(file);
        } else {
            qCWarning(lcDelegate) << "Ignored an argument that is neither a velmora URL nor a readable file";
        }
    }
}

void Velmora_Web_ExtensionsAppDelegate::setUrlHandlers(UrlHandler extensionHandler, UrlHandler protocolHandler)
{
    m_extensionHandler = std::move(extensionHandler);
    m_protocolHandler = std::move(protocolHandler);
}

void Velmora_Web_ExtensionsAppDelegate::getUrl(const QString& text)
{
    RodoRod2Controller::sharedController();
    // The raw text decides: QUrl would lower-case the scheme.
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return;
    const QString scheme = text.left(colon);
    const QString resourceSpecifier = text.mid(colon + 1);
    const UrlHandler* handler = nullptr;
    if (scheme == kExtensionScheme)
        handler = &m_extensionHandler;
    else if (scheme == kProtocolScheme)
        handler = &m_protocolHandler;
    // Unknown schemes are ignored without a log line.
    if (!handler)
        return;
    // A known scheme whose std::function is empty only logs a warning.
    if (!*handler) {
        qCWarning(lcDelegate).noquote() << "No handler for" << scheme << "commands in this build";
        return;
    }
    (*handler)(resourceSpecifier);
}

void Velmora_Web_ExtensionsAppDelegate::setAlarmAndLoginCheck(std::function<void()> check)
{
    m_check = std::move(check);
}

void Velmora_Web_ExtensionsAppDelegate::setSynchronizationCheck(std::function<void()> check)
{
    m_synchronizationCheck = std::move(check);
}

void Velmora_Web_ExtensionsAppDelegate::showConfigImportFailedAlert()
{
    AlertPresenter::instance().showAlert(qtTrId("CONFIG_IMPORT_FAILED"));
}

bool Velmora_Web_ExtensionsAppDelegate::openFile(const QString& pathOrUrl)
{
    const QString path = pathOrUrl.startsWith(QLatin1String("file:")) ? QUrl(pathOrUrl).toLocalFile() : pathOrUrl;
    QFile file(path);
    // An empty path, a non-file or an open failure all end in the same alert.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDelegate) << "The configuration file cannot be read";
        showConfigImportFailedAlert();
        return false;
    }
    // The size is checked before reading so an oversized file is never loaded.
    if (file.size() > kMaxConfigurationFileBytes) {
        qCWarning(lcDelegate) << "The configuration file is larger than" << kMaxConfigurationFileBytes << "bytes";
        showConfigImportFailedAlert();
        return false;
    }
    // Reading at most one byte past the limit lets the check below still reject a file that grew
    // after the size test, e.g. 1048577 bytes read against a 1048576-byte limit.
    const QByteArray bytes = file.read(kMaxConfigurationFileBytes + 1);
    // The decoded text is thrown away; decoding only sets hasError(). Stateless makes an
    // incomplete sequence at the end an error too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    std::ignore = QString(utf8.decode(bytes));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (bytes.size() > kMaxConfigurationFileBytes || utf8.hasError() || parseError.error != QJsonParseError::NoError
        || !document.isObject()) {
        qCWarning(lcDelegate) << "The configuration file is not a JSON object in UTF-8";
        showConfigImportFailedAlert();
        return false;
    }
    const QJsonObject json = document.object();

    // Only a web address with a host can name a site.
    const QUrl website(stringValue(json, QStringLiteral("WebsiteUrl")), QUrl::StrictMode);
    QString name;
    // The name stays empty unless webOrigin accepts the address, and siteNameForURL may give an
    // empty name as well; both end in the same alert.
    if (UrlCommand::webOrigin(website))
        name = RuzeDerConfigurationManager::siteNameForURL(website);
    if (name.isEmpty()) {
        qCWarning(lcDelegate) << "The configuration file has no usable \"WebsiteUrl\"";
        showConfigImportFailedAlert();
        return false;
    }
    // May replace the name by the tenant's current site address; whether it delays does not matter here.
    RuzeDerCommunicationCenter& center = RuzeDerCommunicationCenter::sharedCommunicationCenter();
    std::ignore = center.shouldDelayForOnlineStatus({}, name);
    // A tenant that is gone is not added (its status already took a stored site of that name away).
    if (center.tenantIsDeleted(name)) {
        qCWarning(lcDelegate).noquote() << "The tenant of" << name << "is deleted; the imported site is not added";
        AlertPresenter::instance().showAlert(qtTrId("CONFIG_IMPORT_TENANT_DELETED").arg(name));
        return false;
    }

    auto& store = RuzeDerConfigurationManager::sharedConfigurationManager();
    // An existing site keeps all its other fields; a new one starts with only Sitename and
    // ServiceURL.
    QVariantMap site = store.siteWithName(name);
    if (site.isEmpty()) {
        // One "/" between the name and the service path, also for a site at the server's root.
        const QString serviceAddress = (name.endsWith(u'/') ? name : name + u'/') + QStringLiteral("Services/RodoRod2.svc");
        if (!QUrl(serviceAddress, QUrl::StrictMode).isValid()) {
            qCWarning(lcDelegate).noquote() << "ERROR - could not make url of:" << Log::redactUrl(serviceAddress);
            showConfigImportFailedAlert();
            return false;
        }
        site = {{QStringLiteral("Sitename"), name}, {QStringLiteral("ServiceURL"), serviceAddress}};
    }

    // Keys absent from the file leave an existing site's stored values unchanged.
    const QString company = stringValue(json, QStringLiteral("CompanyName"));
    if (!company.isNull())
        site.insert(QStringLiteral("CompanyName"), company);
    const QString serialNumber = stringValue(json, QStringLiteral("SerialNumber"));
    if (!serialNumber.isNull())
        site.insert(QStringLiteral("SerialNumber"), serialNumber);
    const QString userName = stringValue(json, QStringLiteral("UserName"));
    // The user name is stored under "Username" only when validateEmailAddress accepts it.
    if (!userName.isNull() && RuzeDerConfigurationManager::validateEmailAddress(userName))
        site.insert(QStringLiteral("Username"), userName);
    // Any stored ticket is dropped, so an existing site loses its previous login on import.
    site.remove(QStringLiteral("Ticket"));
    site.insert(QStringLiteral("DontShowCancelButton"), true);
    if (!store.updateSite(site)) {
        qCWarning(lcDelegate) << "The imported site could not be saved";
        showConfigImportFailedAlert();
        return false;
    }
    // Posted only after the save succeeded.
    NotificationCenter::defaultCenter().post(QStringLiteral("SiteListChangedNotification"));

    // A missing company name fills %1 with an empty string.
    const QString message = qtTrId("CONFIG_SUCCESSFULLY_IMPORTED").arg(company, name);
    // The QPointer skips the check if the delegate is destroyed before the alert is answered; the
    // button index is not used.
    AlertPresenter::instance().ask(message, {QStringLiteral("Ok")}, [self = QPointer(this)](int) {
        if (self && self->m_check)
            self->m_check();
    });
    return true;
}
