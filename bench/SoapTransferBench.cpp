// Moves a 64 MiB document through the stream operations of the binding (1 MiB parts) and, as the
// baseline, the same bytes raw over HTTP, against a loopback CRM server in a child process (so that
// the peak memory measured is the client's alone). Every part is written to a file as it arrives.
//
// Counters: bytes_per_second (by wall-clock time), peak_MiB (the process's peak resident size during the run, reset
// before each benchmark) and rss_before_MiB. BM_SmallCall gives the fixed cost of one call for comparison.
//
//   bench_soap_transfer [--benchmark_filter=...]
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "CrmServer.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <libxml/parser.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

constexpr qint64 kDocumentSize = 64LL * 1024 * 1024;
constexpr qint64 kPartSize = 1024 * 1024;
constexpr qint64 kDownloadId = 1;
constexpr qint64 kUploadId = 2;
const QString kTicket = QStringLiteral("7T-bench");
const QString kVersion = QStringLiteral("13.4.4.0");

struct BenchContext {
    QString serviceUrl;
    QString rawUrl;
    QString sinkUrl;
    QString documentPath;
    QString uploadPath;
    QString outputPath;
};
BenchContext* context = nullptr;

// A value of /proc/self/status in MiB.
double statusMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Measures one benchmark's memory: resets the peak resident size the kernel keeps for the process
// when made, reports it (with the bytes moved) when gone.
class MemoryReport {
public:
    explicit MemoryReport(benchmark::State& state)
        : m_state(state)
        , m_rssBefore(statusMiB("VmRSS:"))
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    ~MemoryReport()
    {
        m_state.counters["peak_MiB"] = statusMiB("VmHWM:");
        m_state.counters["rss_before_MiB"] = m_rssBefore;
        m_state.SetBytesProcessed(int64_t(m_state.iterations()) * kDocumentSize);
    }

private:
    benchmark::State& m_state;
    const double m_rssBefore;
};

// Turns the event loop until the reply has finished; whether it finished without an error. Deletes it.
bool finished(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const bool ok = reply->error() == QNetworkReply::NoError;
    delete reply;
    return ok;
}

bool sameContent(const QString& path, const QString& otherPath)
{
    QFile file(path);
    QFile other(otherPath);
    if (!file.open(QIODevice::ReadOnly) || !other.open(QIODevice::ReadOnly) || file.size() != other.size())
        return false;
    while (!file.atEnd()) {
        if (file.read(kPartSize) != other.read(kPartSize))
            return false;
    }
    return true;
}

std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> newBinding()
{
    return RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(context->serviceUrl);
}

void BM_RawHttpDownload(benchmark::State& state)
{
    const MemoryReport memory(state);
    for (auto _ : state) {
        QFile output(context->outputPath);
        output.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QNetworkAccessManager network;
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(context->rawUrl)));
        reply->setReadBufferSize(kPartSize);
        // Each piece is written as it arrives, the rest when the reply has finished.
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { output.write(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, [&] { output.write(reply->readAll()); });
        if (!finished(reply) || output.size() != kDocumentSize)
            state.SkipWithError("raw download failed");
    }
}

void BM_ReadStreamDownload(benchmark::State& state)
{
    const MemoryReport memory(state);
    for (auto _ : state) {
        QFile output(context->outputPath);
        output.open(QIODevice::WriteOnly | QIODevice::Truncate);
        auto begin = std::make_shared<tns1_BeginReadStream>();
        begin->setDocumentId(double(kDownloadId));
        const auto opened = newBinding()->BeginReadStreamUsingParameters(begin, kVersion, kVersion, kTicket);
        const auto streams = opened->bodyPartsOfClass<tns1_BeginReadStreamResponse>();
        if (streams.isEmpty() || streams.first()->Length() != double(kDocumentSize)) {
            state.SkipWithError("BeginReadStream failed");
            break;
        }
        for (qint64 position = 0; position < kDocumentSize; position += kPartSize) {
            auto part = std::make_shared<tns1_ReadStreamPart>();
            part->setStreamId(streams.first()->StreamId());
            part->setLength(double(kPartSize));
            part->setStreamPosition(double(position));
            const auto reply = newBinding()->ReadStreamPartUsingParameters(part, kVersion, kVersion, kTicket);
            const auto parts = reply->bodyPartsOfClass<tns1_ReadStreamPartResponse>();
            if (parts.isEmpty() || !parts.first()->Response()) {
                state.SkipWithError("ReadStreamPart failed");
                break;
            }
            output.write(*parts.first()->Response());
        }
        newBinding()->EndReadStreamUsingParameters(std::make_shared<tns1_EndReadStream>(), kVersion, kVersion, kTicket);
        if (output.size() != kDocumentSize)
            state.SkipWithError("document incomplete");
    }
    // Outside the timed loop: every byte must have arrived as it was sent.
    if (!sameContent(context->outputPath, context->documentPath))
        state.SkipWithError("the received document differs");
}

void BM_RawHttpUpload(benchmark::State& state)
{
    const MemoryReport memory(state);
    for (auto _ : state) {
        QFile input(context->documentPath);
        input.open(QIODevice::ReadOnly);
        QNetworkAccessManager network;
        QNetworkRequest request { QUrl(context->sinkUrl) };
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, kDocumentSize);
        if (!finished(network.post(request, &input)))
            state.SkipWithError("raw upload failed");
    }
}

void BM_WriteStreamUpload(benchmark::State& state)
{
    const MemoryReport memory(state);
    for (auto _ : state) {
        QFile input(context->documentPath);
        input.open(QIODevice::ReadOnly);
        auto begin = std::make_shared<tns1_BeginWriteStream>();
        begin->setDocumentId(double(kUploadId));
        begin->setSupportsLocking(true);
        const auto opened = newBinding()->BeginWriteStreamUsingParameters(begin, kVersion, kVersion, kTicket);
        const auto streams = opened->bodyPartsOfClass<tns1_BeginWriteStreamResponse>();
        if (streams.isEmpty()) {
            state.SkipWithError("BeginWriteStream failed");
            break;
        }
        for (qint64 position = 0; position < kDocumentSize; position += kPartSize) {
            auto part = std::make_shared<tns1_WriteStreamPart>();
            part->setStreamId(streams.first()->StreamId());
            part->setStreamPosition(double(position));
            part->setDocumentId(double(kUploadId));
            part->setDocumentData(input.read(kPartSize));
            const auto reply = newBinding()->WriteStreamPartUsingParameters(part, kVersion, kVersion, kTicket);
            if (reply->error().isSet() || reply->headers().value_or(QVariantList()).value(0).toInt() != 1) {
                state.SkipWithError("WriteStreamPart failed");
                break;
            }
        }
        auto end = std::make_shared<tns1_EndWriteStream>();
        end->setDocumentId(double(kUploadId));
        end->setStreamId(streams.first()->StreamId());
        end->setSupportsLocking(true);
        const auto ended = newBinding()->EndWriteStreamUsingParameters(end, kVersion, kVersion, kTicket);
        if (ended->error().isSet())
            state.SkipWithError("EndWriteStream failed");
    }
    // Outside the timed loop: the server must hold exactly the document.
    if (!sameContent(context->uploadPath, context->documentPath))
        state.SkipWithError("the uploaded document differs");
}

// The fixed cost of one call, which every part pays: a small request and reply, each on a new
// binding with its own access manager, HTTP thread and connection.
void BM_SmallCall(benchmark::State& state)
{
    for (auto _ : state) {
        const auto reply = newBinding()->EndReadStreamUsingParameters(std::make_shared<tns1_EndReadStream>(),
                                                                      kVersion, kVersion, kTicket);
        if (reply->error().isSet())
            state.SkipWithError("call failed");
    }
}

// The server side, run in the child process: serves the document until its standard input closes.
int serve(const QString& documentPath, const QString& uploadPath)
{
    Fixtures::CrmServer server;
    server.setRecordingCalls(false);
    server.http().setRecordingRequests(false);
    server.issueTicket(kTicket);
    server.withModel([&](Fixtures::CrmModel& model) {
        model.documents[kDownloadId].fileName = QStringLiteral("document.bin");
        model.documents[kDownloadId].contentFile = documentPath;
        model.documents[kUploadId].fileName = QStringLiteral("upload.bin");
        model.documents[kUploadId].contentFile = uploadPath;
    });
    server.http().route(QStringLiteral("/raw"), [documentPath](const Fixtures::HttpRequest&) {
        Fixtures::HttpResponse response;
        response.setHeader("Content-Type", "application/octet-stream");
        response.bodyFile = documentPath;
        return response;
    });
    server.http().route(QStringLiteral("/sink"), [](const Fixtures::HttpRequest&) {
        return Fixtures::HttpResponse::withBody(200, "text/plain", "ok");
    });
    if (!server.start())
        return 1;
    std::printf("PORT %u\n", unsigned(server.http().port()));
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) { }
    return 0;
}

bool writeDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(kPartSize, Qt::Uninitialized);
    for (qint64 written = 0; written < kDocumentSize; written += chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

} // namespace

BENCHMARK(BM_RawHttpDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadStreamDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawHttpUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteStreamUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SmallCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--serve") {
        QCoreApplication app(argc, argv);
        xmlInitParser();
        return serve(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    xmlInitParser();

    QTemporaryDir folder;
    // The communication center's configuration and support files stay in the run's own folder.
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
    BenchContext bench;
    bench.documentPath = folder.filePath(QStringLiteral("document.bin"));
    bench.uploadPath = folder.filePath(QStringLiteral("upload.bin"));
    bench.outputPath = folder.filePath(QStringLiteral("received.bin"));
    if (!folder.isValid() || !writeDocument(bench.documentPath)) {
        std::cerr << "cannot write the test document\n";
        return 1;
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(),
                 { QStringLiteral("--serve"), bench.documentPath, bench.uploadPath });
    if (!server.waitForReadyRead(30000)) {
        std::cerr << "the server process did not start\n";
        return 1;
    }
    const QByteArray line = server.readLine().trimmed();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(line.mid(5)));
    bench.serviceUrl = base + QLatin1String(Fixtures::CrmServer::kServicePath);
    bench.rawUrl = base + QStringLiteral("/raw");
    bench.sinkUrl = base + QStringLiteral("/sink");
    context = &bench;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    server.closeWriteChannel();
    server.waitForFinished(10000);
    return 0;
}

// ---- The communication center's transfers over the same server ----
// The document task's paths: downloadFileWithDocumentID() into a file and into memory, and uploadFile().
// Compare with BM_ReadStreamDownload and BM_WriteStreamUpload above (throughput and peak_MiB).

namespace {

RuzeDerCommunicationCenter& center()
{
    // The center keeps its files under XDG_DATA_HOME; main() points it at the benchmark's folder.
    return RuzeDerCommunicationCenter::sharedCommunicationCenter();
}

void BM_CenterDownloadToFile(benchmark::State& state)
{
    center(); // made before the measurement starts
    const MemoryReport memory(state);
    for (auto _ : state) {
        QFile output(context->outputPath);
        output.open(QIODevice::ReadWrite | QIODevice::Truncate);
        Error error;
        if (!center().downloadFileWithDocumentID(kDownloadId, QStringLiteral("document.bin"), kTicket, newBinding(), {},
                                                 output, &error)
            || output.size() != kDocumentSize) {
            state.SkipWithError(qPrintable(QStringLiteral("download failed: ") + error.toString()));
            break;
        }
    }
    if (!sameContent(context->outputPath, context->documentPath))
        state.SkipWithError("the received document differs");
}

void BM_CenterDownloadToMemory(benchmark::State& state)
{
    center(); // made before the measurement starts
    const MemoryReport memory(state);
    for (auto _ : state) {
        const QByteArray document = center().downloadFileWithDocumentID(kDownloadId, QStringLiteral("document.bin"),
                                                                        kTicket, newBinding(), {});
        if (document.size() != kDocumentSize) {
            state.SkipWithError("download failed");
            break;
        }
    }
}

void BM_CenterUpload(benchmark::State& state)
{
    center(); // made before the measurement starts
    const MemoryReport memory(state);
    for (auto _ : state) {
        Error error;
        if (!center().uploadFile(context->documentPath, kUploadId, kTicket, newBinding(), {}, &error)) {
            state.SkipWithError(qPrintable(QStringLiteral("upload failed: ") + error.toString()));
            break;
        }
    }
    if (!sameContent(context->uploadPath, context->documentPath))
        state.SkipWithError("the uploaded document differs");
}

} // namespace

// The in-memory download runs last: its 64 MiB buffer would raise the resident size the others start from.
BENCHMARK(BM_CenterUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CenterDownloadToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CenterDownloadToMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
