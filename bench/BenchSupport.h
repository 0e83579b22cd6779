#pragma once

// What the benchmarks share: memory figures of the process, a blocking wait for a network reply, and
// test documents of random bytes.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>

#include "BenchMemory.h"
#include "CrmServer.h"

#include <cstdio>
#include <cstring>

namespace BenchSupport {

// Turns the event loop until the reply has finished; whether it finished without an error. Deletes it.
inline bool finished(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const bool ok = reply->error() == QNetworkReply::NoError;
    delete reply;
    return ok;
}

// Writes `size` random bytes (a multiple of 1 MiB) to a new file.
inline bool writeRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// The server side of a benchmark, run in a child process (so that the peak memory measured is the
// client's alone): raw routes for the baseline, then the server until the parent closes its input.

// Serves the file at `path` as raw bytes under `route`.
inline void routeRawFile(Fixtures::CrmServer& server, const QString& route, const QString& path)
{
    server.http().route(route, [path](const Fixtures::HttpRequest&) {
        Fixtures::HttpResponse response;
        response.setHeader("Content-Type", "application/octet-stream");
        response.bodyFile = path;
        return response;
    });
}

// Takes any upload under "/sink" and answers "ok".
inline void routeSink(Fixtures::CrmServer& server)
{
    server.http().route(QStringLiteral("/sink"), [](const Fixtures::HttpRequest&) {
        return Fixtures::HttpResponse::withBody(200, "text/plain", "ok");
    });
}

// Starts the server, tells the parent its port ("PORT n" on standard output) and serves until standard
// input closes. The exit status of the child.
inline int serveUntilInputCloses(Fixtures::CrmServer& server)
{
    if (!server.start())
        return 1;
    std::printf("PORT %u\n", unsigned(server.http().port()));
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) { }
    return 0;
}

// Starts this program again with `arguments` (which make it serve, see above) and waits for the port
// it tells. 0 when the child did not start or told no port within `timeoutMs`.
inline quint16 startServerProcess(QProcess& server, const QStringList& arguments, int timeoutMs = 30000)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), arguments);
    const QDeadlineTimer deadline(timeoutMs);
    while (!server.canReadLine()) {
        if (deadline.hasExpired() || !server.waitForReadyRead(int(deadline.remainingTime())))
            return 0;
    }
    const QByteArray line = server.readLine().trimmed();
    return line.startsWith("PORT ") ? quint16(line.mid(5).toUInt()) : 0;
}

} // namespace BenchSupport
