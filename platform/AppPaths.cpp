/*
 * Computes the application's folders under the XDG data home and keeps the support folder
 * owner-only. applicationSupportPath() creates the folder through makePrivateFolder() and then
 * strips group and other bits from a folder that already existed. The store paths are only
 * computed, and the downloads folder comes from QStandardPaths.
 */
#include "AppPaths.h"

#include "Log.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString AppPaths::dataHome()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored as the XDG rules require; for example, "data" falls back
    // to ".local/share" in the home folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base;
}

QString AppPaths::applicationSupportPath()
{
    const QString path = QDir(dataHome()).filePath(QString::fromLatin1(kFolderName));
    if (!makePrivateFolder(path)) {
        qCWarning(lcPlatform) << "Could not create application support directory:" << path;
        return path;
    }
    // Tickets and settings live here: a folder made by an older version or by hand with access for
    // others is closed to them.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions current = QFile::permissions(path);
    // Any group or other bit triggers the reset. For example, mode 0750 has ReadGroup and ExeGroup
    // set and becomes 0700; a folder already at 0700 is left alone and logs nothing.
    if (current & others) {
        if (QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            qCInfo(lcPlatform).noquote() << "Closed the application support folder" << path << "to other users";
        else
            qCWarning(lcPlatform).noquote() << "Could not close the application support folder" << path << "to other users";
    }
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
        // Only the final folder is set to owner-only. Parents that mkpath creates keep the default
        // mode, and a folder that already exists is not changed here.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return true;
}
