#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Starts a program so that everything it starts stays together: the program runs below a keeper
// process of its own, which is a child subreaper (prctl PR_SET_CHILD_SUBREAPER). A process the
// program starts, however deep, stays a descendant of the keeper also after its parent exited (a
// launcher script that starts the real editor and exits, a "setsid" or double fork); the keeper reaps
// them and exits when the last one has ended. So the keeper lives exactly as long as something of the
// launch does, and its pid is the launch's handle.
//
// The keeper is made by fork without exec, so it needs no program of its own; it is detached from
// the caller (its parent exits at once and is reaped here), so the caller never has to reap it and
// its own child handling (QProcess) is untouched. The keeper and the program get the caller's
// environment, standard input, output and error, and no other descriptor; signals are reset to their
// defaults and unblocked.
//
// Callable from any thread; blocks until the program has been executed (or failed to be).
class LaunchKeeper {
public:
    struct Started {
        qint64 keeperPid = 0;
        // The keeper's start time (/proc/PID/stat, clock ticks after boot): a pid that is used again
        // by another process later has another one.
        qint64 keeperStartTime = 0;
    };

    // Starts `program` (an absolute path) with `arguments`. Nothing, with `error` filled, when no
    // keeper could be made or the program could not be executed.
    static std::optional<Started> start(const QString& program, const QStringList& arguments, QString* error = nullptr);
};
