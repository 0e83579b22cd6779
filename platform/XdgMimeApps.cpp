/*
 * Resolves the default desktop application for a single MIME type by the freedesktop.org
 * association rules. readKeyFile parses INI-style files into group→key→value. mimeappsLists and
 * applicationFolders build the search order from the XDG variables or their fallbacks.
 * defaultApplicationFor walks the lists and then each mimeinfo.cache, and loadApplication turns a
 * desktop id into a Workspace::Application through desktopEntryPath and programOfExec. Every call
 * reads the files again; nothing is cached.
 */
#include "XdgMimeApps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>

namespace {

// One parsed key file (mimeapps.list, mimeinfo.cache, a .desktop entry): group -> key -> value.
using KeyFile = QHash<QString, QHash<QString, QString>>;

// A missing file gives an empty result, which callers skip; lines before any header are ignored,
// and a repeated group merges into the earlier one.
KeyFile readKeyFile(const QString& path)
{
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    QString group;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // "[Desktop Entry]" selects the group "Desktop Entry".
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // No '=' or an empty key means the line is skipped, as is any line outside a group.
        if (equals <= 0 || group.isEmpty())
            continue;
        const QString key = line.left(equals).trimmed();
        // The first occurrence of a key counts.
        QHash<QString, QString>& entries = groups[group];
        if (!entries.contains(key))
            entries.insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

QStringList listValue(const KeyFile& file, const QString& group, const QString& key)
{
    QStringList result;
    // "a.desktop; b.desktop;" gives ["a.desktop", "b.desktop"]; a missing group or key gives an
    // empty list.
    for (const QString& item : file.value(group).value(key).split(u';', Qt::SkipEmptyParts)) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}

QString environmentFolder(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    // An empty or relative value falls back, as the XDG rules require.
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? value : fallback;
}

QStringList environmentFolders(const char* name, const QStringList& fallback)
{
    QStringList result;
    // Relative entries are dropped; if none remain, the fallback list is used.
    for (const QString& folder : qEnvironmentVariable(name).split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            result.append(folder);
    return result.isEmpty() ? fallback : result;
}

QString configHome()
{
    return environmentFolder("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
}

QString dataHome()
{
    return environmentFolder("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
}

QStringList configDirs()
{
    return environmentFolders("XDG_CONFIG_DIRS", { QStringLiteral("/etc/xdg") });
}

QStringList dataDirs()
{
    return environmentFolders("XDG_DATA_DIRS", { QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share") });
}

// The "applications" folders, most important first.
QStringList applicationFolders()
{
    QStringList folders { dataHome() + QStringLiteral("/applications") };
    for (const QString& dir : dataDirs())
        folders.append(dir + QStringLiteral("/applications"));
    return folders;
}

// The mimeapps.list files in the order freedesktop.org sets, most important first.
QStringList mimeappsLists()
{
    QStringList desktops;
    // With "ubuntu:GNOME", each folder yields ubuntu-mimeapps.list, then gnome-mimeapps.list, then
    // mimeapps.list, before the next folder is searched.
    for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        desktops.append(desktop.toLower());
    QStringList folders { configHome() };
    folders.append(configDirs());
    for (const QString& folder : applicationFolders())
        folders.append(folder);
    QStringList files;
    for (const QString& folder : folders) {
        for (const QString& desktop : desktops)
            files.append(folder + u'/' + desktop + QStringLiteral("-mimeapps.list"));
        files.append(folder + QStringLiteral("/mimeapps.list"));
    }
    return files;
}

// The file of a desktop id: "a-b.desktop" is "a-b.desktop" or "a/b.desktop" (one dash per level)
// in an applications folder.
QString desktopEntryPath(const QString& desktopId)
{
    // An id containing '/' or not ending in ".desktop" maps to no file.
    if (desktopId.isEmpty() || desktopId.contains(u'/') || !desktopId.endsWith(QStringLiteral(".desktop")))
        return {};
    for (const QString& folder : applicationFolders()) {
        QString relative = desktopId;
        for (;;) {
            const QString candidate = folder + u'/' + relative;
            if (QFileInfo(candidate).isFile())
                return candidate;
            // Dashes become slashes one at a time from the left: "org-kde-foo.desktop" tries
            // org-kde-foo.desktop, org/kde-foo.desktop, then org/kde/foo.desktop, within each
            // folder in turn.
            const qsizetype dash = relative.indexOf(u'-');
            if (dash < 0)
                break;
            relative[dash] = u'/';
        }
    }
    return {};
}

std::optional<Workspace::Application> loadApplication(const QString& desktopId)
{
    const QString path = desktopEntryPath(desktopId);
    if (path.isEmpty())
        return std::nullopt;
    const QHash<QString, QString> entry = readKeyFile(path).value(QStringLiteral("Desktop Entry"));
    // An entry with Hidden=true counts as deleted.
    if (entry.value(QStringLiteral("Hidden")) == QStringLiteral("true"))
        return std::nullopt;
    QString program = XdgMimeApps::programOfExec(entry.value(QStringLiteral("Exec")));
    if (program.isEmpty())
        return std::nullopt;
    // A bare name is looked up in PATH; if it is not found there, it stays relative.
    if (!QDir::isAbsolutePath(program)) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            program = found;
    }
    return Workspace::Application { desktopId, path, entry.value(QStringLiteral("Name")), program };
}

} // namespace

namespace XdgMimeApps {

// Leading blanks are skipped while the word is empty; "\"/opt/My App/run\" %f" gives "/opt/My
// App/run".
QString programOfExec(const QString& exec)
{
    QString word;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == u'\\' && i + 1 < exec.size()) {
                word.append(exec.at(++i));
            } else if (c == u'"') {
                quoted = false;
            } else {
                word.append(c);
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c.isSpace()) {
            if (!word.isEmpty())
                break;
        } else {
            word.append(c);
        }
    }
    return word;
}

std::optional<Workspace::Application> defaultApplicationFor(const QString& mimeType)
{
    if (mimeType.isEmpty())
        return std::nullopt;

    // Associations removed by a more important file do not count in the less important ones.
    QSet<QString> removed;
    // Kept in file order, so an id from a more important file is tried first.
    QStringList added;
    for (const QString& listPath : mimeappsLists()) {
        const KeyFile list = readKeyFile(listPath);
        if (list.isEmpty())
            continue;
        // A listed default whose entry fails to load falls through to the next id or file.
        for (const QString& id : listValue(list, QStringLiteral("Default Applications"), mimeType))
            if (auto application = loadApplication(id))
                return application;
        for (const QString& id : listValue(list, QStringLiteral("Added Associations"), mimeType))
            if (!removed.contains(id))
                added.append(id);
        for (const QString& id : listValue(list, QStringLiteral("Removed Associations"), mimeType))
            removed.insert(id);
    }
    for (const QString& id : added)
        if (auto application = loadApplication(id))
            return application;
    // The last resort is each folder's cache, in folder order, skipping removed ids.
    for (const QString& folder : applicationFolders()) {
        const KeyFile cache = readKeyFile(folder + QStringLiteral("/mimeinfo.cache"));
        for (const QString& id : listValue(cache, QStringLiteral("MIME Cache"), mimeType))
            if (!removed.contains(id))
                if (auto application = loadApplication(id))
                    return application;
    }
    return std::nullopt;
}

} // namespace XdgMimeApps
