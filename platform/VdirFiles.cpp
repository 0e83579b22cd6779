#include "VdirFiles.h"

#include "Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VdirFiles {

bool isSafeComponent(const QString& name)
{
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '@' || u == '.' || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool isUpperCaseUuid(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return form.match(text).hasMatch();
}

bool makePrivateFolders(const QString& path, const QString& stopAt)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists() || info.isSymLink())
        return false;
    const QString parent = info.absolutePath();
    if (parent == QDir(stopAt).absolutePath() || parent == info.absoluteFilePath()) {
        if (!QDir().mkpath(parent))
            return false;
    } else if (!makePrivateFolders(parent, stopAt)) {
        return false;
    }
    if (!QDir().mkdir(path))
        return QFileInfo(path).isDir();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

StoreAuthorization authorizeRoot(const QString& root)
{
    const QFileInfo info(root);
    const QString stopAt = QFileInfo(info.absolutePath()).absolutePath();
    if (!makePrivateFolders(root, stopAt))
        return StoreAuthorization::Denied;
    const QFileInfo made(root);
    return made.isDir() && made.isWritable() ? StoreAuthorization::Authorized : StoreAuthorization::Denied;
}

QString readMetadata(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

bool writeFile(const QString& path, const QByteArray& data, Error* error, const QString& errorDomain)
{
    const QFileInfo target(path);
    // Hidden and without the entry's extension: no reader of the folder takes it for an entry.
    const QString temporary = target.absolutePath()
        + QStringLiteral("/.%1.%2.tmp").arg(target.fileName()).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    auto fail = [&](const QString& reason) {
        QFile::remove(temporary);
        setError(error, Error(errorDomain, 2, QStringLiteral("Cannot write %1: %2").arg(path, reason)));
        return false;
    };
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        setError(error, Error(errorDomain, 2, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString())));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        return fail(reason);
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    // rename(2) replaces the old file in one step, where QFile::rename would refuse an existing target.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

bool makeDurable(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcPlatform).noquote() << "Cannot open" << folder << "to make it durable:" << std::strerror(errno);
        return false;
    }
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
    const QFileInfo info(path);
    return Fingerprint{info.size(), info.lastModified().toUTC(),
                       QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)};
}

std::optional<QByteArray> readFile(const QString& path, qint64 maximumSize, Fingerprint* seen)
{
    // Non-blocking, so that a FIFO in the folder cannot stall the open; it is refused below.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<QByteArray> result;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && qint64(info.st_size) <= maximumSize) {
        QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        bool failed = false;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        if (!failed) {
            bytes.truncate(got);
            if (seen) {
                const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
                *seen = Fingerprint{qint64(info.st_size), QDateTime::fromMSecsSinceEpoch(modified, Qt::UTC),
                                    QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)};
            }
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

bool isUnchanged(const QString& path, const Fingerprint& known)
{
    Fingerprint seen;
    return readFile(path, known.size, &seen) && seen == known;
}

} // namespace VdirFiles
