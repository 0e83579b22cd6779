#include "VdirFiles.h"

#include "Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, Error(errorDomain, 2, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString())));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size() || !file.commit()) {
        setError(error, Error(errorDomain, 2, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString())));
        return false;
    }
    return true;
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

bool isUnchanged(const QString& path, const Fingerprint& known)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() != known.size
        || info.lastModified().toUTC() != known.modified)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) == known.hash;
}

} // namespace VdirFiles
