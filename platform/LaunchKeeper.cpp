#include "LaunchKeeper.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

QMutex programMutex;
QString installedProgram;

// The descriptor the keeper reports on, in the keeper.
constexpr int kReportFd = 3;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The path the running program was started from, also after its file was replaced or removed; empty
// when it cannot be read.
QString runningProgram()
{
    // The link names the file the program was started from. Once that file was replaced or removed
    // (a package upgrade renames the new version over it), the link reads "PATH (deleted)": the
    // folder is still the one the program, and its keeper, are installed in.
    char target[4096];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (length <= 0)
        return QString();
    QString path = QFile::decodeName(QByteArray(target, length));
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted) && !QFileInfo::exists(path))
        path.chop(deleted.size());
    return path;
}

} // namespace

QString LaunchKeeper::keeperProgram()
{
    {
        QMutexLocker lock(&programMutex);
        if (!installedProgram.isEmpty())
            return installedProgram;
    }
    return QFileInfo(runningProgram()).absolutePath() + QStringLiteral("/velmora-launch");
}

void LaunchKeeper::setKeeperProgram(const QString& path)
{
    QMutexLocker lock(&programMutex);
    installedProgram = path;
}

std::optional<LaunchKeeper::Started> LaunchKeeper::start(const QString& program, const QStringList& arguments,
                                                         QString* error)
{
    auto fail = [error](const QString& reason) -> std::optional<Started> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const QString keeper = keeperProgram();
    const QByteArray keeperBytes = QFile::encodeName(keeper);
    if (::access(keeperBytes.constData(), X_OK) != 0)
        return fail(QStringLiteral("the launch keeper %1 cannot be run: %2").arg(keeper, errorText(errno)));

    QList<QByteArray> argumentBytes { keeperBytes, QByteArrayLiteral("--report"), QByteArray::number(kReportFd),
                                      QFile::encodeName(program) };
    for (const QString& argument : arguments)
        argumentBytes.append(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(errorText(errno));
    // The write end becomes the keeper's descriptor 3; one that is 3 already would keep its
    // close-on-exec flag through the dup2 on older C libraries.
    if (report[1] == kReportFd) {
        const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, kReportFd + 1);
        ::close(report[1]);
        report[1] = moved;
        if (moved < 0) {
            const int saved = errno;
            ::close(report[0]);
            return fail(errorText(saved));
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
    ::posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t starter = 0;
    // posix_spawn() copies no memory of this program (a vfork-like clone): the caller waits for the
    // exec of the small keeper program only.
    const int spawnError = ::posix_spawn(&starter, keeperBytes.constData(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(report[1]);
    if (spawnError != 0) {
        ::close(report[0]);
        return fail(QStringLiteral("the launch keeper %1 could not be started: %2").arg(keeper, errorText(spawnError)));
    }

    // The lines end when the keeper has reported and the program has been executed.
    QByteArray lines;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        lines.append(buffer, got);
    }
    ::close(report[0]);
    // The starter exits right after it made the keeper.
    while (::waitpid(starter, nullptr, 0) < 0 && errno == EINTR) {
    }

    Started started;
    int execError = 0;
    for (const QByteArray& line : lines.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && fields.at(0) == "error") {
            execError = fields.at(1).toInt();
        } else if (fields.size() == 3 && fields.at(0) == "keeper") {
            started.keeperPid = fields.at(1).toLongLong();
            started.keeperStartTime = fields.at(2).toLongLong();
        } else if (fields.size() == 3 && fields.at(0) == "launched") {
            started.launchedPid = fields.at(1).toLongLong();
            started.launchedStartTime = fields.at(2).toLongLong();
        }
    }
    if (execError != 0)
        return fail(errorText(execError));
    if (started.keeperPid <= 0 || started.keeperStartTime < 0 || started.launchedPid <= 0)
        return fail(QStringLiteral("the launch keeper ended without saying what it started"));
    return started;
}
