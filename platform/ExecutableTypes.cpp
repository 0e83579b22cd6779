/*
 * Decides whether opening a file could run code by three checks in turn, stopping at the first
 * that says yes: the file-name extension against a fixed list, then the MIME type guessed from the
 * name alone, then the type guessed from the file's content. A MIME type counts when it is or
 * inherits a listed type, or when its own name, an alias or an ancestor contains one of the
 * pattern's words. The lists and the pattern are built once, on first use, and shared by every
 * later call.
 */
#include "ExecutableTypes.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Types that run code when opened, and every type that inherits one of them (scripts of all kinds
// inherit application/x-executable in the shared database).
const QStringList& executableTypes()
{
    // Order does not matter: each entry is tried with QMimeType::inherits, which also holds when
    // the type is that entry itself or the entry is one of its aliases.
    static const QStringList types {
        // Programs and libraries
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/vnd.microsoft.portable-executable"),
        QStringLiteral("application/x-java"),
        QStringLiteral("application/x-python-bytecode"),
        // Scripts
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-bat"),
        QStringLiteral("application/x-php"),
        QStringLiteral("text/vbscript"),
        QStringLiteral("text/tcl"),
        QStringLiteral("text/x-ms-regedit"),
        // Installers and packages
        QStringLiteral("application/x-msi"),
        QStringLiteral("application/vnd.debian.binary-package"),
        QStringLiteral("application/x-rpm"),
        QStringLiteral("application/vnd.flatpak"),
        QStringLiteral("application/vnd.flatpak.ref"),
        QStringLiteral("application/vnd.flatpak.repo"),
        QStringLiteral("application/vnd.snap"),
        QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-iso9660-appimage"),
        QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/vnd.android.package-archive"),
        QStringLiteral("application/x-xpinstall"),
        QStringLiteral("application/vnd.symbian.install"),
        // Desktop entries, shortcuts and launchers
        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-mswinurl"),
        QStringLiteral("application/x-ms-shortcut"),
        QStringLiteral("application/x-java-jnlp-file"),
        QStringLiteral("application/x-nautilus-link"),
        QStringLiteral("text/vnd.sun.j2me.app-descriptor"),
    };
    return types;
}

// A type the database knows under a name that says what it is, though none of the above names it.
bool nameSaysExecutable(const QString& name)
{
    // Unanchored and case-sensitive, so the word may sit anywhere in a name:
    // "application/vnd.debian.binary-package" matches through "package".
    static const QRegularExpression words(
        QStringLiteral("executable|shellscript|installer|package|shortcut|launcher"));
    return words.match(name).hasMatch();
}

bool isExecutableType(const QMimeType& type)
{
    // An invalid type has no names to test.
    if (!type.isValid())
        return false;
    // The word check below needs every name the type is known by; the list check uses inherits
    // instead, which walks the hierarchy itself.
    QStringList names = type.allAncestors();
    names << type.name() << type.aliases();
    for (const QString& name : executableTypes()) {
        if (type.inherits(name))
            return true;
    }
    for (const QString& name : std::as_const(names)) {
        if (nameSaysExecutable(name))
            return true;
    }
    return false;
}

// The floor: extensions refused whatever the database says, for machines whose database is older or
// smaller than the one the list above was made from.
bool hasExecutableExtension(const QString& path)
{
    static const QStringList extensions {
        QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("scr"), QStringLiteral("pif"),
        QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("vbs"), QStringLiteral("vbe"),
        QStringLiteral("js"), QStringLiteral("jse"), QStringLiteral("wsf"), QStringLiteral("wsh"),
        QStringLiteral("ps1"), QStringLiteral("hta"), QStringLiteral("cpl"), QStringLiteral("reg"),
        QStringLiteral("lnk"), QStringLiteral("url"), QStringLiteral("msi"), QStringLiteral("msp"),
        QStringLiteral("application"), QStringLiteral("appref-ms"), QStringLiteral("jar"),
        QStringLiteral("jnlp"), QStringLiteral("sh"), QStringLiteral("run"), QStringLiteral("desktop"),
        QStringLiteral("appimage"), QStringLiteral("deb"), QStringLiteral("rpm"), QStringLiteral("flatpak"),
        QStringLiteral("flatpakref"), QStringLiteral("flatpakrepo"), QStringLiteral("snap"),
    };
    // Only the text after the last dot is compared, ignoring case: "Setup.EXE" gives "EXE" and is
    // refused, "notes.sh.txt" gives "txt" and passes this check, and a name without a dot gives an
    // empty suffix, which no entry equals.
    return extensions.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive);
}

} // namespace

bool ExecutableTypes::isExecutable(const QString& path)
{
    // The cheap name check comes first; the database is asked only when it passes.
    if (hasExecutableExtension(path))
        return true;
    const QMimeDatabase database;
    // MatchExtension judges by the name alone; MatchContent reads the file's bytes, so a program
    // renamed to look harmless is still caught when its content shows an executable type.
    for (const QMimeDatabase::MatchMode mode : { QMimeDatabase::MatchExtension, QMimeDatabase::MatchContent }) {
        if (isExecutableType(database.mimeTypeForFile(path, mode)))
            return true;
    }
    return false;
}
