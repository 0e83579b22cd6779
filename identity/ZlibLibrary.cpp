/*
 * Resolves zlib functions through dlopen and dlsym. The first symbol() call opens the file once
 * under m_openOnce and keeps any failure text in m_openError; every later call reuses that handle
 * or that error. The shared instance is allocated and never deleted, so its handle stays open past
 * static destruction.
 */
#include "ZlibLibrary.h"

#include <dlfcn.h>

#include <tuple>

namespace orvane {

ZlibLibrary& ZlibLibrary::shared()
{
    static ZlibLibrary* const library = new ZlibLibrary(QStringLiteral("libz.so.1"));
    return *library;
}

ZlibLibrary::ZlibLibrary(QString fileName)
    : m_fileName(std::move(fileName))
{
}

void* ZlibLibrary::symbol(const char* name, QString* error)
{
    std::call_once(m_openOnce, [this] {
        // RTLD_LOCAL keeps the loaded symbols out of the global symbol namespace, so they are
        // reached only through this handle.
        m_handle = dlopen(m_fileName.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!m_handle) {
            const char* reason = dlerror();
            m_openError = QStringLiteral("cannot load %1: %2")
                              .arg(m_fileName, reason ? QString::fromLocal8Bit(reason) : QString());
        }
    });
    if (!m_handle) {
        if (error)
            *error = m_openError;
        return nullptr;
    }
    // dlerror() is cleared first so that a stale message from another lookup is not reported.
    std::ignore = dlerror();
    void* function = dlsym(m_handle, name);
    if (!function && error) {
        const char* reason = dlerror();
        *error = QStringLiteral("%1 has no function %2: %3")
                     .arg(m_fileName, QString::fromLatin1(name),
                          reason ? QString::fromLocal8Bit(reason) : QString());
    }
    return function;
}

} // namespace orvane
