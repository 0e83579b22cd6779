#pragma once

#include "Workspace.h"

#include <QString>

#include <optional>

// The freedesktop.org default-application rules ("Association between MIME types and applications")
// over the folders named by XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME and
// XDG_DATA_DIRS. Reads files only.
namespace XdgMimeApps {

// The default application of `mimeType` itself (no parent types).
std::optional<Workspace::Application> defaultApplicationFor(const QString& mimeType);

// The program of a desktop entry's "Exec" value: its first word with the quoting rules of the
// freedesktop.org Desktop Entry format applied; empty when there is none.
QString programOfExec(const QString& exec);

} // namespace XdgMimeApps
