/*
 * Implements the helpers declared in TestSupport.h. They poll a condition while running the event
 * loop, read and write whole files, run a child process with a time limit and build paths into the
 * source tree. PrivateXdgFolders redirects the XDG variables in its constructor and puts back the
 * saved values in its destructor, so its lifetime bounds the redirect.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace TestSupport {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even when timeoutMs is 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Each round handles events for at most 20 ms and then sleeps 1 ms, so work queued from
        // other threads can arrive without the loop spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    // QFile does not create folders, so the parent path is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure.
    return file.write(data) == data.size();
}

ProcessResult runProcess(const QString& program, const QStringList& arguments,
                         const QByteArray& input, int timeoutMs)
{
    ProcessResult result;
    QProcess process;
    process.start(program, arguments);
    // On a failed start the result keeps exitCode -1 and empty outputs.
    if (!process.waitForStarted(timeoutMs))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Closing stdin even without input gives the child end of file, so a program reading stdin
    // does not hang.
    process.closeWriteChannel();
    // waitForStarted and waitForFinished each get timeoutMs, so a run can take up to twice that.
    // On timeout the child is killed and reaped, and the result stays -1 with no output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash is reported as -1, like a timeout.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

QString sourcePath(const QString& relative)
{
    return QStringLiteral(VELMORA_TESTS_SOURCE_DIR "/") + relative;
}

PrivateXdgFolders::PrivateXdgFolders(const QString& root, const QList<const char*>& alsoRestored)
{
    QList<const char*> names { "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP" };
    names.append(alsoRestored);
    for (const char* name : names)
        m_saved.append({ name, qgetenv(name) });
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    qputenv("XDG_CONFIG_DIRS", (root + "/etc").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_DATA_DIRS", (root + "/share:/usr/share").toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");
}

PrivateXdgFolders::~PrivateXdgFolders()
{
    for (const auto& [name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

} // namespace TestSupport
