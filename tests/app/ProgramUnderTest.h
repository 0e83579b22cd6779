#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

class QProcess;

// Runs the built program as separate processes in private runtime, data and configuration folders
// (shared by every process started through one instance, as for one user). Processes still running
// at the end are killed.
class ProgramUnderTest {
public:
    // `platform`: the Qt platform plugin the processes use ("offscreen", "xcb").
    ProgramUnderTest(const QString& programPath, const QString& platform);
    ~ProgramUnderTest();

    // Sets (or, without a value, removes) a variable of the environment of the processes started from
    // now on.
    void setEnvironmentVariable(const QString& name, const std::optional<QString>& value);

    // Starts the program (in `workingFolder`, else in the test's own); the process stays owned by this
    // object.
    QProcess* start(const QStringList& arguments = {}, const QString& workingFolder = {});
    // Runs the program to its end; its exit status, or -1 when it crashed or did not end.
    int runToEnd(const QStringList& arguments, const QString& workingFolder = {});
    // Waits until the error output of `process` holds `text`.
    bool waitForLog(QProcess* process, const QByteArray& text);
    // The error output of `process` read so far.
    QByteArray log(QProcess* process);

    // The application-support folder of the processes.
    QString applicationSupportPath() const;

private:
    QString m_programPath;
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    QList<QProcess*> m_processes;
    QHash<QProcess*, QByteArray> m_logs;
};
