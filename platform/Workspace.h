#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Opens web addresses and documents in the user's programs (xdg-open through QDesktopServices).
// The opener is replaceable so that tests record what would have been opened instead of starting a
// browser. Callable from any thread; the default opener runs on the main thread.
//
// Also answers which program opens a file (the XDG default application of its MIME type) and which
// programs are running (from /proc). Both read files only and may be called from any thread.
class Workspace {
public:
    using Opener = std::function<bool(const QUrl&)>;

    // A program installed through a desktop entry.
    struct Application {
        QString desktopId;   // e.g. "org.gnome.TextEditor.desktop"
        QString entryPath;   // the .desktop file that was read
        QString name;        // its "Name"
        QString executable;  // the program of its "Exec", as an absolute path when it could be found
    };

    // A process visible in /proc.
    struct RunningApplication {
        qint64 pid = 0;
        QString executable;  // the program image (/proc/PID/exe), canonical; empty when unreadable
        QString name;        // the process name (/proc/PID/comm)
        qint64 parentPid = 0;
        qint64 sessionId = 0;
        qint64 startTime = 0;  // clock ticks after boot; with the pid, it names the process
        bool ended = false;    // a zombie, waiting to be reaped
        qint64 userId = -1;    // the owner of /proc/PID (the process's user); -1 when unreadable
        QStringList arguments; // its command line (/proc/PID/cmdline); empty when unreadable
    };

    // The default application of the file's MIME type (by QMimeDatabase, from name and contents),
    // found by the XDG rules: "mimeapps.list" files (desktop-specific ones first) in XDG_CONFIG_HOME,
    // XDG_CONFIG_DIRS, and the "applications" folders of XDG_DATA_HOME and XDG_DATA_DIRS, then their
    // "mimeinfo.cache" files; parent types are tried when a type has none. Nothing when no installed
    // desktop entry with an "Exec" line is found.
    static std::optional<Application> applicationForFile(const QString& path);

    // The processes visible in /proc, in ascending pid order.
    static QList<RunningApplication> runningApplications();
    // The start time of a process (see RunningApplication); nothing when it does not exist.
    static std::optional<qint64> processStartTime(qint64 pid);
    // Whether the process belongs to the user's own graphical session, the one this program runs in:
    // it runs as our user (real user id) and shows on our display: its WAYLAND_DISPLAY names the
    // same socket as ours (a relative name is taken in the XDG_RUNTIME_DIR beside it), or its DISPLAY
    // the same X display (host and display number; the screen number does not matter). Without
    // either here, it has neither. A process whose environment cannot be read does not belong. The
    // environment is the one the process was started with (/proc/PID/environ).
    static bool isInOwnSession(qint64 pid);

    // Opens a web address (or any URL) with the desktop's handler. Returns whether it was handed over.
    static bool openUrl(const QUrl& url);

    // Opens a local file with its default application.
    static bool openFile(const QString& path);

    // A process, named by pid and start time (a pid used again later has another start time).
    struct Launch {
        qint64 pid = 0;
        qint64 startTime = 0;
        bool operator==(const Launch&) const = default;
    };
    // Opens a local file with the desktop's opener ("xdg-open") and returns the processes started for
    // it, when they are known: the keeper (LaunchKeeper) first, whose process lives as long as anything
    // the opener started, however deep, and whose descendants are all of them, then the opener it
    // started. With an opener installed (tests) the opener is used and no process is known; an
    // installed launcher's process is taken as it is.
    static std::optional<QList<Launch>> launchFile(const QString& path);
    // The time since boot in clock ticks of /proc/PID/stat, for comparing with start times.
    static qint64 ticksSinceBoot();
    static qint64 ticksPerSecond();
    using Launcher = std::function<std::optional<qint64>(const QString& path)>;
    // Installs what launchFile() starts instead (tests); an empty function restores the desktop's.
    static Launcher setLauncher(Launcher launcher);

    // Installs an opener; an empty function restores the desktop's. Returns the previous one.
    static Opener setOpener(Opener opener);
};
