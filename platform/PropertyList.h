#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Property-list files: XML or binary plists are read, XML plists are written.
//
// Values map to QVariant as follows: string <-> QString, boolean <-> bool, integer <-> qint64,
// real <-> double, date <-> QDateTime (UTC, whole seconds), data <-> QByteArray,
// array <-> QVariantList, dictionary <-> QVariantMap. Other QVariant types (and null entries) cannot
// be written and make the write fail with UnsupportedValue.
class PropertyList {
public:
    static constexpr const char* kErrorDomain = "PropertyListError";
    enum Code {
        FileNotFound = 1,
        ReadFailed = 2,
        ParseFailed = 3,
        UnsupportedValue = 4,
        WriteFailed = 5,
    };

    // Arrays and dictionaries nest at most this deep; a deeper property list does not parse.
    static constexpr int kMaxDepth = 256;

    // Reads a whole regular file. A missing file gives FileNotFound, a path that is not a regular file
    // (a FIFO, a device, a folder) gives ReadFailed without blocking, a file that does not parse (or
    // nests deeper than kMaxDepth, or holds a string or key with a NUL character) gives ParseFailed;
    // the file is never changed.
    static std::optional<QVariant> read(const QString& path, Error* error = nullptr);

    // Parses XML or binary plist bytes.
    static std::optional<QVariant> fromData(const QByteArray& data, Error* error = nullptr);

    // Serialises to an XML plist.
    static std::optional<QByteArray> toXml(const QVariant& value, Error* error = nullptr);
    // The same through a tree of libplist's nodes: the bytes toXml() gives are these, byte for byte.
    // toXml() uses it for what it does not write itself (reals, data) and for every failure.
    static std::optional<QByteArray> toXmlThroughLibrary(const QVariant& value, Error* error = nullptr);

    // Writes an XML plist whole and atomically (temporary file, then rename), mode 0600, creating a
    // missing parent folder with mode 0700. On failure the previous file is left as it was.
    static bool write(const QString& path, const QVariant& value, Error* error = nullptr);
    // The same for XML a caller already has from toXml().
    static bool writeXml(const QString& path, const QByteArray& xml, Error* error = nullptr);
};
