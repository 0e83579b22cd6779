#include "AppPaths.h"

#include "Log.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString AppPaths::dataHome()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base;
}

QString AppPaths::applicationSupportPath()
{
    const QString path = QDir(dataHome()).filePath(QString::fromLatin1(kFolderName));
    if (!makePrivateFolder(path))
        qCWarning(lcPlatform) << "Could not create application support directory:" << path;
    return path;
}

QString AppPaths::calendarsPath()
{
    return QDir(dataHome()).filePath(QString::fromLatin1(kStoresFolderName) + QStringLiteral("/calendars"));
}

QString AppPaths::contactsPath()
{
    return QDir(dataHome()).filePath(QString::fromLatin1(kStoresFolderName) + QStringLiteral("/contacts"));
}

QString AppPaths::downloadsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

bool AppPaths::makePrivateFolder(const QString& path)
{
    QDir dir(path);
    if (!dir.exists()) {
        if (!QDir().mkpath(path))
            return false;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return true;
}
