#pragma once

#include "Workspace.h"

#include <QString>

#include <optional>

// The XDG default-application rules (the "Association between MIME types and applications"
// specification) over the folders named by XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME and
// XDG_DATA_DIRS. Reads files only.
namespace XdgMimeApps {

// The default application of `mimeType` itself (no parent types).
std::optional<Workspace::Application> defaultApplicationFor(const QString& mimeType);

// The program of a desktop entry's "Exec" value: its first word with the quoting rules of the
// desktop-entry specification applied; empty when there is none.
QString programOfExec(const QString& exec);

} // namespace XdgMimeApps
