/*
 * Fills byte buffers from an installable source, falling back to the system generator. The mutex
 * guards only the installed function. fill copies the function out before calling it, so the
 * source runs without the lock held and may itself call setSource.
 */
#include "OICRandomSource.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace {
QMutex sourceMutex;
OICRandomSource::Source installedSource;
}

bool OICRandomSource::fill(QByteArray& bytes)
{
    Source source;
    {
        QMutexLocker lock(&sourceMutex);
        source = installedSource;
    }
    if (source)
        return source(bytes);
    // QRandomGenerator::system() reads the kernel's source and never returns partial data.
    const qsizetype words = (bytes.size() + 3) / 4;
    QList<quint32> buffer(words);
    QRandomGenerator::system()->fillRange(buffer.data(), buffer.size());
    memcpy(bytes.data(), buffer.constData(), size_t(bytes.size()));
    return true;
}

OICRandomSource::Source OICRandomSource::setSource(Source source)
{
    QMutexLocker lock(&sourceMutex);
    Source previous = std::move(installedSource);
    installedSource = std::move(source);
    return previous;
}
