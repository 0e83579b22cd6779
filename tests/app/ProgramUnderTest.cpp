/*
 * Launches the built program as child processes that share one temporary home. The constructor
 * creates run, data, config and home folders and points the XDG and HOME variables at them. Each
 * start() passes along the environment as it stands at that moment. Every process stays in
 * m_processes until the destructor kills and deletes it. Its error output builds up in m_logs,
 * because each read drains the channel.
 */
#include "ProgramUnderTest.h"

#include "TestSupport.h"

#include <QDir>
#include <QProcess>

ProgramUnderTest::ProgramUnderTest(const QString& programPath, const QString& platform)
    : m_programPath(programPath)
{
    for (const char* folder : {"run", "data", "config", "home"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(folder));
    // The XDG base-directory rules want the runtime folder open to its owner alone, and Qt warns
    // about a runtime folder with other permissions.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    m_environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
}

ProgramUnderTest::~ProgramUnderTest()
{
    for (QProcess* process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
}

void ProgramUnderTest::setEnvironmentVariable(const QString& name, const std::optional<QString>& value)
{
    if (value)
        m_environment.insert(name, *value);
    else
        m_environment.remove(name);
}

QProcess* ProgramUnderTest::start(const QStringList& arguments, const QString& workingFolder)
{
    auto* process = new QProcess;
    m_processes.append(process);
    process->setProcessEnvironment(m_environment);
    if (!workingFolder.isEmpty())
        process->setWorkingDirectory(workingFolder);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(m_programPath, arguments);
    process->waitForStarted(10000);
    return process;
}

int ProgramUnderTest::runToEnd(const QStringList& arguments, const QString& workingFolder)
{
    QProcess* process = start(arguments, workingFolder);
    if (!process->waitForFinished(30000))
        return -1;
    // A crash gives -1 even when exitCode holds a value. So does a run longer than 30 seconds, and
    // that process keeps running until the destructor kills it.
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

QByteArray ProgramUnderTest::log(QProcess* process)
{
    // readAllStandardError returns only bytes not read before, so they are appended to the stored
    // text; log and waitForLog thus see all error output read since the process started.
    QByteArray& log = m_logs[process];
    log += process->readAllStandardError();
    return log;
}

bool ProgramUnderTest::waitForLog(QProcess* process, const QByteArray& text)
{
    return TestSupport::waitUntil([&] { return log(process).contains(text); }, 30000);
}

QString ProgramUnderTest::applicationSupportPath() const
{
    return m_dir.filePath(QStringLiteral("data/Velmora Vez edova"));
}
