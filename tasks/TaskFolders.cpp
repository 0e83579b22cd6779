/*
 * Lists, checks and removes the per-task folders in the application-support folder with
 * std::filesystem, reading each entry's own status so that links are never taken for folders.
 * isTaskFolderName gates both the start-up scan and every removal. A removal first renames the
 * folder to a ".removing-" name that the scan never takes, then deletes that tree. removeLeftovers
 * deletes any such folders that an interrupted removal left behind.
 */
#include "TaskFolders.h"

#include "TasksLog.h"

#include <QFile>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Prefix of a folder on its way out; never a task folder name.
const QString kRemovingPrefix = QStringLiteral(".removing-");

fs::path toPath(const QString& path)
{
    // The name goes through QFile::encodeName, so the bytes match the local file-name encoding
    // that Qt itself uses.
    return fs::path(QFile::encodeName(path).toStdString());
}

bool isRealFolder(const fs::path& path)
{
    std::error_code ec;
    // symlink_status looks at the entry, not at what it points to: a link to a folder reports a
    // symlink and is refused, and an error gives a type other than directory, so false.
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Deletes `path` and everything below it without following links. Returns whether it is gone.
bool removeTree(const fs::path& path, std::error_code& ec)
{
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec)
        return false;
    if (status.type() == fs::file_type::directory) {
        // A read-only folder keeps its entries; give the owner write access back first.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
        // A failed permission change is ignored, so the listing below decides whether the removal
        // can go on.
        ec.clear();
        // The recursion shares ec, so the first failure anywhere stops the whole walk.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            if (!removeTree(it->path(), ec))
                return false;
        if (ec)
            return false;
    }
    // This removes a link itself rather than its target, and removes a folder only once it has
    // been emptied above.
    fs::remove(path, ec);
    return !ec;
}

} // namespace

namespace TaskFolders {

bool isTaskFolderName(const QString& name)
{
    if (name.size() != 36)
        return false;
    const QUuid uuid = QUuid::fromString(name);
    // A lower-case or otherwise non-canonical spelling parses but does not match its upper-case
    // rendering, so it is rejected.
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces).toUpper() == name;
}

QStringList taskFolderNames(const QString& supportPath)
{
    QStringList names;
    std::error_code ec;
    // A listing error ends the loop quietly and keeps the names found so far.
    for (fs::directory_iterator it(toPath(supportPath), ec), end; !ec && it != end; it.increment(ec)) {
        const QString name = QFile::decodeName(it->path().filename().string().c_str());
        if (isTaskFolderName(name) && isRealFolder(it->path()))
            names.append(name);
    }
    names.sort();
    return names;
}

bool removeTaskFolder(const QString& supportPath, const QString& taskId, QString* error)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!isTaskFolderName(taskId))
        return fail(QStringLiteral("\"%1\" does not name a task folder").arg(taskId));
    const fs::path folder = toPath(supportPath) / toPath(taskId);
    if (!isRealFolder(folder))
        return fail(QStringLiteral("%1/%2 is not a folder").arg(supportPath, taskId));

    // The random name sits in the same parent folder, so the rename takes the folder out of the
    // scan in one step. A deletion that fails part way leaves it for removeLeftovers.
    const fs::path removing = toPath(supportPath)
        / toPath(kRemovingPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
    std::error_code ec;
    fs::rename(folder, removing, ec);
    if (ec)
        return fail(QString::fromStdString(ec.message()));
    if (!removeTree(removing, ec))
        return fail(QString::fromStdString(ec.message()));
    return true;
}

void removeLeftovers(const QString& supportPath)
{
    std::error_code ec;
    // The matches are gathered before any are deleted, so the directory is not changed while it is
    // being iterated.
    QList<fs::path> leftovers;
    for (fs::directory_iterator it(toPath(supportPath), ec), end; !ec && it != end; it.increment(ec)) {
        const QString name = QFile::decodeName(it->path().filename().string().c_str());
        if (name.startsWith(kRemovingPrefix) && isRealFolder(it->path()))
            leftovers.append(it->path());
    }
    for (const fs::path& leftover : leftovers) {
        std::error_code removeError;
        if (!removeTree(leftover, removeError))
            qCWarning(lcTasks).noquote() << "Removing the leftover folder" << QFile::decodeName(leftover.c_str())
                                         << "failed:" << QString::fromStdString(removeError.message());
    }
}

} // namespace TaskFolders
