#include "LoginItems.h"

#include "Log.h"
#include "XdgMimeApps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// Undoes the escapes of a desktop entry's string values: \s \n \t \r \\.
QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        default: out += c; out += next; break;
        }
    }
    return out;
}

// The value of the Exec key in the [Desktop Entry] group, or a null string.
QString execValueOf(const QString& desktopFile)
{
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    bool inEntryGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inEntryGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntryGroup || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && line.left(equals).trimmed() == QLatin1String("Exec"))
            return unescapeValue(line.mid(equals + 1).trimmed());
    }
    return {};
}

QString canonicalProgram(const QString& program)
{
    if (program.isEmpty())
        return {};
    QString path = program;
    if (!program.contains(u'/')) {
        path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return {};
    } else if (QDir::isRelativePath(program)) {
        return {};
    }
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

QString LoginItems::autostartFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("autostart"));
}

int LoginItems::deleteLoginItem(const QString& programPath)
{
    const QString target = QFileInfo(programPath).canonicalFilePath();
    if (target.isEmpty())
        return 0;
    QDir folder(autostartFolder());
    int removed = 0;
    const QStringList entries = folder.entryList({QStringLiteral("*.desktop")}, QDir::Files);
    for (const QString& name : entries) {
        const QString entryPath = folder.filePath(name);
        const QString program = canonicalProgram(XdgMimeApps::programOfExec(execValueOf(entryPath)));
        if (program.isEmpty() || program != target)
            continue;
        if (QFile::remove(entryPath)) {
            qCInfo(lcPlatform).noquote() << "Removed the login item" << entryPath;
            ++removed;
        }
    }
    return removed;
}
