/*
 * Routes Qt log messages into the live capture: the constructor points a file-scope pointer at its
 * own list and installs a static handler, which appends each category and message under one mutex.
 * The destructor puts the previous handler back, then clears the pointer. Readers take the same
 * mutex, so lines may arrive from any thread.
 */
#include "LogCapture.h"

#include <QMutex>

namespace {
QMutex captureMutex;
QList<QPair<QString, QString>>* activeLines = nullptr;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&captureMutex);
    activeLines = &m_lines;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&captureMutex);
    activeLines = nullptr;
}

void LogCapture::handler(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    QMutexLocker lock(&captureMutex);
    // Messages arriving after the pointer is cleared are dropped; a message with a null category
    // is stored under "default".
    if (activeLines)
        activeLines->append({QString::fromLatin1(context.category ? context.category : "default"), message});
}

QStringList LogCapture::lines(const QString& category) const
{
    QMutexLocker lock(&captureMutex);
    QStringList result;
    for (const auto& [lineCategory, message] : m_lines) {
        if (lineCategory == category)
            result << message;
    }
    return result;
}

QStringList LogCapture::allLines() const
{
    QMutexLocker lock(&captureMutex);
    QStringList result;
    for (const auto& [category, message] : m_lines)
        result << category + QStringLiteral(": ") + message;
    return result;
}
