/*
 * Implements the vdir file helpers over POSIX calls. Names are checked and listed, folders are
 * made with mode 0700, and entry files are read and written without following a link or opening
 * anything but a regular file. writeFile() writes a hidden temporary that rename() moves over the
 * entry. It then builds a Fingerprint (size, UTC modification time to the millisecond, SHA-256)
 * from the temporary's stat data. readFile() and isUnchanged() take status and bytes from one
 * descriptor, so both describe the same file. With Sync::Later, durability waits for a later
 * makeDurable() on the folder, and Problems gathers a batch's failures into one Error.
 */
#include "VdirFiles.h"

#include "Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VdirFiles {

bool isSafeComponent(const QString& name)
{
    // Size counts UTF-16 units; the leading-dot rule rejects "." and "..", so a component cannot
    // climb out of its folder.
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Only ASCII letters, digits and @._- pass; '/' cannot, so "a/b" fails here.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '@' || u == '.' || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool isUpperCaseUuid(const QString& text)
{
    // Compiled once and shared; lower-case hex digits or braces make the match fail.
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return form.match(text).hasMatch();
}

QStringList fileNames(const QString& folder, QLatin1StringView suffix)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent* item = ::readdir(dir)) {
        // Skips ".", ".." and hidden names, among them writeFile()'s temporaries.
        if (item->d_name[0] == '.')
            continue;
        bool regular = item->d_type == DT_REG;
        // Where d_type is unknown, a stat of the entry itself (not its link target) decides, so
        // links stay out either way.
        if (item->d_type == DT_UNKNOWN) {
            struct stat status {};
            regular = ::fstatat(::dirfd(dir), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
        }
        if (!regular)
            continue;
        QString name = QFile::decodeName(item->d_name);
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            names.append(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool makePrivateFolders(const QString& path, const QString& stopAt)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    // exists() follows links, so isSymLink() is what catches a dangling link; anything but a
    // folder stops the walk.
    if (info.exists() || info.isSymLink())
        return false;
    const QString parent = info.absolutePath();
    // The walk stops at `stopAt`, or at the root, whose path is its own parent. mkpath makes what
    // is missing from there up with the default mode; only the folders below get 0700.
    if (parent == QDir(stopAt).absolutePath() || parent == info.absoluteFilePath()) {
        if (!QDir().mkpath(parent))
            return false;
    } else if (!makePrivateFolders(parent, stopAt)) {
        return false;
    }
    // mkdir may fail because another process made the folder meanwhile; success is then whether a
    // folder stands there, and its mode is left as it is.
    if (!QDir().mkdir(path))
        return QFileInfo(path).isDir();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

StoreAuthorization authorizeRoot(const QString& root)
{
    const QFileInfo info(root);
    // Example: root /home/u/.local/share/app/contacts gives stopAt /home/u/.local/share, which
    // mkpath makes if missing, then app and contacts get mode 0700.
    const QString stopAt = QFileInfo(info.absolutePath()).absolutePath();
    if (!makePrivateFolders(root, stopAt))
        return StoreAuthorization::Denied;
    const QFileInfo made(root);
    // Checked afresh, since an existing folder returns from makePrivateFolders() without any
    // writability check.
    return made.isDir() && made.isWritable() ? StoreAuthorization::Authorized : StoreAuthorization::Denied;
}

QString readMetadata(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 4096 bytes are read, so a larger file yields only its start.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

namespace {

// A file's time as a fingerprint keeps it: in UTC, taken from the stat data. QFileInfo gives local
// time, and each conversion to it consults the time zone file.
QDateTime modifiedOf(const struct stat& status)
{
    // Nanoseconds are cut to milliseconds, so two writes within one millisecond give equal times
    // and only the hash tells them apart.
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

// An open descriptor of the regular file at `path` and its status; -1 for a link, a missing file or
// anything else. Non-blocking, so that a FIFO with an entry's name cannot stall the reader.
int openRegular(const QString& path, struct stat* status)
{
    // O_NOFOLLOW makes the open fail on a link, and fstat on the open descriptor checks the very
    // file that will be read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

FileStatus statusOf(const struct stat& status)
{
    // Example: 12 s and 500 ns give 12000000500.
    const auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileStatus{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size), ns(status.st_mtim),
                      ns(status.st_ctim)};
}

QByteArray hashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

std::optional<QByteArray> readAll(int fd, qint64 size, qint64 limit)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min(size, limit) + 1));
    char buffer[65536];
    // Stops after the first chunk that takes the total past `limit`, so the result can exceed it
    // by up to one 64 KiB chunk. Example: limit 100 and a 200-byte file give one read of 200
    // bytes, after which the loop ends.
    while (bytes.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return bytes;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        bytes.append(buffer, qsizetype(got));
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& data, Error* error, const QString& errorDomain, Fingerprint* written,
               Sync sync)
{
    const QFileInfo target(path);
    // Hidden and without the entry's extension: no reader of the folder takes it for an entry.
    const QString temporary = target.absolutePath()
        + QStringLiteral("/.%1.%2.tmp").arg(target.fileName()).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    // The random 64-bit suffix, as 16 hex digits, keeps concurrent writers of one entry from
    // sharing a temporary.
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // Closes and unlinks only when handed an open descriptor; paths that already closed it unlink
    // themselves and pass -1. Every failure reports code 2.
    auto fail = [&](int fd, int code) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporaryName.constData());
        }
        setError(error, Error(errorDomain, 2, QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)))));
        return false;
    };
    // O_EXCL with O_NOFOLLOW refuses any file or link already at the temporary name, so nothing is
    // written through it.
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(-1, errno);
    // write() may take less than asked, so the loop resumes where it stopped; a return of 0 counts
    // as EIO so the loop cannot spin.
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t wrote = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return fail(fd, wrote < 0 ? errno : EIO);
        done += wrote;
    }
    struct stat status {};
    // Status is taken before the rename, which keeps inode and modification time, so the
    // fingerprint matches the entry afterwards.
    if (::fstat(fd, &status) != 0)
        return fail(fd, errno);
    // Exactly owner read and write, whatever the umask took away.
    if ((status.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        return fail(fd, errno);
    // A file system that cannot sync (EINVAL) keeps the file all the same, as QSaveFile lets it.
    if (sync == Sync::BeforeRename && ::fdatasync(fd) != 0 && errno != EINVAL)
        return fail(fd, errno);
    // close() can report a deferred write error, so its result counts.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporaryName.constData());
        return fail(-1, code);
    }
    // rename(2) replaces the old file in one step, where QFile::rename would refuse an existing target.
    if (std::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(temporaryName.constData());
        return fail(-1, code);
    }
    if (written)
        *written = Fingerprint{qint64(status.st_size), modifiedOf(status), hashOf(data)};
    return true;
}

bool makeDurable(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcPlatform).noquote() << "Cannot open" << folder << "to make it durable:" << std::strerror(errno);
        return false;
    }
    // syncfs flushes the whole file system the folder lies on, covering every file written and
    // renamed there.
    const bool synced = ::syncfs(fd) == 0;
    if (!synced)
        qCWarning(lcPlatform).noquote() << "Cannot sync" << folder << "to disk:" << std::strerror(errno);
    ::close(fd);
    return synced;
}

void Problems::add(int code, const QString& message)
{
    qCWarning(lcPlatform).noquote() << message;
    m_messages << message;
    // 0 means no code yet, so the first non-zero code is kept.
    if (!m_code)
        m_code = code;
}

bool Problems::report(Error* error) const
{
    if (m_messages.isEmpty())
        return true;
    setError(error, Error(m_domain, m_code, m_messages.join(QLatin1Char('\n'))));
    return false;
}

Fingerprint fingerprint(const QString& path, const QByteArray& bytes)
{
    struct stat status {};
    // Unlike the readers, stat follows a link; on failure the size is -1 and the time null, while
    // the hash still describes `bytes`.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return Fingerprint{-1, {}, hashOf(bytes)};
    return Fingerprint{qint64(status.st_size), modifiedOf(status), hashOf(bytes)};
}

std::optional<FileStatus> fileStatus(const QString& path)
{
    struct stat status {};
    // lstat reports a link as a link, which fails S_ISREG.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return statusOf(status);
}

std::optional<QByteArray> readFile(const QString& path, qint64 maximumSize, Fingerprint* fingerprint, bool* tooLarge,
                                   FileStatus* fileStatus)
{
    if (tooLarge)
        *tooLarge = false;
    struct stat status {};
    const int fd = openRegular(path, &status);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    // A file too large by its status is not read at all.
    if (status.st_size <= maximumSize)
        bytes = readAll(fd, status.st_size, maximumSize);
    ::close(fd);
    // A file that grew past the limit while being read is dropped as well; readAll() reads past
    // `limit` to show it.
    if (bytes && bytes->size() > maximumSize)
        bytes.reset();
    if (!bytes) {
        // tooLarge follows the size fstat gave, so a failed read of a file within the limit leaves
        // it false.
        if (tooLarge)
            *tooLarge = status.st_size > maximumSize;
        return std::nullopt;
    }
    if (fingerprint)
        *fingerprint = Fingerprint{qint64(status.st_size), modifiedOf(status), hashOf(*bytes)};
    if (fileStatus)
        *fileStatus = statusOf(status);
    return bytes;
}

bool isUnchanged(const QString& path, const Fingerprint& known)
{
    struct stat status {};
    const int fd = openRegular(path, &status);
    if (fd < 0)
        return false;
    std::optional<QByteArray> bytes;
    // Size and time are compared first; only when both match are the bytes read and hashed, so a
    // changed file usually costs no read.
    if (qint64(status.st_size) == known.size && modifiedOf(status) == known.modified)
        bytes = readAll(fd, status.st_size, status.st_size);
    ::close(fd);
    // A read error, another length or another hash all count as changed.
    return bytes && bytes->size() == known.size && hashOf(*bytes) == known.hash;
}

} // namespace VdirFiles
