#pragma once

#include <QString>

// Whether a file is of a type that runs code, installs software or starts a program when it is
// opened with the desktop's default application.
namespace ExecutableTypes {

// Judged from the shared MIME database twice, by the file's name and by its content: a type that is
// or inherits an executable, script, installer or package, desktop-entry, shortcut or launcher type
// counts, as does a type whose name says it is one. A fixed list of file-name extensions stands
// beside it for types a machine's database does not know.
bool isExecutable(const QString& path);

} // namespace ExecutableTypes
