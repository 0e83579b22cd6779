#pragma once

#include "Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// File helpers shared by the calendar and contacts stores, which keep one file per entry in plain
// folders ("vdir") that other programs read and sync.
namespace VdirFiles {

// Whether `name` may be used as one path component of an entry: only [A-Za-z0-9@._-], no leading
// dot, at most 200 characters. Names from files or from stored bindings pass this check before they
// become part of a path.
bool isSafeComponent(const QString& name);

// Whether `text` is a UUID in the form this program names its entries with: upper case, with dashes,
// without braces.
bool isUpperCaseUuid(const QString& text);

// The names of the regular files in `folder` whose names end in `suffix` (in any case), sorted as
// QString sorts them. Hidden files (a leading dot) and links are left out, as QDir::entryList() with
// QDir::Files | QDir::NoSymLinks leaves them out; unlike it, no file information is kept per name, so
// listing a folder of a hundred thousand entries costs little more than reading the folder. Empty
// when the folder cannot be read.
QStringList fileNames(const QString& folder, QLatin1StringView suffix);

// Creates `path` and every missing parent below `stopAt` with mode 0700. Returns whether `path` is a
// folder afterwards.
bool makePrivateFolders(const QString& path, const QString& stopAt);

enum class StoreAuthorization { Authorized, Denied };

// Authorized when the store's root folder exists, or can be made (with its two parents, mode 0700),
// and is writable. Nothing is made where a file stands in the way.
StoreAuthorization authorizeRoot(const QString& root);

// The text of a small metadata file ("displayname", "color") without surrounding white space; empty
// when missing.
QString readMetadata(const QString& path);

// Writes `data` whole and atomically, mode 0600: into a hidden file beside `path`, which then
// replaces `path` by rename, so that a reader (or a crash) sees the old file or the new one, never a
// part. A link at `path` is replaced, never written through. Unless `sync` asks for it, nothing is
// synced to disk here: a store writes many files and then calls makeDurable() once. `written`, when
// given, gets the fingerprint of the new file.
struct Fingerprint;
enum class Sync { Later, BeforeRename };
bool writeFile(const QString& path, const QByteArray& data, Error* error, const QString& errorDomain,
               Fingerprint* written = nullptr, Sync sync = Sync::Later);

// Makes what was written and renamed in `folder` durable: one sync of the file system the folder
// lies on (its files' contents and names). False when the folder cannot be opened or synced.
bool makeDurable(const QString& folder);

// The files a store could not write in one go, collected so that the others are still written.
class Problems {
public:
    explicit Problems(QString errorDomain) : m_domain(std::move(errorDomain)) {}
    // Logs the message and keeps it; the first code becomes the error's code.
    void add(int code, const QString& message);
    // Fills `error` with every message; true when there was none.
    bool report(Error* error) const;

private:
    QString m_domain;
    QStringList m_messages;
    int m_code = 0;
};

// What a store remembers of a file it read, to tell later whether someone else changed it.
struct Fingerprint {
    qint64 size = -1;
    QDateTime modified;
    QByteArray hash;
    bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint(const QString& path, const QByteArray& bytes);

// What the file system says of a file without reading it. Equal status means the file was neither
// written nor replaced since: a write moves the change time, a rename brings another inode.
struct FileStatus {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStatus&) const = default;
};

// The status of the regular file at `path` (a link is not followed); nothing for anything else.
std::optional<FileStatus> fileStatus(const QString& path);

// The whole content of the regular file at `path` (never read through a link) and, when given, its
// fingerprint. Nothing when it cannot be read, is no regular file, or is larger than `maximumSize`
// (then `tooLarge` is set).
// `status`, when given, gets the status of the file read.
std::optional<QByteArray> readFile(const QString& path, qint64 maximumSize, Fingerprint* fingerprint = nullptr,
                                   bool* tooLarge = nullptr, FileStatus* status = nullptr);

// The rest of the open file `fd`, read to its end or until more than `limit` bytes were read (so a
// result longer than `limit` means the file is larger); nothing on a read error, with errno set.
// `size`, the size the file was seen with, only sizes the buffer.
std::optional<QByteArray> readAll(int fd, qint64 size, qint64 limit);

// Whether the file at `path` still is what `known` describes (a missing file is not).
bool isUnchanged(const QString& path, const Fingerprint& known);

} // namespace VdirFiles
