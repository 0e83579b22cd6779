// Opening a document below the launch keeper beside a plain detached start (QProcess::startDetached),
// as the caller sees it: how long the call blocks, with the program holding 300 MB of memory it has
// written. The keeper should block no longer than the plain start (it copies none of the caller's
// memory). The keeper's own private memory is in the counter "keeper_private_MiB": it should stay
// small whatever the caller holds.
#include "LaunchKeeper.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <csignal>

namespace {

QByteArray& heldMemory()
{
    static QByteArray memory(300 * 1024 * 1024, 'x');
    return memory;
}

// Private memory of a process in MiB (/proc/PID/smaps_rollup).
double privateMiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    double kib = 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:"))
            kib += line.split(':').value(1).trimmed().split(' ').value(0).toDouble();
    return kib / 1024.0;
}

void BM_LaunchKeeper(benchmark::State& state)
{
    heldMemory().fill('y');
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    double keeperMiB = 0;
    for (auto _ : state) {
        const auto started = LaunchKeeper::start(program, { QStringLiteral("0.2") });
        if (!started) {
            state.SkipWithError("the keeper could not start");
            return;
        }
        keeperMiB = privateMiB(started->keeperPid);
    }
    state.counters["keeper_private_MiB"] = keeperMiB;
}
BENCHMARK(BM_LaunchKeeper)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PlainDetachedStart(benchmark::State& state)
{
    heldMemory().fill('z');
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    for (auto _ : state)
        QProcess::startDetached(program, { QStringLiteral("0.2") });
}
BENCHMARK(BM_PlainDetachedStart)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    // The keeper built beside this benchmark.
    LaunchKeeper::setKeeperProgram(QStringLiteral(VELMORA_LAUNCH));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
