#pragma once

#include <QIcon>
#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

// The images and texts embedded in the program.
namespace Resources {

// The tray image "StatusMenuOwl" (SVG plus PNGs of 16 to 48 pixels). Null when it is not embedded.
QIcon statusMenuOwlIcon();

// The image "About" of the About panel. Null when it is not embedded.
QIcon aboutImage();

// The application's icon: the installed theme icon "velmora-web-extensions", else the embedded one.
QIcon applicationIcon();

// Installs the English texts and, over them, the texts of `locale` when a translation exists, so that
// a key missing in the locale's file shows its English text, and a key missing in both shows the key.
// Returns the names of the loaded translation files.
QStringList installTranslations(QCoreApplication& application, const QLocale& locale = QLocale());

} // namespace Resources
