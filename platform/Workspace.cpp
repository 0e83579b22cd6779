/*
 * Opens URLs and files through a replaceable opener or the desktop's handler, launches files
 * through xdg-open under LaunchKeeper and reports the started processes, and reads /proc to list
 * processes and judge which ones share this session's display. The installed opener and launcher
 * are globals behind one mutex: each reader copies the function under the lock and calls it after
 * releasing it, so a callback may install another one without deadlocking. Pids are paired with
 * the start time parsed by statFields, which ticksSinceBoot can be compared against. Finding a
 * file's default application is handed to XdgMimeApps for the file's MIME type, its aliases and
 * its ancestors.
 */
#include "Workspace.h"

#include "LaunchKeeper.h"
#include "Log.h"
#include "MainQueue.h"
#include "XdgMimeApps.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards installedOpener and installedLauncher together, so launchFile sees both in one consistent
// snapshot.
QMutex openerMutex;
Workspace::Opener installedOpener;
Workspace::Launcher installedLauncher;

bool openWithDesktop(const QUrl& url)
{
    // On the main thread the result is the real outcome; from any other thread, true only means
    // the request was posted.
    if (MainQueue::isCurrent())
        return QDesktopServices::openUrl(url);
    // QDesktopServices belongs to the GUI thread; hand the work over and report it as handed over.
    MainQueue::post([url] { QDesktopServices::openUrl(url); });
    return true;
}

// The fields of /proc/PID/stat that follow the process name ("pid (comm) state ppid pgrp session
// ..."): the name may hold blanks and parentheses. Index 0 is the state.
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // One read of up to 4096 bytes takes the single line the file holds.
    const QByteArray line = stat.read(4096);
    // The last ')' is used because the name may contain ')': for "42 (a) b) S 1 ...", mid(close +
    // 2) skips ") " and yields "S 1 ...", so index 0 is "S".
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    return line.mid(close + 2).split(' ');
}

// Indexes count from the state, which is stat field 3, so each index is the field number minus 3:
// parent 4→1, session 6→3, start time 22→19.
constexpr qsizetype kStateField = 0;
constexpr qsizetype kParentField = 1;
constexpr qsizetype kSessionField = 3;
constexpr qsizetype kStartTimeField = 19;

// The environment a process was started with; nothing when it cannot be read.
std::optional<QHash<QByteArray, QByteArray>> environmentOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray all = file.readAll();
    // An unreadable environ file, such as another user's, must give nothing rather than an empty
    // environment, because an empty environment would count as display-less.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QHash<QByteArray, QByteArray> environment;
    for (const QByteArray& entry : all.split('\0')) {
        // equals > 0 drops entries with no '=' or an empty name; the value keeps any later '=', so
        // "A=b=c" gives A → "b=c".
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    return environment;
}

std::optional<uint> realUserOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:")) {
            bool ok = false;
            // The line holds real, effective, saved and filesystem uids; after simplified() the
            // first word is the real one.
            const uint uid = line.mid(4).simplified().split(' ').value(0).toUInt(&ok);
            return ok ? std::optional<uint>(uid) : std::nullopt;
        }
    }
    return std::nullopt;
}

// An X display as host and display number: ":0.1", "unix:0" and ":0" are the same display.
QByteArray xDisplay(const QByteArray& value)
{
    // The last colon splits host from number: "unix:0.1" gives host "unix", which is cleared, and
    // number "0", so the result is ":0".
    const qsizetype colon = value.lastIndexOf(':');
    if (colon < 0)
        return value;
    QByteArray host = value.left(colon);
    QByteArray number = value.mid(colon + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot);
    if (host == "unix")
        host.clear();
    return host + ':' + number;
}

// A Wayland display as the path of its socket.
QByteArray waylandSocket(const QByteArray& value, const QByteArray& runtimeFolder)
{
    // An absolute value is kept as it is; "wayland-0" with "/run/user/1000" becomes
    // "/run/user/1000/wayland-0".
    if (value.isEmpty() || value.startsWith('/'))
        return value;
    return runtimeFolder + '/' + value;
}

} // namespace

bool Workspace::openUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    Opener opener;
    {
        QMutexLocker lock(&openerMutex);
        opener = installedOpener;
    }
    // An installed opener's answer is returned unchanged, and the desktop's handler is not called.
    return opener ? opener(url) : openWithDesktop(url);
}

bool Workspace::openFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    return openUrl(QUrl::fromLocalFile(path));
}

Workspace::Opener Workspace::setOpener(Opener opener)
{
    QMutexLocker lock(&openerMutex);
    // The previous function is returned so that a caller can restore it afterwards.
    Opener previous = std::move(installedOpener);
    installedOpener = std::move(opener);
    return previous;
}

std::optional<QList<Workspace::Launch>> Workspace::launchFile(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    Launcher launcher;
    bool openerInstalled = false;
    {
        QMutexLocker lock(&openerMutex);
        launcher = installedLauncher;
        openerInstalled = bool(installedOpener);
    }
    // A launcher takes precedence over both the opener and xdg-open.
    if (launcher) {
        const std::optional<qint64> pid = launcher(path);
        if (!pid)
            return std::nullopt;
        // A process that is already gone gets start time 0.
        return QList<Launch> { { *pid, processStartTime(*pid).value_or(0) } };
    }
    // With an opener installed, xdg-open is never started; the opener receives the file below and
    // no process is reported.
    if (!openerInstalled) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        QString error;
        if (!program.isEmpty()) {
            // The keeper comes first, then the program it launched.
            if (const auto started = LaunchKeeper::start(program, { path }, &error))
                return QList<Launch> { { started->keeperPid, started->keeperStartTime },
                                       { started->launchedPid, started->launchedStartTime } };
            qCWarning(lcPlatform).noquote() << "Could not start " + program + ": " + error;
        }
    }
    // This is reached when xdg-open is missing or failed to start, or when an opener is installed;
    // the file is still opened, but no process is known.
    std::ignore = openFile(path);
    return std::nullopt;
}

qint64 Workspace::ticksPerSecond()
{
    // Computed once; if sysconf fails, 100 is assumed.
    static const qint64 ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? qint64(value) : qint64(100);
    }();
    return ticks;
}

qint64 Workspace::ticksSinceBoot()
{
    // The start times in /proc count from boot, suspended time included.
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // For 10.5 s at 100 ticks per second: 10×100 + 500000000×100/10^9 = 1050.
    return qint64(now.tv_sec) * ticksPerSecond() + qint64(now.tv_nsec) * ticksPerSecond() / 1000000000LL;
}

Workspace::Launcher Workspace::setLauncher(Launcher launcher)
{
    QMutexLocker lock(&openerMutex);
    Launcher previous = std::move(installedLauncher);
    installedLauncher = std::move(launcher);
    return previous;
}

std::optional<Workspace::Application> Workspace::applicationForFile(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (!type.isValid())
        return std::nullopt;
    // The exact name is tried first, then its aliases, then its ancestors; the first one with a
    // default application wins.
    QStringList candidates { type.name() };
    candidates.append(type.aliases());
    candidates.append(type.allAncestors());
    for (const QString& candidate : candidates)
        if (auto application = XdgMimeApps::defaultApplicationFor(candidate))
            return application;
    return std::nullopt;
}

QList<Workspace::RunningApplication> Workspace::runningApplications()
{
    QList<RunningApplication> result;
    // Only numeric entries are processes; names such as "self" fail toLongLong and are skipped.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid <= 0)
            continue;
        const QString folder = QStringLiteral("/proc/") + entry;
        RunningApplication application;
        application.pid = pid;
        // Other users' processes (and kernel threads) have no readable image; they keep an empty one.
        application.executable = QFileInfo(folder + QStringLiteral("/exe")).canonicalFilePath();
        QFile comm(folder + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            application.name = QString::fromUtf8(comm.readAll()).trimmed();
        // With neither a name nor an image readable, the process is taken to have vanished and is
        // left out.
        if (application.name.isEmpty() && application.executable.isEmpty())
            continue; // the process ended while we looked
        struct stat owner {};
        if (::stat(QFile::encodeName(folder).constData(), &owner) == 0)
            application.userId = qint64(owner.st_uid);
        const QList<QByteArray> fields = statFields(pid);
        // A short or unreadable stat file leaves these fields at their defaults.
        if (fields.size() > kStartTimeField) {
            // "Z" marks a zombie and "X" a dead process.
            application.ended = fields.at(kStateField) == "Z" || fields.at(kStateField) == "X";
            application.parentPid = fields.at(kParentField).toLongLong();
            application.sessionId = fields.at(kSessionField).toLongLong();
            application.startTime = fields.at(kStartTimeField).toLongLong();
        }
        QFile cmdline(folder + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            // Only the first 64 KiB are read; splitting on NUL also drops empty arguments.
            const QByteArray all = cmdline.read(65536);
            for (const QByteArray& argument : all.split('\0'))
                if (!argument.isEmpty())
                    application.arguments.append(QFile::decodeName(argument));
        }
        result.append(application);
    }
    // Sorted because /proc gives no promise about its listing order.
    std::sort(result.begin(), result.end(),
              [](const RunningApplication& a, const RunningApplication& b) { return a.pid < b.pid; });
    return result;
}

std::optional<qint64> Workspace::processStartTime(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() <= kStartTimeField)
        return std::nullopt;
    return fields.at(kStartTimeField).toLongLong();
}

bool Workspace::isInOwnSession(qint64 pid)
{
    const std::optional<uint> user = realUserOf(pid);
    // The real uid must be ours; an unreadable status counts as another user.
    if (!user || *user != uint(::getuid()))
        return false;
    const std::optional<QHash<QByteArray, QByteArray>> theirs = environmentOf(pid);
    if (!theirs)
        return false;
    const QByteArray ownWayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray ownX = qgetenv("DISPLAY");
    const QByteArray theirWayland = theirs->value("WAYLAND_DISPLAY");
    const QByteArray theirX = theirs->value("DISPLAY");
    // Without a display of our own, only display-less processes belong.
    if (ownWayland.isEmpty() && ownX.isEmpty())
        return theirWayland.isEmpty() && theirX.isEmpty();
    // The Wayland sockets are compared first; if they differ, the X display can still match below.
    if (!ownWayland.isEmpty() && !theirWayland.isEmpty()
        && waylandSocket(ownWayland, qgetenv("XDG_RUNTIME_DIR"))
            == waylandSocket(theirWayland, theirs->value("XDG_RUNTIME_DIR")))
        return true;
    return !ownX.isEmpty() && !theirX.isEmpty() && xDisplay(ownX) == xDisplay(theirX);
}
