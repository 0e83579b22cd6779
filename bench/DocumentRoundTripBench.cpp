// The document task's whole round trip for a 16, 64 and 256 MiB document: command, download into the
// task folder, open (a recording opener), one change written in place, upload through the folder
// watch, end. Against a loopback CRM server in a child process (so that the peak memory measured is
// the client's alone), and, as the baseline, a raw HTTP GET plus POST of the same bytes.
//
// Counters per size: task_ms and raw_ms (mean per iteration), ratio (task / raw), peak_above_MiB (the
// process's peak resident size during the task round trips above the resident size before them).
//
//   bench_document_round_trip [--benchmark_filter=...]
#include "BenchSupport.h"
#include "CrmServer.h"
#include "RuzeDerCommunicationCenter.h"
#include "TADocumentTask.h"
#include "TATaskManager.h"
#include "TestConfigurationStore.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <libxml/parser.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kTicket = QStringLiteral("7T-bench");
constexpr int kTimeoutMs = 300000;

struct BenchContext {
    QString base;        // http://127.0.0.1:PORT
    QString serviceUrl;
    QString folder;
};
BenchContext* context = nullptr;
std::atomic<int> opens { 0 };

// Turns the main event loop until `done` holds; false after the time-out.
bool turnUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > kTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One raw GET of the document into a file and one raw POST of that file.
bool rawGetAndPost(qint64 sizeMiB, const QString& output)
{
    QNetworkAccessManager network;
    {
        QFile file(output);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(context->base + QStringLiteral("/raw%1").arg(sizeMiB))));
        reply->setReadBufferSize(kMiB);
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, [&] { file.write(reply->readAll()); });
        if (!BenchSupport::finished(reply) || file.size() != sizeMiB * kMiB)
            return false;
    }
    QFile input(output);
    input.open(QIODevice::ReadOnly);
    QNetworkRequest request { QUrl(context->base + QStringLiteral("/sink")) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, input.size());
    return BenchSupport::finished(network.post(request, &input));
}

// One document task round trip; false when a step did not happen.
bool roundTrip(qint64 sizeMiB)
{
    TATaskManager& manager = TATaskManager::sharedTaskManager();
    QUrl url(context->serviceUrl);
    url.setQuery(QStringLiteral("Module=VlDwa&DocumentId=%1").arg(sizeMiB));
    const QVariantMap attributes { { "Module", "VlDwa" }, { "DocumentId", QString::number(sizeMiB) } };
    const auto task = std::dynamic_pointer_cast<TADocumentTask>(TATaskManager::taskForURL(url, attributes));
    if (!task)
        return false;
    const int opensBefore = opens.load();
    manager.registerTask(task);
    if (!turnUntil([&] { return opens.load() > opensBefore && task->state() == TaTaskStatus::editing; }))
        return false;
    const std::optional<qint64> downloaded = task->lastUploadedMTime();
    {
        // The user's change, written in place.
        QFile copy(task->filePath());
        if (!copy.open(QIODevice::ReadWrite))
            return false;
        copy.write(QByteArray(4096, 'e'));
    }
    const bool uploaded = turnUntil([&] {
        return task->lastUploadedMTime() != downloaded && task->state() == TaTaskStatus::editing;
    });
    manager.endTask(task);
    return uploaded;
}

void BM_DocumentRoundTrip(benchmark::State& state)
{
    const qint64 sizeMiB = state.range(0);
    const QString output = context->folder + QStringLiteral("/raw.bin");
    RuzeDerCommunicationCenter::sharedCommunicationCenter();
    // One unmeasured round each, so that first-use costs are not counted.
    if (!roundTrip(sizeMiB) || !rawGetAndPost(sizeMiB, output)) {
        state.SkipWithError("warm-up failed");
        return;
    }
    double taskMs = 0;
    double rawMs = 0;
    double peakAbove = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        const double before = BenchSupport::statusMiB("VmRSS:");
        BenchSupport::resetPeakResidentSize();
        timer.start();
        if (!roundTrip(sizeMiB)) {
            state.SkipWithError("round trip failed");
            break;
        }
        taskMs += double(timer.nsecsElapsed()) / 1e6;
        peakAbove = std::max(peakAbove, BenchSupport::statusMiB("VmHWM:") - before);
        timer.restart();
        if (!rawGetAndPost(sizeMiB, output)) {
            state.SkipWithError("raw transfer failed");
            break;
        }
        rawMs += double(timer.nsecsElapsed()) / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["task_ms"] = taskMs / n;
    state.counters["raw_ms"] = rawMs / n;
    state.counters["ratio"] = rawMs > 0 ? taskMs / rawMs : 0;
    state.counters["peak_above_MiB"] = peakAbove;
}

// The server side, run in the child process: serves the documents until its standard input closes.
int serve(const QString& folder)
{
    Fixtures::CrmServer server;
    server.setRecordingCalls(false);
    server.http().setRecordingRequests(false);
    server.issueTicket(kTicket);
    for (const qint64 size : { 16, 64, 256 }) {
        const QString path = folder + QStringLiteral("/document%1.bin").arg(size);
        server.withModel([&](Fixtures::CrmModel& model) {
            model.documents[size].fileName = QStringLiteral("Document %1.docx").arg(size);
            model.documents[size].contentFile = path;
            // Neither locked nor checked in: every round starts alike.
            model.documents[size].checkoutStatus = QStringLiteral("NotSupported");
        });
        BenchSupport::routeRawFile(server, QStringLiteral("/raw%1").arg(size), path);
    }
    BenchSupport::routeSink(server);
    return BenchSupport::serveUntilInputCloses(server);
}

} // namespace

BENCHMARK(BM_DocumentRoundTrip)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--serve") {
        QCoreApplication app(argc, argv);
        xmlInitParser();
        return serve(QString::fromLocal8Bit(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    xmlInitParser();

    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
    for (const qint64 size : { 16, 64, 256 }) {
        if (!folder.isValid() || !BenchSupport::writeRandomFile(folder.filePath(QStringLiteral("document%1.bin").arg(size)), size * kMiB)) {
            std::cerr << "cannot write the test documents\n";
            return 1;
        }
    }
    QProcess server;
    const quint16 port = BenchSupport::startServerProcess(server, { QStringLiteral("--serve"), folder.path() });
    if (port == 0) {
        std::cerr << "the server process did not start\n";
        return 1;
    }
    BenchContext bench;
    bench.base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    bench.serviceUrl = bench.base + QLatin1String(Fixtures::CrmServer::kServicePath);
    bench.folder = folder.path();
    context = &bench;

    TestConfigurationStore& store = TestConfigurationStore::install(folder.filePath(QStringLiteral("configuration")));
    store.updateSite({ { "Sitename", RuzeDerConfigurationManager::siteNameForURL(QUrl(bench.serviceUrl)) },
                       { "ServiceURL", bench.serviceUrl }, { "Ticket", kTicket } });
    const QString support = folder.filePath(QStringLiteral("support"));
    QDir().mkpath(support);
    TATaskManager::sharedTaskManager().setApplicationSupportPath(support);
    Workspace::setOpener([](const QUrl&) {
        ++opens;
        return true;
    });

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    server.closeWriteChannel();
    server.waitForFinished(10000);
    return 0;
}
