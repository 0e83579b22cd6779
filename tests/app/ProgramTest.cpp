// The installed program as a user meets it: started as a process, reached by later starts, stopped by
// a signal.
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* folder : {"run", "data", "config", "home"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void TearDown() override
    {
        for (QProcess* process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
    }

    QProcess* start(const QStringList& arguments = {})
    {
        auto* process = new QProcess;
        m_processes.append(process);
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QStringLiteral(VELMORA_PROGRAM_PATH), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Waits until the process's error output holds `text`; returns everything read so far.
    bool waitForLine(QProcess* process, const QString& text)
    {
        QByteArray& log = m_logs[process];
        return TestSupport::waitUntil(
            [&] {
                log += process->readAllStandardError();
                return log.contains(text.toUtf8());
            },
            30000);
    }

    int runToEnd(const QStringList& arguments)
    {
        QProcess* process = start(arguments);
        if (!process->waitForFinished(30000))
            return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    QList<QProcess*> m_processes;
    QHash<QProcess*, QByteArray> m_logs;
};

const QString kNoTray = QStringLiteral("No system tray is available");
const QString kOneArgument = QStringLiteral("Handling a start request with 1 argument(s)");

TEST_F(ProgramTest, RunsWithoutTrayTakesLaterStartsAndEndsOnSigterm)
{
    QProcess* first = start();
    ASSERT_TRUE(waitForLine(first, kNoTray)) << m_logs[first].constData();
    EXPECT_EQ(first->state(), QProcess::Running);

    EXPECT_EQ(runToEnd({QStringLiteral("VELMORA-EXTENSIONS:https://crm.example/?Ticket=7Tsecret")}), 0);
    ASSERT_TRUE(waitForLine(first, QStringLiteral("Ignored an argument"))); // the scheme is compared exactly
    EXPECT_EQ(runToEnd({QStringLiteral("velmora-extensions:https://crm.example/?Ticket=7Tsecret")}), 0);
    ASSERT_TRUE(waitForLine(first, QStringLiteral("velmora-extensions commands")));
    EXPECT_FALSE(m_logs[first].contains("7Tsecret")); // tickets never reach the log

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(ProgramTest, NextStartListensAfterTheFirstWasKilled)
{
    QProcess* first = start();
    ASSERT_TRUE(waitForLine(first, kNoTray));
    first->kill(); // SIGKILL: the socket file stays behind
    ASSERT_TRUE(first->waitForFinished(30000));

    QProcess* second = start();
    ASSERT_TRUE(waitForLine(second, kNoTray)) << m_logs[second].constData();
    EXPECT_EQ(runToEnd({QStringLiteral("velmora:https://crm.example/")}), 0);
    EXPECT_TRUE(waitForLine(second, kOneArgument));
    ::kill(pid_t(second->processId()), SIGINT);
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
}

} // namespace
