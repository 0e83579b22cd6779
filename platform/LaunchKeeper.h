#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Starts a program so that everything it starts stays together: the program runs below a keeper, the
// small program "velmora-launch" installed beside this one (see platform/keeper/KeeperMain.cpp). The
// keeper is a child subreaper of its own session: a process the program starts, however deep, stays
// a descendant of the keeper also after its parent exited (a launcher script that starts the real
// editor and exits, a "setsid" or double fork); the keeper reaps them and exits when the last one has
// ended. So the keeper lives exactly as long as something of the launch does.
//
// The keeper is started with exec (posix_spawn), so it holds none of this program's memory and shows
// its own name and command line; it detaches at once, so the caller never has to reap it and its own
// child handling (QProcess) is untouched. The keeper and the program get the caller's environment,
// standard input, output and error, and no other descriptor; signals are reset to their defaults and
// unblocked.
//
// Callable from any thread; blocks until the program has been executed (or failed to be).
class LaunchKeeper {
public:
    struct Started {
        qint64 keeperPid = 0;
        // Start times (/proc/PID/stat, clock ticks after boot): a pid that is used again by another
        // process later has another one.
        qint64 keeperStartTime = 0;
        // The program started below the keeper.
        qint64 launchedPid = 0;
        qint64 launchedStartTime = 0;
    };

    // Starts `program` (an absolute path) with `arguments`. Nothing, with `error` filled, when the
    // keeper program is missing, no keeper could be made or the program could not be executed.
    static std::optional<Started> start(const QString& program, const QStringList& arguments, QString* error = nullptr);

    // The keeper program: "velmora-launch" in the folder of the running program, unless one was set
    // (tests use the one built beside them). An empty path restores the default.
    static QString keeperProgram();
    static void setKeeperProgram(const QString& path);
};
