// Moves a 64 MiB document through the stream operations of the binding (1 MiB parts) and, as the
// baselines, the same bytes raw over HTTP (Qt) and over a plain socket (the floor), against a
// loopback CRM server in a child process (so that the peak memory measured is the client's alone).
// Every part is written to a file as it arrives; every transfer uses one binding, as the program
// does, and the stream downloads keep as many parts asked for as the program does (each on a
// connection of its own). The server keeps the document mapped and encodes with the vector codec; what
// it costs alone shows BM_ServerOnlyDownload, a plain socket that asks for the parts and drops the
// replies unread. At the end the run prints the median of each transfer and its ratio to the floor
// (BM_PlainSocketDownload, BM_PlainSocketUpload). Repetitions of different benchmarks alternate
// (random interleaving is on unless the command line says otherwise).
//
// Counters: bytes_per_second (by wall-clock time), peak_MiB (the process's peak resident size during the run, reset
// before each benchmark) and rss_before_MiB. BM_SmallCall gives the fixed cost of one call, beside a raw
// keep-alive POST of the same envelope. The appointment benchmarks read a list reply into message
// objects, beside a bare libxml2 parse of the same bytes, and report the peak memory of a call that
// reads 100,000 appointments.
//
// glibc's allocator is pinned (no trimming, no mmap below 32 MiB) for the whole process: otherwise
// freed buffers go back to the system and every 1 MiB read buffer faults in fresh pages, and the
// baselines swing by a factor of two from run to run. What a benchmark grows the heap by then stays
// resident and shows in the peak of every benchmark after it: the transfers and the small calls share
// a process (BenchApart.h), the appointment parses another, and the call of 100,000 appointments has
// one of its own.
//
//   bench_soap_transfer [--benchmark_filter=...]
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingOperations.h"
#include "BenchApart.h"
#include "BenchSupport.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BasicHttpBinding_RuzeDer5Binding_envelope.h"
#include "CrmServer.h"
#include "DocumentTransfer.h"
#include "OrderedCalls.h"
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
#include <QUrl>

#include <libxml/parser.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr qint64 kDocumentSize = 64LL * 1024 * 1024;
constexpr qint64 kPartSize = 1024 * 1024;
constexpr qint64 kDownloadId = 1;
constexpr qint64 kUploadId = 2;
constexpr qint64 kSmallDownloadId = 3; // a quarter of the size, to show the peak memory flat in size
const QString kTicket = QStringLiteral("7T-bench");
const QString kVersion = QStringLiteral("13.4.4.0");
constexpr int kListedAppointments = 10000;
constexpr int kManyAppointments = 100000;
constexpr char kAppointmentsPath[] = "/Appointments/RodoRod2.svc";

struct BenchContext {
    QString serviceUrl;
    QString rawUrl;
    QString sinkUrl;
    QString appointmentsUrl;
    quint16 port = 0;
    QString documentPath;
    QString smallDocumentPath;
    QString uploadPath;
    QString outputPath;
};
BenchContext* context = nullptr;

// Measures one benchmark's memory: resets the peak resident size the kernel keeps for the process
// when made, reports it (with the bytes moved) when gone.
class MemoryReport {
public:
    explicit MemoryReport(benchmark::State& state, qint64 bytesPerIteration = kDocumentSize)
        : m_state(state)
        , m_bytesPerIteration(bytesPerIteration)
        , m_rssBefore(BenchSupport::statusMiB("VmRSS:"))
    {
        BenchSupport::resetPeakResidentSize();
    }
    ~MemoryReport()
    {
        m_state.counters["peak_MiB"] = BenchSupport::statusMiB("VmHWM:");
        m_state.counters["rss_before_MiB"] = m_rssBefore;
        m_state.SetBytesProcessed(int64_t(m_state.iterations()) * m_bytesPerIteration);
    }

private:
    benchmark::State& m_state;
    const qint64 m_bytesPerIteration;
    const double m_rssBefore;
};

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

// A blocking TCP connection to the loopback server; -1 when it cannot be made.
int connectToServer()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(context->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool sendAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

// Reads one HTTP reply with a Content-Length from `fd`, handing each piece of its body to `piece`
// (when given); the body's length, or -1.
qint64 readReply(int fd, QByteArray& buffer, const std::function<void(const char*, qint64)>& piece = {})
{
    QByteArray head;
    qint64 body = 0;
    qint64 length = -1;
    while (length < 0 || body < length) {
        const ssize_t got = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
        if (got <= 0)
            return length < 0 ? -1 : body;
        if (length >= 0) {
            if (piece)
                piece(buffer.constData(), got);
            body += got;
            continue;
        }
        head.append(buffer.constData(), got);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        const qsizetype field = head.toLower().indexOf("\r\ncontent-length:");
        if (field < 0 || field > end)
            return -1;
        length = head.mid(field + 17, head.indexOf("\r\n", field + 2) - field - 17).trimmed().toLongLong();
        if (piece)
            piece(head.constData() + end + 4, head.size() - end - 4);
        body = head.size() - end - 4;
    }
    return body;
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
        if (!BenchSupport::finished(reply) || output.size() != kDocumentSize)
            state.SkipWithError("raw download failed");
    }
}

// The floor: the same GET over a plain blocking socket, each piece written as it arrives.
void BM_PlainSocketDownload(benchmark::State& state)
{
    const MemoryReport memory(state);
    QByteArray buffer(int(kPartSize), Qt::Uninitialized);
    for (auto _ : state) {
        QFile output(context->outputPath);
        output.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const int fd = connectToServer();
        if (fd < 0) {
            state.SkipWithError("cannot connect");
            break;
        }
        const QByteArray request = "GET /raw HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        const qint64 body = sendAll(fd, request.constData(), request.size())
            ? readReply(fd, buffer, [&output](const char* data, qint64 size) { output.write(data, size); })
            : -1;
        ::close(fd);
        if (body != kDocumentSize)
            state.SkipWithError("plain download incomplete");
    }
}

// The floor of an upload: the document POSTed over a plain blocking socket, read from its file in
// parts.
void BM_PlainSocketUpload(benchmark::State& state)
{
    const MemoryReport memory(state);
    QByteArray buffer(int(kPartSize), Qt::Uninitialized);
    for (auto _ : state) {
        QFile input(context->documentPath);
        input.open(QIODevice::ReadOnly);
        const int fd = connectToServer();
        if (fd < 0) {
            state.SkipWithError("cannot connect");
            break;
        }
        const QByteArray request = "POST /sink HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                   "Content-Type: application/octet-stream\r\nContent-Length: "
            + QByteArray::number(kDocumentSize) + "\r\n\r\n";
        bool sent = sendAll(fd, request.constData(), request.size());
        while (sent && !input.atEnd()) {
            const qint64 got = input.read(buffer.data(), buffer.size());
            sent = got > 0 && sendAll(fd, buffer.constData(), got);
        }
        const qint64 reply = sent ? readReply(fd, buffer) : -1;
        ::close(fd);
        if (reply != 2)
            state.SkipWithError("plain upload failed");
    }
}

void BM_ReadStreamDownload(benchmark::State& state)
{
    const MemoryReport memory(state);
    for (auto _ : state) {
        QFile output(context->outputPath);
        output.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const auto binding = newBinding(); // one per transfer, as the program keeps one
        auto begin = std::make_shared<tns1_BeginReadStream>();
        begin->setDocumentId(double(kDownloadId));
        const auto opened = binding->BeginReadStreamUsingParameters(begin, kVersion, kVersion, kTicket);
        const auto streams = opened->bodyPartsOfClass<tns1_BeginReadStreamResponse>();
        if (streams.isEmpty() || streams.first()->Length() != double(kDocumentSize)) {
            state.SkipWithError("BeginReadStream failed");
            break;
        }
        // As the program reads a document: the next parts are asked for while the current one is stored.
        OrderedCalls calls;
        qint64 asked = 0;
        for (qint64 position = 0; position < kDocumentSize; position += kPartSize) {
            for (; asked < kDocumentSize && calls.pending() < DocumentTransfer::kPartsInFlight; asked += kPartSize) {
                auto part = std::make_shared<tns1_ReadStreamPart>();
                part->setStreamId(streams.first()->StreamId());
                part->setLength(double(kPartSize));
                part->setStreamPosition(double(asked));
                calls.start([&, part](OrderedCalls::Delegate delegate) {
                    binding->ReadStreamPartAsyncUsingParameters(part, kVersion, kVersion, kTicket, std::move(delegate));
                });
            }
            const auto reply = calls.takeFirst();
            const auto parts = reply->bodyPartsOfClass<tns1_ReadStreamPartResponse>();
            if (parts.isEmpty() || !parts.first()->Response()) {
                state.SkipWithError("ReadStreamPart failed");
                break;
            }
            output.write(*parts.first()->Response());
        }
        calls.dropAll();
        binding->EndReadStreamUsingParameters(std::make_shared<tns1_EndReadStream>(), kVersion, kVersion, kTicket);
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
        if (!BenchSupport::finished(network.post(request, &input)))
            state.SkipWithError("raw upload failed");
    }
}

void BM_WriteStreamUpload(benchmark::State& state)
{
    const MemoryReport memory(state);
    for (auto _ : state) {
        QFile input(context->documentPath);
        input.open(QIODevice::ReadOnly);
        const auto binding = newBinding(); // one per transfer, as the program keeps one
        auto begin = std::make_shared<tns1_BeginWriteStream>();
        begin->setDocumentId(double(kUploadId));
        begin->setSupportsLocking(true);
        const auto opened = binding->BeginWriteStreamUsingParameters(begin, kVersion, kVersion, kTicket);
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
            const auto reply = binding->WriteStreamPartUsingParameters(part, kVersion, kVersion, kTicket);
            if (reply->error().isSet() || reply->headers().value_or(QVariantList()).value(0).toInt() != 1) {
                state.SkipWithError("WriteStreamPart failed");
                break;
            }
        }
        auto end = std::make_shared<tns1_EndWriteStream>();
        end->setDocumentId(double(kUploadId));
        end->setStreamId(streams.first()->StreamId());
        end->setSupportsLocking(true);
        const auto ended = binding->EndWriteStreamUsingParameters(end, kVersion, kVersion, kTicket);
        if (ended->error().isSet())
            state.SkipWithError("EndWriteStream failed");
    }
    // Outside the timed loop: the server must hold exactly the document.
    if (!sameContent(context->uploadPath, context->documentPath))
        state.SkipWithError("the uploaded document differs");
}

// The fixed cost of one call: a small request and reply, each on a new binding (so on a connection
// of its own).
void BM_SmallCall(benchmark::State& state)
{
    for (auto _ : state) {
        const auto reply = newBinding()->EndReadStreamUsingParameters(std::make_shared<tns1_EndReadStream>(),
                                                                      kVersion, kVersion, kTicket);
        if (reply->error().isSet())
            state.SkipWithError("call failed");
    }
}

// The same call made again and again on one binding, which keeps its connection.
void BM_SmallCallOnOneBinding(benchmark::State& state)
{
    const auto binding = newBinding();
    for (auto _ : state) {
        const auto reply = binding->EndReadStreamUsingParameters(std::make_shared<tns1_EndReadStream>(), kVersion,
                                                                 kVersion, kTicket);
        if (reply->error().isSet())
            state.SkipWithError("call failed");
    }
}

// The envelope the binding sends for a call of `operation` with `parameters`, as bytes.
QByteArray envelopeOf(const QString& operation, std::shared_ptr<RuzeDerMessage> parameters)
{
    const QList<std::pair<QString, QString>> header { { QStringLiteral("AssemblyVersion"), kVersion },
                                                      { QStringLiteral("FileVersion"), kVersion },
                                                      { QStringLiteral("Ticket"), kTicket } };
    QHash<QString, std::shared_ptr<RuzeDerMessage>> body;
    body.insert(operation, std::move(parameters));
    return BasicHttpBinding_RuzeDer5Binding_envelope::sharedInstance().serializedBytesUsingHeaderElements(
        header, body, { operation });
}

QByteArray endReadStreamEnvelope()
{
    return envelopeOf(QStringLiteral("EndReadStream"), std::make_shared<tns1_EndReadStream>());
}

QByteArray soapAction(const QString& operation)
{
    return RuzeDerOperationDescriptor::make(operation, QStringLiteral("RodoRod2")).soapAction().toUtf8();
}

// What the server costs alone: the parts of a download asked for over one plain keep-alive socket,
// their replies read and dropped.
void BM_ServerOnlyDownload(benchmark::State& state)
{
    const MemoryReport memory(state);
    QByteArray buffer(int(kPartSize), Qt::Uninitialized);
    const QByteArray path = QUrl(context->serviceUrl).path().toUtf8();
    for (auto _ : state) {
        const auto binding = newBinding();
        auto begin = std::make_shared<tns1_BeginReadStream>();
        begin->setDocumentId(double(kDownloadId));
        const auto streams = binding->BeginReadStreamUsingParameters(begin, kVersion, kVersion, kTicket)
                                 ->bodyPartsOfClass<tns1_BeginReadStreamResponse>();
        const int fd = connectToServer();
        if (streams.isEmpty() || fd < 0) {
            state.SkipWithError("cannot begin");
            if (fd >= 0)
                ::close(fd);
            break;
        }
        qint64 received = 0;
        for (qint64 position = 0; position < kDocumentSize; position += kPartSize) {
            auto part = std::make_shared<tns1_ReadStreamPart>();
            part->setStreamId(streams.first()->StreamId());
            part->setLength(double(kPartSize));
            part->setStreamPosition(double(position));
            const QByteArray envelope = envelopeOf(QStringLiteral("ReadStreamPart"), part);
            const QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \""
                + soapAction(QStringLiteral("ReadStreamPart")) + "\"\r\nContent-Length: "
                + QByteArray::number(envelope.size()) + "\r\n\r\n" + envelope;
            const qint64 reply = sendAll(fd, request.constData(), request.size()) ? readReply(fd, buffer) : -1;
            if (reply <= 0)
                break;
            received += reply;
        }
        ::close(fd);
        binding->EndReadStreamUsingParameters(std::make_shared<tns1_EndReadStream>(), kVersion, kVersion, kTicket);
        // Base64 makes four characters of three bytes.
        if (received < kDocumentSize / 3 * 4)
            state.SkipWithError("server-only download incomplete");
    }
}

// What a small call costs at least: the same envelope POSTed raw on one kept-alive connection.
void BM_RawKeepAlivePost(benchmark::State& state)
{
    const QByteArray envelope = endReadStreamEnvelope();
    QNetworkAccessManager network;
    QNetworkRequest request { QUrl(context->serviceUrl) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/xml; charset=utf-8"));
    request.setRawHeader("SOAPAction", soapAction(QStringLiteral("EndReadStream")));
    for (auto _ : state) {
        if (!BenchSupport::finished(network.post(request, envelope)))
            state.SkipWithError("raw POST failed");
    }
}

// A reply of `count` appointments as the server writes it: every field set and one participant, about
// 1.4 KB each (100,000 make a reply of about 137 MiB).
QByteArray appointmentsReply(int count)
{
    QVariantMap participant;
    participant.insert(QStringLiteral("PersonId"), 4711);
    participant.insert(QStringLiteral("ContactId"), 815);
    participant.insert(QStringLiteral("ContactName"), QStringLiteral("Velmora Beispiel GmbH"));
    participant.insert(QStringLiteral("PersonFirstName"), QStringLiteral("Anna"));
    participant.insert(QStringLiteral("PersonLastName"), QStringLiteral("Musterfrau"));
    participant.insert(QStringLiteral("PersonFullName"), QStringLiteral("Anna Musterfrau"));
    participant.insert(QStringLiteral("Status"), QStringLiteral("Accepted"));
    QVariantMap appointment;
    const QDateTime start(QDate(2026, 5, 4), QTime(9, 30), Qt::UTC);
    appointment.insert(QStringLiteral("StartTime"), start);
    appointment.insert(QStringLiteral("EndDate"), start.addSecs(5400));
    appointment.insert(QStringLiteral("AlarmTime"), start.addSecs(-900));
    appointment.insert(QStringLiteral("IsAllDay"), false);
    appointment.insert(QStringLiteral("HasAlarm"), true);
    appointment.insert(QStringLiteral("TaskName"), QStringLiteral("Besprechung"));
    appointment.insert(QStringLiteral("Location"), QStringLiteral("Konferenzraum 3, Hauptstraße 12, Wien"));
    appointment.insert(QStringLiteral("Latitude"), 48.208176);
    appointment.insert(QStringLiteral("Longitude"), 16.373819);
    appointment.insert(QStringLiteral("AppointmentText"),
                       QStringLiteral("Quartalsgespräch über die Angebote & Verträge des nächsten Jahres. ").repeated(1));
    appointment.insert(QStringLiteral("IsInvitation"), false);
    appointment.insert(QStringLiteral("IsAssignment"), false);
    appointment.insert(QStringLiteral("IsTentative"), false);
    appointment.insert(QStringLiteral("IsCompleted"), false);
    appointment.insert(QStringLiteral("IsBusy"), true);
    appointment.insert(QStringLiteral("ContactId"), 815);
    appointment.insert(QStringLiteral("ContactName"), QStringLiteral("Velmora Beispiel GmbH"));
    appointment.insert(QStringLiteral("ContactDepartment"), QStringLiteral("Vertrieb"));
    appointment.insert(QStringLiteral("ContactFullName"), QStringLiteral("Velmora Beispiel GmbH, Vertrieb"));
    appointment.insert(QStringLiteral("PersonId"), 4711);
    appointment.insert(QStringLiteral("PersonFullName"), QStringLiteral("Anna Musterfrau"));
    appointment.insert(QStringLiteral("PersonFormalName"), QStringLiteral("Frau Mag. Anna Musterfrau"));
    appointment.insert(QStringLiteral("ProjectId"), 77);
    appointment.insert(QStringLiteral("ProjectName"), QStringLiteral("Rollout 2026"));
    appointment.insert(QStringLiteral("SaleId"), 991);
    appointment.insert(QStringLiteral("SaleName"), QStringLiteral("Lizenzen Wien"));
    appointment.insert(QStringLiteral("Participants"), QVariantList { participant });

    Fixtures::XmlNode list(QStringLiteral("Appointments"));
    for (int i = 0; i < count; ++i) {
        appointment.insert(QStringLiteral("AppointmentId"), 100000 + i);
        list.add(Fixtures::XmlNode::fromRecord(QStringLiteral("AppointmentData"), appointment));
    }
    Fixtures::CrmReply reply;
    reply.body = Fixtures::XmlNode(QStringLiteral("GetAppointmentsInDateRangeResponse"));
    reply.body->add(std::move(list));
    return Fixtures::CrmServer::replyEnvelope(QStringLiteral("GetAppointmentsInDateRange"), reply);
}

const QByteArray& listedAppointmentsReply()
{
    static const QByteArray reply = appointmentsReply(kListedAppointments);
    return reply;
}

// A reply read as the operation reads it, without the network: into message objects.
std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse> readAppointments(const QByteArray& reply)
{
    const auto operation = std::make_shared<BasicHttpBinding_RuzeDer5Binding_GetAppointmentsInDateRange>(
        newBinding(), nullptr, std::make_shared<tns1_GetAppointmentsInDateRange>(), kVersion, kVersion, kTicket);
    operation->connectionDidReceiveData(reply);
    operation->connectionDidFinishLoading();
    return operation->response();
}

int appointmentCount(const BasicHttpBinding_RuzeDer5BindingResponse& response)
{
    const auto replies = response.bodyPartsOfClass<tns1_GetAppointmentsInDateRangeResponse>();
    if (replies.isEmpty() || !replies.first()->Appointments())
        return -1;
    return int(replies.first()->Appointments()->AppointmentData().size());
}

void BM_AppointmentsIntoMessages(benchmark::State& state)
{
    const QByteArray& reply = listedAppointmentsReply();
    for (auto _ : state) {
        const auto response = readAppointments(reply);
        if (appointmentCount(*response) != kListedAppointments)
            state.SkipWithError("appointments missing");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * reply.size());
    state.counters["reply_MiB"] = double(reply.size()) / (1024 * 1024);
}

// The same bytes parsed into a libxml2 tree and freed, nothing else.
void BM_AppointmentsBareLibxml2(benchmark::State& state)
{
    const QByteArray& reply = listedAppointmentsReply();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(reply.constData(), int(reply.size()), nullptr, nullptr,
                                      XML_PARSE_NOBLANKS | XML_PARSE_COMPACT | XML_PARSE_NONET);
        if (!doc)
            state.SkipWithError("parse failed");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * reply.size());
}

// The peak resident size of one call that reads 100,000 appointments (the reply itself included).
void BM_ManyAppointmentsCall(benchmark::State& state)
{
    const MemoryReport memory(state, 0);
    for (auto _ : state) {
        const auto binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(context->appointmentsUrl);
        const auto response = binding->GetAppointmentsInDateRangeUsingParameters(
            std::make_shared<tns1_GetAppointmentsInDateRange>(), kVersion, kVersion, kTicket);
        if (appointmentCount(*response) != kManyAppointments)
            state.SkipWithError("appointments missing");
    }
}

// The server side, run in the child process: serves the document until its standard input closes.
int serve(const QString& documentPath, const QString& uploadPath, const QString& smallDocumentPath)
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
        model.documents[kSmallDownloadId].fileName = QStringLiteral("small.bin");
        model.documents[kSmallDownloadId].contentFile = smallDocumentPath;
    });
    BenchSupport::routeRawFile(server, QStringLiteral("/raw"), documentPath);
    BenchSupport::routeSink(server);
    const QByteArray manyAppointments = appointmentsReply(kManyAppointments);
    server.http().route(QLatin1String(kAppointmentsPath), [manyAppointments](const Fixtures::HttpRequest&) {
        return Fixtures::HttpResponse::withBody(200, "text/xml; charset=utf-8", manyAppointments);
    });
    return BenchSupport::serveUntilInputCloses(server);
}

} // namespace

// Each timed benchmark is repeated: the medians of the repetitions are the figures to compare.
constexpr int kRepetitions = 5;
BENCHMARK(BM_PlainSocketDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_ServerOnlyDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_RawHttpDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_ReadStreamDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_PlainSocketUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_RawHttpUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_WriteStreamUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_RawKeepAlivePost)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_SmallCall)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_SmallCallOnOneBinding)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_AppointmentsBareLibxml2)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_AppointmentsIntoMessages)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_ManyAppointmentsCall)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The console report, followed by the medians of the transfers side by side with their ratios to
// the plain-socket floor of the same direction, and the peak memory of the download to a file at two
// document sizes.
class RatioReporter : public BenchSupport::RowReporter {
public:
    RatioReporter()
        : RowReporter(OO_Defaults)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        RowReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            m_milliseconds[name] = run.GetAdjustedRealTime() * multiplier(run.time_unit) * 1000.0;
            if (const auto peak = run.counters.find("peak_MiB"); peak != run.counters.end())
                m_peakMiB[name] = peak->second.value;
        }
    }

    void Finalize() override
    {
        RowReporter::Finalize();
        // The process of the transfers prints their medians: another process, a filter may leave out.
        if (m_milliseconds.count("BM_PlainSocketDownload") > 0 || m_milliseconds.count("BM_PlainSocketUpload") > 0) {
            std::printf("\nMedians of the 64 MiB transfers, and their ratio to the plain-socket floor:\n");
            table("BM_PlainSocketDownload", { "BM_ServerOnlyDownload", "BM_RawHttpDownload", "BM_ReadStreamDownload",
                                              "BM_CenterDownloadToFile/64" });
            table("BM_PlainSocketUpload", { "BM_RawHttpUpload", "BM_WriteStreamUpload", "BM_CenterUpload" });
        }
        const auto downloadsToFile = { "BM_CenterDownloadToFile/16", "BM_CenterDownloadToFile/64" };
        if (std::any_of(downloadsToFile.begin(), downloadsToFile.end(), [this](const char* name) { return m_peakMiB.count(name) > 0; })) {
            std::printf("\nPeak memory of the download to a file (median, MiB):");
            for (const char* name : downloadsToFile) {
                if (const auto peak = m_peakMiB.find(name); peak != m_peakMiB.end())
                    std::printf("  %s %.1f", name, peak->second);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    static double multiplier(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond:
            return 1;
        case benchmark::kMillisecond:
            return 1e-3;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kNanosecond:
            return 1e-9;
        }
        return 1;
    }

    void table(const std::string& floor, std::initializer_list<std::string> names) const
    {
        const auto base = m_milliseconds.find(floor);
        if (base == m_milliseconds.end())
            return;
        std::printf("  %-28s %9.1f ms  (floor)\n", floor.c_str(), base->second);
        for (const std::string& name : names) {
            if (const auto found = m_milliseconds.find(name); found != m_milliseconds.end())
                std::printf("  %-28s %9.1f ms  %5.2fx\n", name.c_str(), found->second, found->second / base->second);
        }
    }

    std::map<std::string, double> m_milliseconds;
    std::map<std::string, double> m_peakMiB;
};

int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    if (argc == 5 && std::string(argv[1]) == "--serve") {
        QCoreApplication app(argc, argv);
        xmlInitParser();
        return serve(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    // Repetitions of different benchmarks alternate unless the command line says otherwise.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(arguments.begin(), arguments.end(),
                     [](const char* argument) { return std::strstr(argument, "random_interleaving"); }))
        arguments.insert(arguments.begin() + 1, interleaving.data());
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    QCoreApplication app(count, arguments.data());
    const auto processOf = [](const QString& name) {
        if (name.startsWith(QLatin1String("BM_ManyAppointmentsCall/")))
            return QString();
        return name.startsWith(QLatin1String("BM_Appointments")) ? QStringLiteral("parses") : QStringLiteral("transfers");
    };
    if (const std::optional<int> status = BenchSupport::runCasesApart(count, arguments.data(), processOf))
        return *status;
    xmlInitParser();

    QTemporaryDir folder;
    // The communication center's configuration and support files stay in the run's own folder.
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
    BenchContext bench;
    bench.documentPath = folder.filePath(QStringLiteral("document.bin"));
    bench.smallDocumentPath = folder.filePath(QStringLiteral("small.bin"));
    bench.uploadPath = folder.filePath(QStringLiteral("upload.bin"));
    bench.outputPath = folder.filePath(QStringLiteral("received.bin"));
    if (!folder.isValid() || !BenchSupport::writeRandomFile(bench.documentPath, kDocumentSize)
        || !BenchSupport::writeRandomFile(bench.smallDocumentPath, kDocumentSize / 4)) {
        std::cerr << "cannot write the test document\n";
        return 1;
    }
    QProcess server;
    const quint16 port = BenchSupport::startServerProcess(
        server, { QStringLiteral("--serve"), bench.documentPath, bench.uploadPath, bench.smallDocumentPath });
    if (port == 0) {
        std::cerr << "the server process did not start\n";
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    bench.serviceUrl = base + QLatin1String(Fixtures::CrmServer::kServicePath);
    bench.rawUrl = base + QStringLiteral("/raw");
    bench.sinkUrl = base + QStringLiteral("/sink");
    bench.appointmentsUrl = base + QLatin1String(kAppointmentsPath);
    bench.port = port;
    context = &bench;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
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

// The argument is the document's size in MiB: 64 (the document of the other benchmarks) or 16.
void BM_CenterDownloadToFile(benchmark::State& state)
{
    const bool small = state.range(0) != kDocumentSize / (1024 * 1024);
    const qint64 size = small ? kDocumentSize / 4 : kDocumentSize;
    const qint64 id = small ? kSmallDownloadId : kDownloadId;
    const QString name = small ? QStringLiteral("small.bin") : QStringLiteral("document.bin");
    center(); // made before the measurement starts
    const MemoryReport memory(state, size);
    for (auto _ : state) {
        QFile output(context->outputPath);
        output.open(QIODevice::ReadWrite | QIODevice::Truncate);
        Error error;
        if (!center().downloadFileWithDocumentID(id, name, kTicket, newBinding(), {}, output, &error)
            || output.size() != size) {
            state.SkipWithError(qPrintable(QStringLiteral("download failed: ") + error.toString()));
            break;
        }
    }
    if (!sameContent(context->outputPath, small ? context->smallDocumentPath : context->documentPath))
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

// The in-memory download runs last unless repetitions alternate; its 64 MiB buffer is mapped apart
// (above the allocator's mapping threshold) and goes back to the system when freed.
BENCHMARK(BM_CenterUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_CenterDownloadToFile)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_CenterDownloadToMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
