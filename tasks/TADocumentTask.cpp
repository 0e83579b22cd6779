#include "TADocumentTask.h"

#include "AlertPresenter.h"
#include "DocumentServerCalls.h"
#include "ExecutableTypes.h"
#include "FileUtility.h"
#include "FolderWatch.h"
#include "GlobalQueue.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "PropertyList.h"
#include "RecordValues.h"
#include "RuzeDerConfigurationManager.h"
#include "SerialQueue.h"
#include "TATaskManager.h"
#include "TaskFolders.h"
#include "TaskNotifications.h"
#include "TaskPresenter.h"
#include "TasksLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUploadSuffix = QStringLiteral(".uploadfile");
constexpr QFileDevice::Permissions kFolderOpen = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFolderLocked = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFileOpen = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kFileLocked = QFileDevice::ReadOwner;
// How often the copy is copied again when it changes while it is being copied for an upload.
constexpr int kCopyAttempts = 5;

std::atomic<int> observerInterval { 2000 };

QString stateText(TaTaskStatus state)
{
    return QString::number(rawValue(state));
}

bool setMode(const QString& path, QFileDevice::Permissions permissions, QString* error)
{
    QFile file(path);
    if (file.setPermissions(permissions))
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace

std::optional<qint64> TADocumentTask::modificationTime(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_mtim.tv_sec) * 1000000000LL + qint64(info.st_mtim.tv_nsec);
}

// ---- Construction and record ----

TADocumentTask::TADocumentTask()
    : m_mainContext(new QObject)
{
    setType(kType);
    if (QCoreApplication* app = QCoreApplication::instance())
        m_mainContext->moveToThread(app->thread());
}

TADocumentTask::TADocumentTask(const QVariantMap& propertyList)
    : TATask(propertyList)
    , m_mainContext(new QObject)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        m_mainContext->moveToThread(app->thread());
    m_recordValid = state() != TaTaskStatus::incomplete && TaskFolders::isTaskFolderName(taskID());
    const QVariant name = propertyList.value(QStringLiteral("Filename"));
    if (name.typeId() == QMetaType::QString) {
        const std::optional<QString> safe = safeFileName(name.toString());
        if (safe && *safe == name.toString())
            m_filename = *safe;
        else
            m_recordValid = false;
    }
    const QVariant mtime = propertyList.value(QStringLiteral("LastUploadedMTime"));
    if (mtime.typeId() == QMetaType::LongLong || mtime.typeId() == QMetaType::Int)
        m_lastUploadedNs = mtime.toLongLong();
    else if (const auto date = RecordValues::date(propertyList.value(QStringLiteral("LastUploadedDate"))))
        m_lastUploadedNs = date->toMSecsSinceEpoch() * 1000000LL;
    const QVariant locked = propertyList.value(QStringLiteral("Locked"));
    m_locked = locked.typeId() == QMetaType::Bool && locked.toBool();
    // What the earlier run saw of the editor.
    m_evidence.restore(EditorEvidence::recordedFrom(propertyList));
    // A question that was up when the program stopped is asked again once the task is watched.
    m_session.restoreFrom(propertyList);
    m_session.writeTo(&m_sessionRecord);
    m_sessionState = m_session.state();
    m_sessionResumed = m_session.resumed();
    // The last upload time is written once the downloaded copy is in place.
    m_copyMade = m_recordValid && !m_filename.isEmpty() && m_lastUploadedNs.has_value();
    setState(restingState());
    setType(kType);
}

TADocumentTask::~TADocumentTask()
{
    m_folderWatch.reset();
    if (QThread::currentThread() == m_mainContext->thread())
        delete m_mainContext;
    else
        m_mainContext->deleteLater();
}

std::shared_ptr<TADocumentTask> TADocumentTask::self()
{
    return std::static_pointer_cast<TADocumentTask>(shared_from_this());
}

void TADocumentTask::post(const char* notification)
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(notification), toVariant());
}

bool TADocumentTask::cancelled() const
{
    return m_sessionCancelled.load();
}

QString TADocumentTask::filename() const
{
    QMutexLocker lock(&m_fieldsMutex);
    return m_filename;
}

void TADocumentTask::setFilename(const QString& name)
{
    QMutexLocker lock(&m_fieldsMutex);
    m_filename = name;
}

std::optional<qint64> TADocumentTask::lastUploadedMTime() const
{
    QMutexLocker lock(&m_fieldsMutex);
    return m_lastUploadedNs;
}

QDateTime TADocumentTask::lastUploadedDate() const
{
    const std::optional<qint64> ns = lastUploadedMTime();
    if (!ns)
        return QDateTime();
    // Property-list dates hold whole seconds.
    return QDateTime::fromSecsSinceEpoch(*ns / 1000000000LL, Qt::UTC);
}

void TADocumentTask::setLastUploadedMTime(std::optional<qint64> nanoseconds)
{
    QMutexLocker lock(&m_fieldsMutex);
    m_lastUploadedNs = nanoseconds;
}

QString TADocumentTask::filePath() const
{
    const QString name = filename();
    return name.isEmpty() ? QString() : taskPath() + u'/' + name;
}

QVariantMap TADocumentTask::taskDict() const
{
    QVariantMap record;
    record.insert(QStringLiteral("Attributes"), attributes());
    record.insert(QStringLiteral("TaskId"), taskID());
    const QString name = filename();
    if (!name.isEmpty())
        record.insert(QStringLiteral("Filename"), name);
    record.insert(QStringLiteral("State"), rawValue(state()));
    record.insert(QStringLiteral("Type"), type());
    record.insert(QStringLiteral("CreatedDate"), createdDate());
    if (const std::optional<qint64> ns = lastUploadedMTime()) {
        record.insert(QStringLiteral("LastUploadedDate"), lastUploadedDate());
        record.insert(QStringLiteral("LastUploadedMTime"), *ns);
    }
    {
        QMutexLocker lock(&m_fieldsMutex);
        record.insert(QStringLiteral("Locked"), m_locked);
    }
    {
        QMutexLocker lock(&m_launchMutex);
        EditorEvidence::writeRecorded(m_evidence.recorded(), &record);
    }
    {
        QMutexLocker lock(&m_fieldsMutex);
        record.insert(m_sessionRecord);
    }
    const QUrl url = taskURL();
    if (!url.isEmpty())
        record.insert(QStringLiteral("TaskURL"), url.toString(QUrl::FullyEncoded));
    return record;
}

void TADocumentTask::serializeTask()
{
    // Other threads (the tasks window's organisation names) write through here: never for a task
    // that is ending or cancelled, never making a folder that is gone.
    QMutexLocker lock(&m_stateMutex);
    if (cancelled() || sessionState() == EditingSession::State::Ended || isEnding() || !QFileInfo(taskPath()).isDir())
        return;
    writeRecord();
}

bool TADocumentTask::writeRecord()
{
    bool locked;
    {
        QMutexLocker lock(&m_fieldsMutex);
        locked = m_locked;
    }
    const QString folder = taskPath();
    const bool lift = locked && QFileInfo(folder).isDir();
    if (lift)
        QFile::setPermissions(folder, kFolderOpen);
    const bool written = writeTaskRecord(taskDict(), QStringLiteral("Could not create this application support directory. Reason: "),
                                         QStringLiteral("No serialized property list. Reason: "));
    if (lift)
        QFile::setPermissions(folder, kFolderLocked);
    return written;
}

QString TADocumentTask::description() const
{
    QString label;
    switch (state()) {
    case TaTaskStatus::downloading:
        //: Downloading document - label for TADocumentTask description
        label = qtTrId("DOCUMENTTASK_DOWNLOADING");
        break;
    case TaTaskStatus::editing:
        //: Editing document - label for TADocumentTask description
        label = qtTrId("DOCUMENTTASK_EDITING");
        break;
    case TaTaskStatus::uploading:
    case TaTaskStatus::markedForInvestigation:
        //: Uploading document - label for TADocumentTask description
        label = qtTrId("DOCUMENTTASK_UPLOADING");
        break;
    case TaTaskStatus::resumed:
        // Reloaded at a start: watched again while its editor has it, else waiting for the user.
        //: Document with edits not yet sent, waiting for the user - label for TADocumentTask description
        label = m_applicationObserver ? qtTrId("DOCUMENTTASK_EDITING") : qtTrId("DOCUMENTTASK_NOT_UPLOADED");
        break;
    default:
        return QString();
    }
    return QStringLiteral("%1 - %2").arg(label, displayName(*this));
}

QString TADocumentTask::displayName(const TATask& task)
{
    const QString name = task.filename();
    if (!name.isEmpty())
        return name;
    const QVariant documentId = task.objectForKey(QStringLiteral("DocumentId"));
    return documentId.isValid() ? QStringLiteral("Document ") + documentId.toString() : QString();
}

// ---- Checks of outside input ----

std::optional<QString> TADocumentTask::safeFileName(const QString& serverName)
{
    QString name = serverName;
    name.replace(u'[', u'(').replace(u']', u')');
    if (name.isEmpty())
        return QStringLiteral("document");
    if (name == QStringLiteral(".") || name == QStringLiteral(".."))
        return std::nullopt;
    for (const QChar c : name) {
        if (c == u'/' || c == QChar(0) || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    if (name.startsWith(u'.'))
        name[0] = u'_';
    if (name == QStringLiteral("task.plist"))
        name = QStringLiteral("_task.plist");
    if (name.toUtf8().size() > kMaxFileNameBytes) {
        const qsizetype dot = name.lastIndexOf(u'.');
        QString extension = dot > 0 ? name.mid(dot) : QString();
        if (extension.toUtf8().size() > kMaxFileNameBytes / 2)
            extension.clear();
        QString base = extension.isEmpty() ? name : name.left(dot);
        while (!base.isEmpty() && (base + extension).toUtf8().size() > kMaxFileNameBytes) {
            base.chop(1);
            if (!base.isEmpty() && base.back().isHighSurrogate())
                base.chop(1);
        }
        name = base + extension;
    }
    return name;
}

std::optional<qint32> TADocumentTask::documentIdFromText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    qsizetype start = 0;
    if (trimmed.front() == u'+' || trimmed.front() == u'-')
        start = 1;
    if (start == trimmed.size())
        return std::nullopt;
    for (qsizetype i = start; i < trimmed.size(); ++i) {
        if (trimmed.at(i) < u'0' || trimmed.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

bool TADocumentTask::isExecutableType(const QString& path)
{
    return ExecutableTypes::isExecutable(path);
}

void TADocumentTask::setObserverIntervalMs(int milliseconds)
{
    observerInterval = milliseconds > 0 ? milliseconds : 2000;
}

int TADocumentTask::observerIntervalMs()
{
    return observerInterval.load();
}

// ---- Start: download and open ----

void TADocumentTask::start()
{
    // Cancelled or ending while the start waited on the task queue: nothing is shown, opened, asked
    // or written.
    if (endUnderWay())
        return;
    const TaTaskStatus entry = state();
    if (entry == TaTaskStatus::resumed) {
        qCInfo(lcTasks) << "TADocumentTask is resumed";
        watchAgain();
    } else if (entry != TaTaskStatus::created) {
        qCInfo(lcTasks).noquote() << "Bailing out on start task state: " + stateText(entry);
        const QString path = filePath();
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            // Opened again by the user: a new sign of editing. A question up goes before the new
            // launch, which joins the session; no answer to it ends anything under that launch.
            QMutexLocker lock(&m_checkMutex);
            feed(EditingSession::Input::OpenedAgain, QStringLiteral("the user opens the document again"));
            openDocument();
        } else
            TATaskManager::sharedTaskManager().cleanUpTask(shared_from_this());
    } else {
        download();
    }
    m_isTaskInitialized = true;
}

void TADocumentTask::download()
{
    if (cancelled())
        return;
    setState(TaTaskStatus::downloading);
    post(TaskNotifications::kTaskStarted);

    const auto endEarly = [this] {
        setStateUnlessCancelled(TaTaskStatus::editing);
        post(TaskNotifications::kTaskEnded);
    };
    const DocumentServerCalls server(*this);
    const std::optional<DocumentServerCalls::Document> document = server.document();
    if (!document) {
        qCInfo(lcTasks) << "No ticket or docID - sending task end";
        endEarly();
        return;
    }

    const QString serverName = DocumentServerCalls::fileName(*document);
    std::optional<QString> name;
    if (!serverName.isNull()) {
        name = safeFileName(serverName);
        if (!name)
            qCWarning(lcTasks).noquote() << "Refusing the document's file name: " + serverName;
    }
    if (name)
        setFilename(*name);
    post(TaskNotifications::kTaskChangedState);
    if (cancelled())
        return;
    if (!name || !document->binding) {
        qCInfo(lcTasks) << "Doc data zero - sending task end";
        endEarly();
        return;
    }

    // The folder first: the download goes into a temporary file beside the copy.
    {
        QMutexLocker lock(&m_stateMutex);
        if (cancelled())
            return;
        writeRecord();
    }
    const QString path = filePath();
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    Error error;
    const bool downloaded = file.open(QIODevice::WriteOnly) && server.download(*document, *name, file, &error);
    if (!downloaded || file.size() == 0) {
        file.cancelWriting();
        if (cancelled())
            return;
        if (!downloaded && !error.message.isEmpty())
            qCWarning(lcTasks).noquote() << "Download failed: " + error.message;
        // A new task's folder never holds an earlier copy: both cases end the task.
        if (QFileInfo(path).isFile())
            qCInfo(lcTasks) << "Doc data zero but document existed - proceeding with existing doc";
        else
            qCInfo(lcTasks) << "Doc data zero - sending task end";
        endEarly();
        return;
    }
    {
        QMutexLocker lock(&m_stateMutex);
        if (cancelled()) {
            file.cancelWriting();
            return;
        }
        if (!file.commit()) {
            qCWarning(lcTasks).noquote() << "Writing the document failed: " + file.errorString();
            setState(TaTaskStatus::editing);
            post(TaskNotifications::kTaskEnded);
            return;
        }
        // Saves are judged against the copy as written, not against the time it was opened.
        setLastUploadedMTime(modificationTime(path));
        m_copyMade = true;
        writeRecord();
    }
    if (cancelled())
        return;

    if (isExecutableType(path)) {
        qCWarning(lcTasks).noquote() << "Not opening a document of an executable type: " + path;
        // No editor ever had it: it goes back as it came.
        note(EditingSession::Input::NeverOpened);
        DocumentServerCalls::center().showAlert(qtTrId("DOCUMENT_NOT_OPENED"));
        setStateUnlessCancelled(TaTaskStatus::editing);
        post(TaskNotifications::kTaskEnded);
        return;
    }

    const bool shouldLock = server.shouldBeReadOnly(*document);
    if (cancelled())
        return;
    if (shouldLock)
        lockDocumentfile();
    {
        QMutexLocker lock(&m_stateMutex);
        if (cancelled())
            return;
    }
    bool opened = false;
    {
        // Done editing while the copy downloaded: nothing opens it, and it goes back as decided.
        QMutexLocker lock(&m_checkMutex);
        if (m_session.state() == EditingSession::State::Opening) {
            openDocument();
            feed(EditingSession::Input::Opened, QStringLiteral("opened"));
            opened = true;
        } else {
            qCInfo(lcTasks).noquote() << "Not opening " + path + ": the user ended its editing before it was open";
        }
    }
    if (opened)
        startMonitoring();
    {
        QMutexLocker lock(&m_stateMutex);
        if (cancelled())
            return;
        setState(TaTaskStatus::editing);
        writeRecord();
    }
    post(TaskNotifications::kTaskChangedState);
}

void TADocumentTask::setStateUnlessCancelled(TaTaskStatus next)
{
    QMutexLocker lock(&m_stateMutex);
    if (!cancelled())
        setState(next);
}

bool TADocumentTask::openDocument()
{
    const QString path = filePath();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    if (isExecutableType(path)) {
        qCWarning(lcTasks).noquote() << "Not opening a document of an executable type: " + path;
        DocumentServerCalls::center().showAlert(qtTrId("DOCUMENT_NOT_OPENED"));
        return false;
    }
    {
        // An end of an editor seen before tells nothing of the one this open starts.
        QMutexLocker lock(&m_launchMutex);
        m_evidence.noteOpen();
    }
    {
        // A look at the editor begun before this launch saw nothing of it.
        QMutexLocker lock(&m_stateMutex);
        ++m_watchGeneration;
    }
    // The application the desktop opens it with now: its processes are the editor's for this copy.
    // Whether one of them runs already: the launch may hand the copy to it, however long it takes.
    const QString program = FileUtility::applicationProgram(path);
    const bool applicationRanBefore =
        program.isEmpty() || !FileUtility::processesOfProgram(program, Workspace::runningApplications()).isEmpty();
    if (const std::optional<QList<FileUtility::Launched>> launched = FileUtility::shared().openFile(path)) {
        {
            // Launches that have ended tell nothing about this one.
            QList<bool> stillLive;
            for (const QList<FileUtility::Launched>& alive : liveLaunchProcesses(launchedEditors(), Workspace::runningApplications()))
                stillLive.append(!alive.isEmpty());
            QMutexLocker lock(&m_launchMutex);
            m_evidence.addLaunch(*launched, stillLive, program, applicationRanBefore);
            ++m_watchGeneration;
        }
        // Kept in the record, so that a restart still knows the editor while it runs.
        if (state() != TaTaskStatus::downloading)
            serializeTask();
    }
    return true;
}

void TADocumentTask::inBackground(std::function<void(TADocumentTask&)> work)
{
    const std::weak_ptr<TADocumentTask> weak = self();
    GlobalQueue::async([weak, work = std::move(work)] {
        if (const auto task = weak.lock())
            work(*task);
    });
}

QList<EditorLaunch> TADocumentTask::launchedEditors() const
{
    QMutexLocker lock(&m_launchMutex);
    return m_evidence.launches();
}

// ---- Watching ----

void TADocumentTask::startMonitoring()
{
    startApplicationObserver();
    startMonitoringDocumentTaskDirectory();
}

void TADocumentTask::startApplicationObserver()
{
    const QString path = filePath();
    const std::optional<Workspace::RunningApplication> app = FileUtility::shared().getAppForPath(path);
    if (!app)
        qCInfo(lcTasks).noquote() << "No running application found to handle file: " + path;
    else
        qCInfo(lcTasks).noquote() << "Start monitoring app: " + (app->name.isEmpty() ? QStringLiteral("Unknown") : app->name);
    // The probe looks at the application's processes and those started to open the copy; they may
    // start later than now.
    m_applicationObserver = true;
    ensureObserverTimer();
}

void TADocumentTask::armLockedCopyCheck()
{
    m_lockedCheck = true;
    ensureObserverTimer();
}

void TADocumentTask::ensureObserverTimer()
{
    // Queued work holds the task weakly: a task gone by then leaves the timer alone.
    const std::weak_ptr<TADocumentTask> weak = self();
    QMetaObject::invokeMethod(m_mainContext, [weak] {
        const auto task = weak.lock();
        if (!task || task->m_timer)
            return;
        task->m_timer = new QTimer(task->m_mainContext);
        task->m_timer->setInterval(observerIntervalMs());
        QObject::connect(task->m_timer, &QTimer::timeout, task->m_mainContext, [weak] {
            if (const auto alive = weak.lock())
                alive->probeSoon();
        });
        task->m_timer->start();
    }, Qt::QueuedConnection);
}

void TADocumentTask::probeSoon()
{
    if (m_probeInFlight.exchange(true))
        return;
    const std::weak_ptr<TADocumentTask> weak = self();
    GlobalQueue::async([weak] {
        const auto task = weak.lock();
        if (!task)
            return;
        // Taken before the watching is looked at: a stop after this makes the look out of date.
        const quint64 since = task->m_watchGeneration.load();
        if (task->m_lockedCheck)
            task->checkDocumentWindowOfTask(since);
        else if (task->m_applicationObserver)
            task->applicactionObserverFunc(since);
        task->m_probeInFlight = false;
    });
}

void TADocumentTask::startMonitoringDocumentTaskDirectory()
{
    const QString folder = taskPath();
    const std::weak_ptr<TADocumentTask> weak = self();
    QString error;
    std::unique_ptr<FolderWatch> watch = FolderWatch::start(folder, [weak] {
        // The watcher thread only hands over; the check runs in the background.
        if (weak.expired())
            return;
        GlobalQueue::async([weak] {
            if (const auto task = weak.lock())
                task->onDirectoryChanged();
        });
    }, &error);
    if (!watch) {
        qCWarning(lcTasks).noquote() << "Failed to open handle for path " + folder + " (" + error + ")";
        return;
    }
    qCInfo(lcTasks).noquote() << "Monitoring for " + filePath() + " enabled.";
    QMutexLocker lock(&m_watchMutex);
    m_folderWatch = std::move(watch);
}

void TADocumentTask::stopMonitoring()
{
    std::unique_ptr<FolderWatch> watch;
    {
        QMutexLocker lock(&m_watchMutex);
        watch = std::move(m_folderWatch);
    }
    if (watch) {
        watch.reset();
        qCInfo(lcTasks).noquote() << "Monitoring for " + filePath() + " cancelled.";
    }
    m_applicationObserver = false;
    m_lockedCheck = false;
    ++m_watchGeneration;
    const std::weak_ptr<TADocumentTask> weak = self();
    QMetaObject::invokeMethod(m_mainContext, [weak] {
        if (const auto task = weak.lock()) {
            delete task->m_timer;
            task->m_timer = nullptr;
        }
    }, Qt::QueuedConnection);
}

namespace {

qint64 steadyMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace

EditorProbe TADocumentTask::probeNow(bool windows) const
{
    EditorKnown known;
    {
        QMutexLocker lock(&m_launchMutex);
        known.launches = m_evidence.launches();
        known.titledWindows = m_evidence.titledWindows();
        known.holders = m_evidence.holders();
        known.handedTo = m_evidence.handedTo();
        known.applicationProgram = m_evidence.applicationProgram();
    }
    known.lookAtWindows = windows;
    return probeEditor(filePath(), known);
}

EditorEvidence::Observation TADocumentTask::observation(const EditorProbe& probe) const
{
    EditorEvidence::Observation seen;
    seen.nowMs = steadyMs();
    seen.nowTicks = Workspace::ticksSinceBoot();
    seen.ticksPerSecond = Workspace::ticksPerSecond();
    seen.held = probe.held;
    seen.holders = probe.holders;
    seen.holds = probe.holds;
    seen.holdersAlive = probe.holdersAlive;
    seen.applicationRuns = probe.applicationRuns;
    seen.applicationProcesses = probe.applicationProcesses;
    seen.handedToAlive = probe.handedToAlive;
    seen.launches = probe.launches;
    seen.launchProcesses = probe.launchProcesses;
    seen.launchApplicationProcesses = probe.launchApplicationProcesses;
    seen.ownWindows = probe.ownWindows;
    seen.titledWindows = probe.titledWindows;
    seen.titledWindowsAlive = probe.titledWindowsAlive;
    return seen;
}

bool TADocumentTask::windowForDocumentTaskIsOpen() const
{
    const QString path = filePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    return assessNow().answer == EditorEvidence::Answer::Open;
}

EditorEvidence::Verdict TADocumentTask::assessNow() const
{
    return assess(probeNow());
}

EditorEvidence::Verdict TADocumentTask::assess(const EditorProbe& probe) const
{
    // A look lsof did not answer tells nothing either way.
    if (probe.lookFailed)
        return { EditorEvidence::Answer::Unknown, false, QStringLiteral("lsof gave no answer") };
    const EditorEvidence::Observation seen = observation(probe);
    QMutexLocker lock(&m_launchMutex);
    return m_evidence.assess(seen);
}

EditorEvidence::Verdict TADocumentTask::judgeEditor()
{
    return judge(probeNow());
}

EditorEvidence::Verdict TADocumentTask::judge(const EditorProbe& probe)
{
    const QString path = filePath();
    const EditorEvidence::Observation seen = observation(probe);
    EditorEvidence::Verdict verdict;
    bool recordChanged = false;
    bool seenHeld = false;
    bool newSign = false;
    {
        QMutexLocker lock(&m_launchMutex);
        verdict = m_evidence.judge(seen, &recordChanged);
        seenHeld = m_evidence.seenHeld();
        newSign = m_evidence.takeNewSign();
    }
    m_lastSeenOpen = verdict.answer == EditorEvidence::Answer::Open;
    ++m_probesDone;
    if (newSign) {
        QMutexLocker lock(&m_checkMutex);
        feed(EditingSession::Input::NewSign, QStringLiteral("a new sign of editing"));
    }
    if (seenHeld && !m_seenHeld.exchange(true)) {
        VLOG(lcTasks).noquote() << "The editor holds " + path + ".";
    }
    // Kept in the record only when what it keeps changed: the editor still counts when its keeper
    // has ended (killed) or after a restart.
    if (recordChanged)
        serializeTask();
    if (verdict.answer == EditorEvidence::Answer::Open && !m_hasSeenWindowOpen.exchange(true)) {
        VLOG(lcTasks).noquote() << "Window has been observed for task " + path + " (" + verdict.reason + ").";
    }
    if (verdict.answer == EditorEvidence::Answer::Done) {
        VLOG(lcTasks).noquote() << "The editor is done with " + path + ": " + verdict.reason
                + (verdict.certain ? QStringLiteral(" (certain)") : QStringLiteral(" (cannot tell)")) + ".";
    }
    return verdict;
}

bool TADocumentTask::seesTheEditorHolding() const
{
    return m_seenHeld.load();
}

bool TADocumentTask::editorKeepsTheCopy() const
{
    QMutexLocker lock(&m_launchMutex);
    return !m_evidence.keepers().isEmpty();
}

bool TADocumentTask::editorProcessKnown() const
{
    QMutexLocker lock(&m_launchMutex);
    return m_evidence.editorKnown();
}

int TADocumentTask::probesDone() const
{
    return m_probesDone.load();
}

bool TADocumentTask::handlePossibleFileChange(bool overrideUploadSetting)
{
    const bool changed = isFileChanged(overrideUploadSetting);
    if (!changed)
        return false;
    if (!overrideUploadSetting) {
        // After a failed upload only a new save tries again; the task's own writes do not.
        const std::optional<qint64> modified = modificationTime(filePath());
        QMutexLocker lock(&m_fieldsMutex);
        if (m_failedUploadNs && m_failedUploadNs == modified)
            return true;
    }
    if (!overrideUploadSetting && getUploadOnCloseOnly()) {
        qCInfo(lcTasks) << "Dont upload filechange for task";
        return true;
    }
    {
        // Decided with the upload's start under one lock: a change seen before the queued upload
        // started is sent by it; one seen after waits for the look that follows every upload.
        QMutexLocker lock(&m_stateMutex);
        if (m_changeUploadQueued || (!overrideUploadSetting && state() == TaTaskStatus::uploading))
            return true;
        m_changeUploadQueued = true;
    }
    if (!TATaskManager::sharedTaskManager().uploadDocumentTask(shared_from_this())) {
        QMutexLocker lock(&m_stateMutex);
        m_changeUploadQueued = false;
    }
    return true;
}

bool TADocumentTask::hasUnsentEdits() const
{
    const std::optional<qint64> uploaded = lastUploadedMTime();
    if (!uploaded)
        return false;
    const std::optional<qint64> modified = modificationTime(filePath());
    if (modified)
        qCInfo(lcTasks).noquote() << QStringLiteral("File attributes: modified %1 ns").arg(*modified);
    return modified && *modified > *uploaded;
}

bool TADocumentTask::isFileChanged(bool overrideUploadSetting) const
{
    if (!overrideUploadSetting) {
        const TaTaskStatus current = state();
        if (current == TaTaskStatus::downloading || current == TaTaskStatus::uploading
            || current == TaTaskStatus::markedForInvestigation)
            return false;
    }
    {
        // A locked copy is never sent.
        QMutexLocker lock(&m_fieldsMutex);
        if (m_locked)
            return false;
    }
    return hasUnsentEdits();
}

bool TADocumentTask::getUploadOnCloseOnly() const
{
    const QVariant value = DocumentServerCalls::siteRecord(RuzeDerConfigurationManager::siteNameForURL(taskURL()))
                               .value(QStringLiteral("UploadOnlyOnClose"));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// ---- Upload ----

void TADocumentTask::uploadThenEnd()
{
    {
        // Shown as "marked for investigation" while it waits: the task's end waits for it.
        QMutexLocker check(&m_checkMutex);
        QMutexLocker lock(&m_stateMutex);
        m_session.queueClosingUpload();
        sessionChanged();
        if (state() != TaTaskStatus::uploading)
            setState(TaTaskStatus::markedForInvestigation);
    }
    const std::shared_ptr<TADocumentTask> task = self();
    TATaskManager::sharedTaskManager().taskQueue().async([task] { task->uploadDocument(); });
    post(TaskNotifications::kTaskEnded);
}

void TADocumentTask::uploadDocument()
{
    TATaskManager& manager = TATaskManager::sharedTaskManager();
    bool closingUpload = false;
    {
        QMutexLocker check(&m_checkMutex);
        QMutexLocker lock(&m_stateMutex);
        m_changeUploadQueued = false;
        if (state() == TaTaskStatus::uploading) {
            qCInfo(lcTasks).noquote() << "Wrong state for uploading file state: " + stateText(state());
            return;
        }
        if (cancelled())
            return;
        closingUpload = m_session.takeClosingUpload();
        m_closingUploadWaits = false;
        setState(TaTaskStatus::uploading);
    }
    const QString source = filePath();
    const QString uploadCopy = source + kUploadSuffix;
    if (!source.isEmpty() && QFileInfo::exists(uploadCopy))
        QFile::remove(uploadCopy);
    // The task ends without an upload: its progress toaster goes with it.
    const auto endUnsent = [this, &manager] {
        end();
        manager.endTask(shared_from_this());
        const QString id = taskID();
        MainQueue::post([id] { TaskPresenter::instance()->hideToaster(id); });
    };
    if (source.isEmpty() || !(QFileInfo(source).isFile() || QFileInfo(source).isSymLink())) {
        qCInfo(lcTasks).noquote() << "File for upload did not exist file: " + source;
        endUnsent();
        return;
    }
    post(TaskNotifications::kTaskChangedState);

    // The copy's time is read before it is copied; a save while copying copies again.
    std::optional<qint64> copiedTime;
    bool locked;
    {
        QMutexLocker lock(&m_fieldsMutex);
        locked = m_locked;
    }
    bool refused = false;
    for (int attempt = 0; !locked && !refused && attempt < kCopyAttempts && !copiedTime; ++attempt) {
        if (copyForUpload(source, uploadCopy, &copiedTime) == CopyResult::NotRegular) {
            refused = true;
            if (!m_linkLogged.exchange(true))
                qCWarning(lcTasks).noquote() << "Not uploading " + source + ": it is not a regular file (a link?)";
        }
    }

    const QString siteName = sitename();
    VLOG(lcTasks).noquote() << "Copied file for uploading. upload file path: " + uploadCopy;
    VLOG(lcTasks).noquote() << "Looking for site: (" + siteName + ")";
    const QVariantMap site = DocumentServerCalls::siteRecord(siteName);
    if (site.isEmpty()) {
        qCWarning(lcTasks).noquote() << "No site " + siteName + " for the upload of " + source;
        QFile::remove(uploadCopy);
        endUnsent();
        // The edit stays on disk: the user is told where, and why it goes nowhere.
        //: The site of an edited document was deleted; %1 is the file name, %2 the site, %3 the copy's path
        AlertPresenter::instance().showAlert(qtTrId("DOCUMENT_UPLOAD_SITE_GONE").arg(filename(), siteName, source));
        return;
    }

    bool sent = false;
    bool signInWaits = false;
    const DocumentServerCalls server(*this);
    if (copiedTime && copiedTime == lastUploadedMTime()) {
        // The server has this version already: it was asked for again while the upload that sent it
        // ran (an end or a question decided meanwhile sends the edits the server had not accepted yet).
        VLOG(lcTasks).noquote() << "The server has this version of " + source + " already";
        sent = true;
    } else if (copiedTime && server.checkTicket(site, &signInWaits) && !cancelled()) {
        Error error;
        sent = server.upload(uploadCopy, &error);
        if (!sent)
            qCWarning(lcTasks).noquote() << "Upload failed: " + error.message;
    }
    VLOG(lcTasks) << "Cleaning up after upload";
    QFile::remove(uploadCopy);

    bool holdForResume = false;
    std::optional<TaskPresenter::UploadProblem> problem;
    {
        // The session's hold and the state change at once: an end asked for meanwhile sees both.
        QMutexLocker check(&m_checkMutex);
        QMutexLocker lock(&m_stateMutex);
        // A refused copy is told of whatever the upload was for; a failure of the closing upload is
        // told by the resume toaster.
        if (refused && !cancelled())
            problem = TaskPresenter::UploadProblem::NotARegularFile;
        else if (!sent && !locked && !cancelled() && !closingUpload)
            problem = signInWaits ? TaskPresenter::UploadProblem::SignInWaiting : TaskPresenter::UploadProblem::Failed;
        if (sent) {
            setLastUploadedMTime(copiedTime);
        } else {
            const std::optional<qint64> failed = copiedTime ? copiedTime : modificationTime(source);
            QMutexLocker fields(&m_fieldsMutex);
            m_failedUploadNs = failed;
        }
        if (cancelled()) {
            setState(TaTaskStatus::editing);
        } else if (closingUpload && !sent) {
            // The edit stays on disk and the task stays registered: the user decides.
            holdForResume = true;
            m_session.input(EditingSession::Input::EndUndone);
            sessionChanged();
            // The watching of this editing ends here: no look begun before decides for the user.
            m_applicationObserver = false;
            m_lockedCheck = false;
            ++m_watchGeneration;
            setState(restingState());
        } else if (m_session.closingUploadQueued()) {
            // A closing upload waits behind this one: the end stays postponed.
            setState(TaTaskStatus::markedForInvestigation);
        } else {
            setState(restingState());
        }
        if (!cancelled())
            writeRecord();
    }
    post(TaskNotifications::kTaskChangedState);
    if (cancelled())
        return;

    if (problem) {
        // Say so now: the user is editing on, or decides in the resume toaster.
        const QString name = filename();
        const QString id = taskID();
        m_failedUploadShown = true;
        MainQueue::post([name, id, problem] { TaskPresenter::instance()->showUploadFailedToaster(id, name, *problem); });
    }
    if (holdForResume) {
        qCWarning(lcTasks).noquote() << "The last upload of " + source + " failed; the task waits for the user.";
        stopMonitoring();
        const TATaskPtr task = shared_from_this();
        MainQueue::post([task] {
            TaskPresenter::instance()->hideToaster(task->taskID());
            TaskPresenter::instance()->showResumeToaster(task);
        });
        return;
    }
    if (!sent)
        return;
    if (m_failedUploadShown.exchange(false)) {
        // The edit the toaster told of is on the server now.
        const QString id = taskID();
        MainQueue::post([id] { TaskPresenter::instance()->hideToaster(TaskPresenter::uploadFailedToasterKey(id)); });
    }
    // A save made during the upload is sent next.
    if (closingUpload) {
        if (isFileChanged(true))
            uploadThenEnd();
    } else {
        handlePossibleFileChange(false);
    }
}

TADocumentTask::CopyResult TADocumentTask::copyForUpload(const QString& source, const QString& target,
                                                         std::optional<qint64>* copiedTime)
{
    QFile::remove(target);
    // The copy is opened without following a link, and what was opened must be a regular file: a
    // copy replaced by a link to another file never sends that file.
    const int input = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (input < 0)
        return errno == ELOOP ? CopyResult::NotRegular : CopyResult::Failed;
    struct stat before {};
    if (::fstat(input, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(input);
        return CopyResult::NotRegular;
    }
    QFile in;
    if (!in.open(input, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(input);
        return CopyResult::Failed;
    }
    QFile out(target);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (ok)
        out.setPermissions(kFileOpen);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (ok) {
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0)
            ok = false;
        if (read <= 0)
            break;
        ok = out.write(buffer.constData(), read) == read;
    }
    ok = ok && out.flush();
    struct stat after {};
    const bool unchanged = ok && ::fstat(input, &after) == 0 && after.st_mtim.tv_sec == before.st_mtim.tv_sec
        && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_size == before.st_size;
    in.close();
    out.close();
    if (!ok) {
        QFile::remove(target);
        return CopyResult::Failed;
    }
    if (!unchanged)
        return CopyResult::Changed;
    *copiedTime = qint64(before.st_mtim.tv_sec) * 1000000000LL + qint64(before.st_mtim.tv_nsec);
    return CopyResult::Copied;
}

// ---- Lock, check-out, check-in ----

void TADocumentTask::lockDocumentfile()
{
    {
        QMutexLocker lock(&m_fieldsMutex);
        m_locked = true;
    }
    writeRecord();
    QString error;
    const QString path = filePath();
    if (!setMode(path, kFileLocked, &error) || !setMode(taskPath(), kFolderLocked, &error))
        qCWarning(lcTasks).noquote() << "Warning: Locking file failed with error: " + error;
    armLockedCopyCheck();
}

void TADocumentTask::unlockDocumentfile()
{
    QString error;
    bool ok = setMode(taskPath(), kFolderOpen, &error);
    const QString path = filePath();
    if (!path.isEmpty() && QFileInfo::exists(path))
        ok = setMode(path, kFileOpen, &error) && ok;
    if (!ok)
        qCWarning(lcTasks).noquote() << "Warning: Unlocking file failed with error: " + error;
    {
        QMutexLocker lock(&m_fieldsMutex);
        m_locked = false;
    }
    writeRecord();
}

bool TADocumentTask::isLocked() const
{
    const QString recordPath = taskPath() + QStringLiteral("/task.plist");
    const std::optional<QVariant> record = PropertyList::read(recordPath, nullptr);
    if (!record || record->typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant locked = record->toMap().value(QStringLiteral("Locked"));
    return locked.typeId() == QMetaType::Bool && locked.toBool();
}

// ---- Cancel, end, clean-up hooks ----

void TADocumentTask::cancel()
{
    {
        QMutexLocker lock(&m_stateMutex);
        const TaTaskStatus current = state();
        // A copy the user edits is not thrown away by a cancel: it ends as Done editing does, asking
        // first where the site wants that, and never under an editor that holds it. Unsent edits stay
        // on disk, offered at the next start.
        if (m_copyMade && !cancelled() && (current == TaTaskStatus::editing || current == TaTaskStatus::resumed)
            && !hasUnsentEdits()) {
            lock.unlock();
            inBackground([](TADocumentTask& task) { task.finishEditingNow(); });
            return;
        }
    }
    cancelNow();
}

void TADocumentTask::cancelNow()
{
    {
        // Whatever was not decided stays undecided: the clean-up keeps the copy. Under the state lock,
        // so that a transfer's step that found the task not cancelled finishes first.
        QMutexLocker check(&m_checkMutex);
        QMutexLocker lock(&m_stateMutex);
        m_session.input(EditingSession::Input::Cancelled);
        sessionChanged(EditingSession::Input::Cancelled);
        const TaTaskStatus current = state();
        if (current == TaTaskStatus::downloading || current == TaTaskStatus::uploading
            || current == TaTaskStatus::markedForInvestigation) {
            DocumentServerCalls(*this).cancelTransfer();
            setState(TaTaskStatus::editing);
        }
    }
    TATaskManager::sharedTaskManager().cleanUpTask(shared_from_this());
    post(TaskNotifications::kTaskCancelled);
}

void TADocumentTask::end()
{
    note(EditingSession::Input::Ended);
    stopMonitoring();
}

EditingSession::Leaving TADocumentTask::leavingNow() const
{
    EditingSession::Leaving leaving;
    leaving.copyMade = m_recordValid && !filename().isEmpty() && m_copyMade;
    if (leaving.copyMade) {
        const bool exists = QFileInfo::exists(filePath());
        const EditorProbe probe = exists ? probeNow(/*windows=*/false) : EditorProbe();
        // Without lsof's answer an editor may still hold the copy: kept as a held one.
        if (probe.lookFailed)
            qCWarning(lcTasks).noquote() << "lsof gave no answer for " + filePath() + ": an editor may still hold it";
        leaving.held = exists && (probe.held || probe.lookFailed);
        leaving.locked = isLocked();
        leaving.unsentEdits = hasUnsentEdits();
    }
    return leaving;
}

bool TADocumentTask::readyToEnd()
{
    const EditingSession::Leaving leaving = leavingNow();
    bool checkIn;
    {
        QMutexLocker lock(&m_checkMutex);
        m_leaving = leaving;
        m_checkedOutAtEnd = EditingSession::CheckedOut::No;
        checkIn = m_session.plan(leaving).checkIn;
    }
    if (!checkIn)
        return true;
    // Asked before anything goes: a failed call is no "not checked out", which would remove the
    // copy and leave the document checked out on the server.
    const EditingSession::CheckedOut checkedOut = DocumentServerCalls(*this).checkoutState();
    if (checkedOut == EditingSession::CheckedOut::CannotTell) {
        holdEndForServer();
        return false;
    }
    QMutexLocker lock(&m_checkMutex);
    m_checkedOutAtEnd = checkedOut;
    return true;
}

void TADocumentTask::holdEndForServer()
{
    {
        QMutexLocker lock(&m_checkMutex);
        m_session.input(EditingSession::Input::ServerCannotTell);
        m_leaving.reset();
        // The decision stays in the record: the next start tries again.
        if (sessionChanged())
            serializeTask();
    }
    qCWarning(lcTasks).noquote() << "The server did not say whether it has " + filePath()
            + " checked out: nothing is given back, the copy stays";
    //: The server did not answer whether it has a document checked out, before a check-in; %1 is the file name
    AlertPresenter::instance().showAlert(qtTrId("DOCUMENT_CHECKOUT_STATUS_UNKNOWN").arg(filename()), serverCannotTellAlertKey());
    post(TaskNotifications::kTaskChangedState);
}

void TADocumentTask::giveBackDocument()
{
    std::optional<EditingSession::Leaving> found;
    EditingSession::CheckedOut checkedOut;
    {
        QMutexLocker lock(&m_checkMutex);
        found = std::exchange(m_leaving, std::nullopt);
        checkedOut = std::exchange(m_checkedOutAtEnd, EditingSession::CheckedOut::CannotTell);
    }
    // What readyToEnd() found; the look outside the lock.
    const EditingSession::Leaving leaving = found ? *found : leavingNow();
    EditingSession::GivingBack giving;
    {
        QMutexLocker lock(&m_checkMutex);
        giving = m_session.leave(leaving);
        sessionChanged();
    }
    if (!leaving.copyMade)
        return;
    if (giving.keepFolder)
        qCWarning(lcTasks).noquote() << "Keeping " + filePath() + ": " + giving.reason;
    else
        qCInfo(lcTasks).noquote() << "Giving back " + filePath() + ": " + giving.reason;
    if (giving.unlock)
        unlockDocumentfile();
    // The server said before the clean-up began (readyToEnd()).
    if (!giving.checkIn || checkedOut != EditingSession::CheckedOut::Yes)
        return;
    if (!DocumentServerCalls(*this).checkIn()) {
        qCWarning(lcTasks).noquote() << "Checking in " + filePath() + " failed";
        AlertPresenter::instance().showAlert(qtTrId("CHECKIN_FAILED"));
    }
}

bool TADocumentTask::keepsTaskFolder() const
{
    QMutexLocker lock(&m_fieldsMutex);
    return m_sessionKeepsFolder;
}

bool TADocumentTask::holdsEnd() const
{
    // Only the session ends an opened copy's task: an end asked for before (the retry of an end
    // postponed behind a failed closing upload) ends nothing once the user took the editing up again.
    const EditingSession::State state = sessionState();
    return state != EditingSession::State::Opening && !EditingSession::isOver(state);
}
