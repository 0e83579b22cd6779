#pragma once

#include <QString>

// Where the application keeps its files.
class AppPaths {
public:
    // "$XDG_DATA_HOME/Velmora Vez edova" (XDG_DATA_HOME defaults to ~/.local/share). Created with its
    // parents and mode 0700 on every call when missing; an existing folder with access for group or
    // others is set to 0700 (one log line). A failure to create it is logged and the path is returned
    // anyway.
    static QString applicationSupportPath();

    // The user's Downloads folder.
    static QString downloadsPath();

    // Creates `path` with its parents and sets it to mode 0700. Returns whether it exists afterwards.
    static bool makePrivateFolder(const QString& path);

    // "$XDG_DATA_HOME/velmora-web-extensions/calendars": a vdir storage, one folder per calendar.
    // Not created here; the calendar store makes it when it needs it.
    static QString calendarsPath();

    // "$XDG_DATA_HOME/velmora-web-extensions/contacts": one folder per address book. Not created here.
    static QString contactsPath();

    static constexpr const char* kFolderName = "Velmora Vez edova";
    static constexpr const char* kStoresFolderName = "velmora-web-extensions";

private:
    // $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
    static QString dataHome();
};
