#pragma once

#include <QString>

#include <mutex>

namespace orvane {

// zlib opened at run time: the library never links zlib, it loads the system's copy on first use and
// looks functions up by name. The handle is opened once and never closed.
class ZlibLibrary {
public:
    // The system's zlib, "libz.so.1"; made on first use and kept for the life of the process.
    static ZlibLibrary& shared();

    // A loader for another file name (tests use names that do not exist or lack zlib's functions).
    explicit ZlibLibrary(QString fileName);
    ZlibLibrary(const ZlibLibrary&) = delete;
    ZlibLibrary& operator=(const ZlibLibrary&) = delete;

    // Looks `name` up in the library, opening it first when needed. Returns nullptr and sets `error`
    // to a readable reason when the library cannot be opened or lacks the function.
    void* symbol(const char* name, QString* error);

private:
    QString m_fileName;
    std::once_flag m_openOnce;
    void* m_handle = nullptr;
    QString m_openError;
};

} // namespace orvane
