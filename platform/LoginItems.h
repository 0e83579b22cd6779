#pragma once

#include <QString>

// The user's XDG autostart entries ("$XDG_CONFIG_HOME/autostart/*.desktop").
class LoginItems {
public:
    // Removes every autostart entry whose Exec program is the file at `programPath` (compared as
    // canonical paths, so symbolic links count as the file they point to). A program named without a
    // folder is looked up in PATH. Entries whose program cannot be resolved are kept. Nothing is
    // reported; returns the number of entries removed.
    static int deleteLoginItem(const QString& programPath);

    // The folder of the autostart entries.
    static QString autostartFolder();
};
