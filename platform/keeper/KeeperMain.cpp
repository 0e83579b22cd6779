// velmora-launch: runs a program so that everything it starts stays together.
//
//   velmora-launch [--report FD] PROGRAM [ARGUMENT...]
//
// Detaches at once: the process that was started forks the keeper and exits, so whoever started it
// reaps only that short-lived process and never the keeper. The keeper leads a session of its own,
// is a child subreaper (PR_SET_CHILD_SUBREAPER) and starts PROGRAM below itself: whatever PROGRAM
// starts, however deep, stays a descendant of the keeper also after its parent exited (a launcher
// script that starts the real editor and exits, a "setsid -f" or double fork). The keeper reaps them
// and exits when the last one has ended, so it lives exactly as long as something of the launch does.
//
// With --report, FD is written, one line each, "keeper PID STARTTIME", "launched PID STARTTIME" (the
// start times from /proc/PID/stat, clock ticks after boot) or "error ERRNO" when PROGRAM could not be
// started; it reaches its end once PROGRAM has been executed or has failed to be. No other
// descriptor than 0, 1 and 2 reaches PROGRAM; signals are reset to their defaults and unblocked.
//
// Kept to the C library: it is started for every document opened and stays for as long as the editor.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool closeRange(int from, unsigned to)
{
    return unsigned(from) > to || ::syscall(SYS_close_range, unsigned(from), to, 0u) == 0;
}

// Closes every descriptor from `first` on but `keep` (none when it is below `first`).
void closeFrom(int first, int keep)
{
    // close_range() where the kernel has it (5.9): the ranges around `keep`, an empty one skipped.
    if (keep < first ? closeRange(first, ~0u) : closeRange(first, unsigned(keep) - 1) && closeRange(keep + 1, ~0u))
        return;
    // Otherwise the descriptors that are open, as the kernel lists them: one may lie above the
    // current limit (opened before the limit was lowered).
    if (DIR* open = ::opendir("/proc/self/fd")) {
        const int listing = ::dirfd(open);
        while (const dirent* entry = ::readdir(open)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd >= first && fd != keep && fd != listing)
                ::close(int(fd));
        }
        ::closedir(open);
        return;
    }
    // Without /proc, every number up to the hard limit.
    rlimit limit {};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY
        ? limit.rlim_max : rlim_t(1) << 20;
    for (rlim_t fd = rlim_t(first); fd < last; ++fd)
        if (fd != rlim_t(keep))
            ::close(int(fd));
}

// The system calls themselves: the C library's wrappers leave the signals it uses itself as they are,
// and posix_spawn() hands those over ignored or blocked.
void resetSignals()
{
    // The kernel's sigaction with every field zero, whatever its layout: SIG_DFL, no flags, no mask.
    const unsigned long zeroes[8] {};
    for (int signal = 1; signal <= 64; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::syscall(SYS_rt_sigaction, signal, zeroes, nullptr, sizeof(unsigned long long));
    const unsigned long long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
}

void report(int fd, const char* kind, long long first, long long second)
{
    if (fd < 0)
        return;
    char line[96];
    const int length = second >= 0 ? std::snprintf(line, sizeof line, "%s %lld %lld\n", kind, first, second)
                                   : std::snprintf(line, sizeof line, "%s %lld\n", kind, first);
    // One write of less than PIPE_BUF bytes: never mixed with another writer's line.
    while (::write(fd, line, size_t(length)) < 0 && errno == EINTR) {
    }
}

// The start time of a process (field 22 of /proc/PID/stat); -1 when it cannot be read.
long long startTimeOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (got <= 0)
        return -1;
    buffer[got] = '\0';
    // The name may hold blanks and parentheses: the fields start after the last ')'.
    const char* field = std::strrchr(buffer, ')');
    if (!field)
        return -1;
    // After ')' come field 3 (state) to 52; the start time is the 20th of them.
    for (int skipped = 0; skipped < 20; ++skipped) {
        field = std::strchr(field + 1, ' ');
        if (!field)
            return -1;
    }
    return std::strtoll(field + 1, nullptr, 10);
}

} // namespace

int main(int argc, char** argv)
{
    int reportFd = -1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--report") == 0) {
        char* end = nullptr;
        const long value = std::strtol(argv[2], &end, 10);
        if (end && *end == '\0' && value >= 3 && value < 1024)
            reportFd = int(value);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: velmora-launch [--report FD] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    closeFrom(3, reportFd);
    if (reportFd >= 0 && ::fcntl(reportFd, F_SETFD, FD_CLOEXEC) != 0)
        reportFd = -1;
    resetSignals();

    const pid_t keeper = ::fork();
    if (keeper < 0) {
        report(reportFd, "error", errno, -1);
        return 1;
    }
    if (keeper > 0)
        return 0;

    // The keeper.
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const pid_t launched = ::fork();
    if (launched == 0) {
        ::execve(argv[first], argv + first, environ);
        report(reportFd, "error", errno, -1);
        ::_exit(127);
    }
    if (launched < 0) {
        report(reportFd, "error", errno, -1);
        ::_exit(1);
    }
    report(reportFd, "keeper", ::getpid(), startTimeOf(::getpid()));
    // Not reaped yet, so its start time is still there even if it has ended already.
    report(reportFd, "launched", launched, startTimeOf(launched));
    if (reportFd >= 0)
        ::close(reportFd);
    // Everything of the launch ends up as our child; when none is left, nothing of it lives.
    for (;;) {
        if (::waitpid(-1, nullptr, __WALL) < 0 && errno != EINTR)
            break;
    }
    return 0;
}
