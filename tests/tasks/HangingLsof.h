#pragma once

// An lsof that never answers, installed for as long as it lives: each run starts a helper process
// (as lsof does for the calls that may block), notes both pids and waits for ever. Runs are bounded
// by the short time given.

#include "FileUtility.h"
#include "TestSupport.h"

#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

class HangingLsof {
public:
    explicit HangingLsof(int boundMs = 300)
    {
        EXPECT_TRUE(m_folder.isValid());
        const QByteArray runs = QFile::encodeName(runsFile());
        // The helper names the folder, so that only our own processes are ever taken for it.
        const QByteArray script = "#!/bin/sh\n"
                                  "tail -f '" + runs + "' > /dev/null &\n"
                                  "echo \"$$ $!\" >> '" + runs + "'\n"
                                  "wait\n";
        EXPECT_TRUE(TestSupport::writeFile(runsFile(), ""));
        const QString program = m_folder.path() + "/lsof";
        EXPECT_TRUE(TestSupport::writeFile(program, script));
        EXPECT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        setLsofPath(program);
        setLsofTimeoutMs(boundMs);
    }
    ~HangingLsof()
    {
        answerAgain();
        // Whatever a failed test left running.
        for (const qint64 pid : pids())
            if (ours(pid))
                ::kill(pid_t(pid), SIGKILL);
    }
    HangingLsof(const HangingLsof&) = delete;
    HangingLsof& operator=(const HangingLsof&) = delete;

    // The real lsof, with its usual bound, from now on.
    void answerAgain()
    {
        setLsofPath(QString());
        setLsofTimeoutMs(0);
    }
    // How many runs have begun.
    int runs() const { return int(lines().size()); }
    // The pids of each run: the one lsof was started as, then its helper's.
    QList<QList<qint64>> runPids() const
    {
        QList<QList<qint64>> result;
        for (const QByteArray& line : lines()) {
            QList<qint64> pair;
            for (const QByteArray& pid : line.split(' '))
                pair.append(pid.toLongLong());
            result.append(pair);
        }
        return result;
    }
    // Whether the process is one of this stand-in's that still runs (not gone, not a zombie).
    bool ours(qint64 pid) const
    {
        return pid > 0 && TestSupport::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(QFile::encodeName(m_folder.path()));
    }

private:
    QString runsFile() const { return m_folder.path() + "/runs"; }
    QList<QByteArray> lines() const
    {
        QList<QByteArray> found;
        for (const QByteArray& line : TestSupport::readFile(runsFile()).split('\n'))
            if (line.count(' ') == 1)
                found.append(line);
        return found;
    }
    QList<qint64> pids() const
    {
        QList<qint64> all;
        for (const QList<qint64>& run : runPids())
            all += run;
        return all;
    }

    QTemporaryDir m_folder;
};
