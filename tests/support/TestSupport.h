#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace TestSupport {

// Runs the event loop of the calling thread until `condition` holds or `timeoutMs` passes.
// Returns whether the condition held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Reads a whole file; an empty array when it cannot be read.
QByteArray readFile(const QString& path);

// Writes a whole file, creating missing parent folders; returns false on failure.
bool writeFile(const QString& path, const QByteArray& data);

struct ProcessResult {
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program with an argument list (no shell) and waits for it, feeding `input` to its stdin.
ProcessResult runProcess(const QString& program, const QStringList& arguments,
                         const QByteArray& input = {}, int timeoutMs = 30000);

// Path of a file under tests/ in the source tree (for golden files and fixtures data).
QString sourcePath(const QString& relative);

// Points the XDG folders of this process (and of the programs it starts) into `root`: "config",
// "etc", "data", then "share" and the system's /usr/share (for the MIME database); no current
// desktop. The variables, and those named in `alsoRestored`, get their values back when it goes.
class PrivateXdgFolders {
public:
    explicit PrivateXdgFolders(const QString& root, const QList<const char*>& alsoRestored = {});
    ~PrivateXdgFolders();
    PrivateXdgFolders(const PrivateXdgFolders&) = delete;
    PrivateXdgFolders& operator=(const PrivateXdgFolders&) = delete;

private:
    QList<std::pair<const char*, QByteArray>> m_saved;
};

} // namespace TestSupport
