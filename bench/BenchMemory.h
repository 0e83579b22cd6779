#pragma once

// Memory figures of the process for the benchmarks (Linux /proc).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

namespace BenchSupport {

// A value of /proc/self/status in MiB ("VmRSS:", "VmHWM:").
inline double statusMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Resets the peak resident size ("VmHWM:") the kernel keeps for the process.
inline void resetPeakResidentSize()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace BenchSupport
