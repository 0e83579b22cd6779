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

    // How much a property list may hold before it is refused unparsed: its size in bytes and the
    // number of values it expands to. Each dictionary key counts as a value; in the binary form an
    // object that several containers refer to counts once per reference, as parsing copies it each
    // time (a few kilobytes of arrays that refer to the same arrays would expand to gigabytes).
    struct Bounds {
        qint64 bytes;
        qint64 values;
    };
    // Whatever the bounds, a property list unfolds to at most one value per byte of it and to strings
    // and data of at most 64 bytes per byte of it. Without shared containers every value but the
    // first takes a reference of a byte or more in the file, so no file of ours or of another tool
    // comes near; a binary file whose lists refer to the same lists does, and a few kilobytes of it
    // would otherwise unfold to millions of values, each costing hundreds of bytes of memory.
    static constexpr qint64 kValuesPerByte = 1;
    static constexpr qint64 kTextPerByte = 64;
    // libplist compares each key of a dictionary it reads from XML with keys before it in the same
    // dictionary: with all of them up to 250 keys, beyond that with those in the key's bucket of a
    // table of 4,096 buckets, which keys made to hash alike fill alone. So the dictionaries of a
    // property list may hold at most this many pairs of keys between them (n keys make n(n-1)/2
    // pairs): one dictionary of 5,793 keys, or millions of the few keys a binding has. A binary
    // list counts alike, each dictionary once per reference, as it is written back as XML. No file
    // of ours comes near: the configuration and the timers file hold a key or two per site in
    // their top dictionaries and a few in each record.
    static constexpr qint64 kKeyPairs = qint64(1) << 24;
    // Each of those compares reads both keys as far as they agree (strcmp): keys made alike but for
    // their last bytes are read whole, and 5,793 keys of 1,000 bytes took 2.1 s. So the pairs of keys
    // compared may also hold at most this many bytes between them, each pair counting the lengths of
    // both its keys as the reader holds them (a dictionary of n keys of L bytes: n(n-1)L). Measured
    // with libplist 2.2 (bench_stores, BM_ReadKeysComparedAtTheBound): reading keys costs 0.06 ns a
    // byte while they stay in the processor's cache, and 0.5 to 1 ns a byte for keys of megabytes read
    // from memory on a busy machine. At this bound the compares add 0.3 s to 17 keys of 3.9 MB, the
    // fewest that reach it within the timers file's 64 MiB, and about 0.6 s (up to a second on a busy
    // machine) to 6 keys of 36 MB; 5,793 keys of 32 bytes, at both bounds, read in 0.3 s. The
    // program's files come nowhere near: a thousand sites named in three dictionaries make 0.1 GB.
    static constexpr qint64 kKeyBytes = qint64(1) << 30;
    // libplist replaces the entities of a string or key it reads from XML ("&amp;", "&#38;"...) one
    // at a time, moving the rest of the text after each to close the gap: a text of n entities moves
    // about n times its length, and a configuration of one 8 MB string of "&amp;" took 94 s to read.
    // So replacing the entities of a property list may move at most this many bytes, counted as the
    // reader moves them: each entity the bytes from its ';' to the end of its run of text (comments
    // and CDATA end a run). Measured with libplist 2.2 on a busy machine: 0.02 ns a byte moved within
    // the processor's cache (a string of 41,000 "&amp;"), 0.03 ns for a few entities in front of a
    // string of megabytes; at this bound the entities add about 0.15 s to a file (bench_stores,
    // BM_ReadStoredFileAtItsBounds). The program's files move next to nothing: what it writes escapes
    // the few '&', '<' and '>' of names and addresses of a few dozen bytes.
    static constexpr qint64 kEntityBytes = qint64(1) << 32;
    // The program's small files (configuration, alarms, task records): a few thousand values.
    static constexpr Bounds kSmallFile { qint64(8) * 1024 * 1024, 250000 };
    // The timers file: a binding per copied appointment and person (160 to 270 bytes and 5 to 9
    // values each as the program writes it), about 20 MB and a million and a half values for a hundred
    // thousand appointments and their persons, 56 MB and two million values with three persons of
    // their own to each.
    static constexpr Bounds kLargeFile { qint64(64) * 1024 * 1024, 4000000 };

    // Reads a whole regular file (following a link). A missing file gives FileNotFound, a path that is
    // not a regular file (a FIFO, a device, a folder) gives ReadFailed without blocking, a file larger
    // than `bounds` allows gives ParseFailed before it is read, a file that does not parse (or is
    // beyond `bounds`, kKeyPairs, kKeyBytes or kEntityBytes, nests deeper than kMaxDepth, or holds a
    // string or key with a NUL character) gives ParseFailed; the file is never changed.
    static std::optional<QVariant> read(const QString& path, Error* error = nullptr, const Bounds& bounds = kSmallFile);

    // Parses XML or binary plist bytes, refusing (ParseFailed) what is beyond `bounds` (or the bounds
    // per byte above) or nests deeper than kMaxDepth before a tree of it is built. XML is judged as
    // libplist's reader reads it: a NUL byte in it, or anything that reader would refuse, is refused.
    static std::optional<QVariant> fromData(const QByteArray& data, Error* error = nullptr,
                                            const Bounds& bounds = kSmallFile);

    // Serialises to an XML plist.
    static std::optional<QByteArray> toXml(const QVariant& value, Error* error = nullptr);
    // The same through a tree of libplist's nodes: the bytes toXml() gives are these, byte for byte.
    // toXml() uses it for what it does not write itself (reals, data) and for every failure.
    static std::optional<QByteArray> toXmlThroughLibrary(const QVariant& value, Error* error = nullptr);

    // Writes an XML plist whole and atomically (temporary file, synced, then renamed over `path`),
    // mode 0600, creating a missing parent folder with mode 0700. A link at `path` is replaced by the
    // file, never written through; a folder there makes the write fail. On failure the previous file
    // is left as it was, and the failure is logged.
    static bool write(const QString& path, const QVariant& value, Error* error = nullptr);
    // The same for XML a caller already has from toXml().
    static bool writeXml(const QString& path, const QByteArray& xml, Error* error = nullptr);

    // The date nearest to `date` that a property list can hold: whole seconds, at most 2^31 seconds
    // before or after 2001-01-01T00:00:00Z (December 1932 to January 2069). Invalid stays invalid.
    static QDateTime storableDate(const QDateTime& date);

    // Keeps a file that could not be read out of the way of the next write: renames whatever is at
    // `path` (a link is renamed, not its target) to "<path>.unreadable-<UTC time>", with "-2", "-3"...
    // when that name is taken. The new path, or none when nothing could be renamed.
    static std::optional<QString> setAside(const QString& path);
};
