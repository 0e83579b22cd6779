/*
 * Builds icons from files embedded under :/images and installs translators from :/translations. An
 * icon needs its SVG, and the listed PNG sizes are added beside it. The application icon prefers
 * the desktop theme's icon of that name and falls back to the embedded one.
 */
#include "Resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>

namespace {

QIcon iconFromFiles(const QString& baseName, const QList<int>& pngSizes)
{
    const QString svg = QStringLiteral(":/images/%1.svg").arg(baseName);
    // Without the SVG the icon is null, whatever PNGs exist.
    if (!QFile::exists(svg))
        return {};
    QIcon icon;
    // The PNGs are hand-checked renderings for the small sizes; the SVG serves every other size.
    for (int size : pngSizes)
        icon.addFile(QStringLiteral(":/images/%1-%2.png").arg(baseName).arg(size), QSize(size, size));
    icon.addFile(svg);
    return icon;
}

} // namespace

namespace Resources {

QIcon statusMenuOwlIcon()
{
    return iconFromFiles(QStringLiteral("StatusMenuOwl"), {16, 22, 24, 32, 48});
}

QIcon aboutImage()
{
    return iconFromFiles(QStringLiteral("About"), {});
}

QIcon applicationIcon()
{
    const QIcon embedded = iconFromFiles(QStringLiteral("velmora-web-extensions"), {16, 32, 48, 64, 128, 256});
    return QIcon::fromTheme(QStringLiteral("velmora-web-extensions"), embedded);
}

QStringList installTranslations(QCoreApplication& application, const QLocale& locale)
{
    QStringList loaded;
    // Translators installed later are asked first: English goes in first, the locale's file over it.
    auto* english = new QTranslator(&application);
    // Both translators are parented to the application, so an installed one lives as long as the
    // application does. One that fails to load is deleted at once.
    if (english->load(QStringLiteral(":/translations/velmora_en.qm"))) {
        QCoreApplication::installTranslator(english);
        loaded << QStringLiteral("velmora_en");
    } else {
        delete english;
    }
    auto* localized = new QTranslator(&application);
    // An English locale finds velmora_en.qm, which is already installed above, so that translator
    // is dropped rather than installed twice.
    if (localized->load(locale, QStringLiteral("velmora"), QStringLiteral("_"), QStringLiteral(":/translations"))
        && !localized->filePath().endsWith(QStringLiteral("velmora_en.qm"))) {
        QCoreApplication::installTranslator(localized);
        loaded << QFileInfo(localized->filePath()).completeBaseName();
    } else {
        delete localized;
    }
    return loaded;
}

} // namespace Resources
