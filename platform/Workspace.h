#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opens web addresses and documents in the user's programs (xdg-open through QDesktopServices).
// The opener is replaceable so that tests record what would have been opened instead of starting a
// browser. Callable from any thread; the default opener runs on the main thread.
class Workspace {
public:
    using Opener = std::function<bool(const QUrl&)>;

    // Opens a web address (or any URL) with the desktop's handler. Returns whether it was handed over.
    static bool openUrl(const QUrl& url);

    // Opens a local file with its default application.
    static bool openFile(const QString& path);

    // Installs an opener; an empty function restores the desktop's. Returns the previous one.
    static Opener setOpener(Opener opener);
};
