#include "LaunchKeeper.h"

#include "Workspace.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Everything below runs in a child of a multi-threaded program: only async-signal-safe calls.

void closeRange(unsigned first, unsigned last, unsigned flags)
{
    if (first > last)
        return;
    if (::syscall(SYS_close_range, first, last, flags) == 0)
        return;
    // Kernels before 5.11 (close-on-exec flag) or 5.9: one descriptor at a time.
    rlimit limit {};
    unsigned end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? unsigned(limit.rlim_cur) : 65536u;
    if (end > 0 && last > end - 1)
        last = end - 1;
    for (unsigned fd = first; fd <= last; ++fd) {
        if (flags & CLOSE_RANGE_CLOEXEC)
            ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        else
            ::close(int(fd));
    }
}

// Closes every descriptor from 3 up but the two kept ones.
void closeAllBut(int keepA, int keepB)
{
    const unsigned low = unsigned(keepA < keepB ? keepA : keepB);
    const unsigned high = unsigned(keepA < keepB ? keepB : keepA);
    closeRange(3, low - 1, 0);
    closeRange(low + 1, high - 1, 0);
    closeRange(high + 1, ~0u, 0);
}

void resetSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void writeInt(int fd, int value)
{
    while (::write(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// Reads one int; false at the end of the pipe.
bool readInt(int fd, int* value)
{
    std::size_t got = 0;
    char* bytes = reinterpret_cast<char*>(value);
    while (got < sizeof *value) {
        const ssize_t n = ::read(fd, bytes + got, sizeof *value - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

[[noreturn]] void runKeeper(int goRead, int reportWrite, const char* program, char* const* argv)
{
    closeAllBut(goRead, reportWrite);
    resetSignals();
    ::prctl(PR_SET_NAME, "velmora-launch", 0, 0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // The caller reads the keeper's identity before anything is started below it.
    char go = 0;
    ssize_t got;
    while ((got = ::read(goRead, &go, 1)) < 0 && errno == EINTR) {
    }
    ::close(goRead);
    if (got != 1)
        ::_exit(1);
    const pid_t launched = ::_Fork();
    if (launched == 0) {
        closeRange(3, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execve(program, argv, environ);
        writeInt(reportWrite, errno);
        ::_exit(127);
    }
    if (launched < 0)
        writeInt(reportWrite, errno);
    ::close(reportWrite);
    // Everything of the launch ends up as our child; when none is left, nothing of it lives.
    for (;;) {
        if (::waitpid(-1, nullptr, __WALL) < 0 && errno != EINTR)
            break;
    }
    ::_exit(0);
}

} // namespace

std::optional<LaunchKeeper::Started> LaunchKeeper::start(const QString& program, const QStringList& arguments,
                                                         QString* error)
{
    auto fail = [error](const QString& reason) -> std::optional<Started> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    // Everything the children need is made before the fork.
    const QByteArray programBytes = QFile::encodeName(program);
    QList<QByteArray> argumentBytes { programBytes };
    for (const QString& argument : arguments)
        argumentBytes.append(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // report: the intermediate child writes the keeper's pid, the launch its exec error (the pipe
    // ends without one when the program was executed). go: lets the keeper start the program.
    int report[2];
    int go[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::pipe2(go, O_CLOEXEC) != 0) {
        const int saved = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(QString::fromLocal8Bit(std::strerror(saved)));
    }
    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        ::setsid();
        const pid_t keeper = ::_Fork();
        if (keeper == 0)
            runKeeper(go[0], report[1], programBytes.constData(), argv.data());
        writeInt(report[1], keeper > 0 ? int(keeper) : -errno);
        ::_exit(0);
    }
    const int forkError = errno;
    ::close(report[1]);
    ::close(go[0]);
    if (intermediate < 0) {
        ::close(report[0]);
        ::close(go[1]);
        return fail(QString::fromLocal8Bit(std::strerror(forkError)));
    }
    int keeper = 0;
    const bool reported = readInt(report[0], &keeper);
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::optional<qint64> startTime;
    if (reported && keeper > 0)
        startTime = Workspace::processStartTime(keeper);
    // Closing without a byte makes a waiting keeper exit without starting anything.
    if (startTime) {
        const char byte = 1;
        std::ignore = ::write(go[1], &byte, 1);
    }
    ::close(go[1]);
    if (!reported || keeper <= 0) {
        ::close(report[0]);
        return fail(QString::fromLocal8Bit(std::strerror(reported ? -keeper : EPIPE)));
    }
    if (!startTime) {
        ::close(report[0]);
        return fail(QStringLiteral("the launch's keeper ended before it started"));
    }
    int execError = 0;
    const bool failed = readInt(report[0], &execError);
    ::close(report[0]);
    if (failed)
        return fail(QString::fromLocal8Bit(std::strerror(execError)));
    return Started { keeper, *startTime };
}
