// A calendar run and a contacts run against a loopback CRM server, at three sizes:
// scale 1 is 1,000 appointments (3 participants each from a pool of 200 persons) and a selection of
// 500 persons (one in ten with a picture); scales 10 and 100 are ten and a hundred times that. The
// work should grow linearly: each scale within about 12 times the one below, for the first run
// (everything new) and for a second, unchanged run. "peak_MiB" is the peak resident size of the
// process while the first run made its world and ran, and while the unchanged run ran (starting from
// what the first run left resident); "cpu_s" the CPU time (user and system, every thread) of the timed
// run, less noisy than the wall time on a busy machine. The server runs in a child process: neither
// figure counts it; "server_cpu_s" is its CPU time during the timed run.
//
// BM_LoadLegacySpelling is the start-up alone, with a timers file of an older version (no CRM).
//
//   bench_sync [--benchmark_filter=...]
//
// Each case runs in a process of its own (BenchApart.h). bench/sync-ratios runs the cases several
// rounds and prints the medians and the growth per scale.
#include "BenchApart.h"
#include "BenchSupport.h"
#include "CrmServer.h"
#include "PropertyList.h"
#include "Reachability.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "SerialQueue.h"
#include "TAAddressbookUtility.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <libxml/parser.h>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// CPU seconds of the whole process so far.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr const char* kTicket = "7T-bench-ticket";

// CPU seconds of another process so far (the CRM's), from /proc; 0 when it cannot be read.
double childCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

class BenchStore : public RuzeDerConfigurationManager {
public:
    explicit BenchStore(const QString& folder) : RuzeDerConfigurationManager(folder) {}
    static void install(const QString& folder) { setInstance(std::make_unique<BenchStore>(folder)); }
};

// The CRM of one world: the scaled model on a loopback server, in a child process of its own so that
// the memory and CPU time measured are the program's alone. Serves until the parent closes its input.
int serve(int scale)
{
    Fixtures::CrmServer server;
    server.http().setRecordingRequests(false);
    server.issueTicket(QString::fromLatin1(kTicket));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const int pool = 200 * scale;
    server.withModel([&](Fixtures::CrmModel& model) {
        model.syncRangeStart = now.addDays(-20);
        model.syncRangeEnd = now.addDays(80);
        auto personRecord = [](int id) {
            return QVariantMap{{"PersonId", qint64(id)}, {"PersonFirstName", QString("First%1").arg(id)},
                               {"PersonLastName", QString("Last%1").arg(id)},
                               {"EMail", QStringList{QString("p%1@example.test").arg(id)}},
                               {"PhoneDirect", QStringList{QString("+49 30 %1").arg(id)}},
                               {"PersonAddress", QVariantMap{{"Address1", QString("Street %1").arg(id)}, {"City", "Bonn"}}}};
        };
        // The pool's records are made once and shared by the appointments, as a CRM's would be.
        QVariantList poolRecords;
        poolRecords.reserve(pool);
        for (int id = 1; id <= pool; ++id)
            poolRecords.append(personRecord(id));
        for (int i = 0; i < 1000 * scale; ++i) {
            QVariantList participants;
            for (int p = 0; p < 3; ++p)
                participants.append(poolRecords.at((i * 7 + p * 13) % pool));
            const QDateTime start = now.addDays(-15 + i % 90).addSecs(3600 * (i % 9));
            model.appointments.append({{"AppointmentId", qint64(i + 1)}, {"TaskName", "Meeting"},
                                       {"AppointmentText", QString("Topic %1").arg(i)}, {"StartTime", start},
                                       {"EndDate", start.addSecs(3600)}, {"Participants", participants}});
        }
        Fixtures::CrmSelection selection{5, "Customers", {}};
        for (int i = 0; i < 500 * scale; ++i) {
            const int id = 100000 + i;
            QVariantMap person = personRecord(id);
            if (i % 10 == 0) {
                person.insert("PersonPictureId", qint64(id));
                model.pictures.insert(id, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(2048, char(i % 251)));
            }
            model.persons.insert(id, person);
            selection.personIds.append(id);
        }
        model.selections = {selection};
    });
    return BenchSupport::serveUntilInputCloses(server);
}

// One world per run: data folders, a CRM with the scaled model, a site with both syncs on.
struct World {
    const int scale;
    QTemporaryDir data;
    QProcess server;
    std::unique_ptr<TAAddressbookUtility> utility;
    std::unique_ptr<TASynchronizationManager> manager;
    QVariantMap site;

    explicit World(int scale)
        : scale(scale)
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        QDir().mkpath(data.filePath("support"));
        TATaskManager::sharedTaskManager().setApplicationSupportPath(data.filePath("support"));
        BenchStore::install(data.filePath("config"));
        // Making the model of the largest scale takes a while.
        const quint16 port = BenchSupport::startServerProcess(server, {"--serve", QString::number(scale)}, 300000);
        if (port == 0)
            qFatal("the CRM process did not start");
        const QString serviceUrl = QStringLiteral("http://127.0.0.1:%1").arg(port) + QLatin1String(Fixtures::CrmServer::kServicePath);
        site = {{"Sitename", RuzeDerConfigurationManager::siteNameForURL(QUrl(serviceUrl))},
                {"ServiceURL", serviceUrl}, {"Ticket", QString::fromLatin1(kTicket)}, {"SyncParticipants", true},
                {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}}}};
        RuzeDerConfigurationManager::sharedConfigurationManager().updateSite(site);
        utility = std::make_unique<TAAddressbookUtility>();
        TAAddressbookUtility::setInstance(utility.get());
        manager = std::make_unique<TASynchronizationManager>();
        drain();
    }
    ~World()
    {
        manager.reset();
        TAAddressbookUtility::setInstance(nullptr);
        server.closeWriteChannel();
        server.waitForFinished(30000);
    }
    void drain()
    {
        manager->calendarAndAddressbookQueue().sync([] {});
        QCoreApplication::processEvents();
    }
    // Runs the calendar and the contacts; whether both took in the whole model. A run that failed (a
    // reply that timed out on a busy machine) would do less than the figures are for.
    bool runBoth()
    {
        manager->syncCalendarNowForSite(site);
        manager->syncAddressbookNowForSite(site);
        drain();
        return manager->allSyncedEventIDs().size() == 1000 * scale
            && manager->allSyncedABPersonIDs().size() == (200 + 500) * scale;
    }
};

void BM_FirstRun(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        BenchSupport::resetPeakResidentSize();
        World world(int(state.range(0)));
        state.ResumeTiming();
        const double cpu = processCpuSeconds();
        const double serverCpu = childCpuSeconds(world.server.processId());
        const bool complete = world.runBoth();
        state.PauseTiming();
        state.counters["cpu_s"] = processCpuSeconds() - cpu;
        state.counters["server_cpu_s"] = childCpuSeconds(world.server.processId()) - serverCpu;
        state.counters["contacts"] = double(QDir(world.data.filePath("velmora-web-extensions/contacts/default")).count());
        state.counters["timers_writes"] = world.manager->timersFileWrites();
        state.counters["peak_MiB"] = BenchSupport::statusMiB("VmHWM:");
        state.ResumeTiming();
        if (!complete)
            state.SkipWithError("a run did not take in the whole model");
    }
}

void BM_UnchangedRun(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        BenchSupport::resetPeakResidentSize();
        World world(int(state.range(0)));
        const bool firstComplete = world.runBoth();
        const int writes = world.manager->timersFileWrites();
        // The peak of the unchanged run itself, from what the first run left resident.
        BenchSupport::resetPeakResidentSize();
        state.ResumeTiming();
        const double cpu = processCpuSeconds();
        const double serverCpu = childCpuSeconds(world.server.processId());
        const bool complete = world.runBoth();
        state.PauseTiming();
        state.counters["cpu_s"] = processCpuSeconds() - cpu;
        state.counters["server_cpu_s"] = childCpuSeconds(world.server.processId()) - serverCpu;
        state.counters["timers_writes"] = world.manager->timersFileWrites() - writes;
        state.counters["peak_MiB"] = BenchSupport::statusMiB("VmHWM:");
        state.ResumeTiming();
        if (!firstComplete || !complete)
            state.SkipWithError("a run did not take in the whole model");
    }
}

// Start-up with the timers file of an older version: N event bindings under a spelling of the site
// other than the canonical one and N under the canonical one, a tenth of them the same. The timed
// start moves them into one entry and writes the file once ("timers_writes"); "next_cpu_s" is the CPU
// time of the start after it, which finds nothing to move. Both should grow linearly with N.
void BM_LoadLegacySpelling(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString canonical = RuzeDerConfigurationManager::siteNameForURL(QUrl(QStringLiteral("https://crm.example.test/")));
    QString bare = canonical;
    bare.chop(1);
    if (RuzeDerConfigurationManager::canonicalSitename(bare) != canonical)
        qFatal("the bare spelling is not another spelling of the site");
    const auto bindings = [](int first, int count) {
        QVariantList list;
        for (int i = first; i < first + count; ++i)
            list.append(QVariantMap{{"EventUID", QStringLiteral("event-%1").arg(i)}, {"AppointmentId", qint64(i)}});
        return list;
    };
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const QString support = data.filePath("support");
        QDir().mkpath(support);
        TATaskManager::sharedTaskManager().setApplicationSupportPath(support);
        BenchStore::install(data.filePath("config"));
        // The site is configured: a start removes the bindings of a site the configuration lacks.
        RuzeDerConfigurationManager::sharedConfigurationManager().updateSite(
            {{"Sitename", canonical}, {"ServiceURL", QStringLiteral("https://crm.example.test/")}});
        // The calendar is there: a new one would drop the bindings.
        QDir().mkpath(data.filePath("velmora-web-extensions/calendars/velmora"));
        const QVariantMap file{{"calsync_" + bare, QVariantMap{{"eventIDs", bindings(0, count)}}},
                               {"calsync_" + canonical, QVariantMap{{"eventIDs", bindings(count - count / 10, count)}}}};
        if (!PropertyList::write(QDir(support).filePath("timers.plist"), file))
            qFatal("could not write the timers file");
        auto utility = std::make_unique<TAAddressbookUtility>();
        TAAddressbookUtility::setInstance(utility.get());
        state.ResumeTiming();
        auto manager = std::make_unique<TASynchronizationManager>();
        state.PauseTiming();
        state.counters["timers_writes"] = manager->timersFileWrites();
        state.counters["bindings"] = double(manager->allSyncedEventIDs().size());
        manager.reset();
        const double cpu = processCpuSeconds();
        manager = std::make_unique<TASynchronizationManager>();
        state.counters["next_cpu_s"] = processCpuSeconds() - cpu;
        manager.reset();
        TAAddressbookUtility::setInstance(nullptr);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FirstRun)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnchangedRun)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadLegacySpelling)->Arg(10000)->Arg(20000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    xmlInitParser();
    if (argc == 3 && std::string(argv[1]) == "--serve")
        return serve(std::atoi(argv[2]));
    if (const std::optional<int> status = BenchSupport::runCasesApart(argc, argv))
        return *status;
    Reachability::setStatusOverride(Reachability::Reachable);
    BenchSupport::runCasesHere();
    xmlCleanupParser();
    return 0;
}
