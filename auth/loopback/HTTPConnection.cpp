/*
 * Parses HTTP/1 requests from one loopback socket and writes their answers back in order.
 * readAvailable pulls chunks into m_ibuffer until processIncomingBytes takes a complete request.
 * deliver then hands that request to the delegate, or to the default 500/505 handler, on a later
 * event-loop turn. Reading stays stopped until processOutgoingBytes has written the answer and
 * awaitRequest resumes it. Two single-shot timers both end in invalidate: the idle timer,
 * restarted on each request and each write pass, and the request-line timer, running only while no
 * newline is buffered.
 */
#include "HTTPConnection.h"

#include "HTTPServer.h"
#include "HTTPServerRequest.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcLoopback, "velmora.auth.loopback")

namespace {

// A method or header name must be non-empty, printable ASCII, with no space and no separator
// character. "X-A" passes; "a/b" and an empty name fail.
bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}

} // namespace

HTTPConnection::HTTPConnection(QTcpSocket* socket, HTTPServer* server)
    : m_peerAddress(socket->peerAddress())
    , m_server(server)
    , m_socket(socket)
{
    // With the socket parented to the connection, it is deleted along with the connection.
    m_socket->setParent(this);
    // What the client sends ahead stays in the kernel once this much waits unread.
    m_socket->setReadBufferSize(kReadChunk);
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, &HTTPConnection::invalidate);
    m_requestLineTimer = new QTimer(this);
    m_requestLineTimer->setSingleShot(true);
    connect(m_requestLineTimer, &QTimer::timeout, this, &HTTPConnection::invalidate);
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPConnection::readAvailable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HTTPConnection::processOutgoingBytes);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        invalidate();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            qCInfo(lcLoopback).noquote() << "HTTPServer stream error:" << m_socket->errorString();
    });
    restartIdleTimer();
    m_requestLineTimer->start(HTTPServer::requestLineTimeout());
    // Bytes may have arrived before the connection existed; they are read once it has its delegate.
    QMetaObject::invokeMethod(this, &HTTPConnection::readAvailable, Qt::QueuedConnection);
}

HTTPConnection::~HTTPConnection() = default;

QHostAddress HTTPConnection::localAddress() const
{
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

quint16 HTTPConnection::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

std::shared_ptr<HTTPServerRequest> HTTPConnection::nextRequest() const
{
    for (const auto& request : m_requests)
        if (!request->response())
            return request;
    return nullptr;
}

void HTTPConnection::detachFromServer()
{
    m_server = nullptr;
}

void HTTPConnection::invalidate()
{
    // The guard lets the timers, the disconnected signal and callers all reach this without
    // repeating the teardown.
    if (!m_isValid)
        return;
    m_isValid = false;
    if (m_server)
        m_server->removeConnection(this);
    m_idleTimer->stop();
    m_requestLineTimer->stop();
    if (m_socket) {
        // The socket's signals are cut first, so abort's own disconnected and error signals do not
        // call back into a connection being torn down.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_ibuffer.clear();
    m_requests.clear();
    deleteLater();
}

void HTTPConnection::restartIdleTimer()
{
    m_idleTimer->start(HTTPServer::idleTimeout());
}

void HTTPConnection::awaitRequest()
{
    restartIdleTimer();
    // A newline already buffered means the next request line has arrived, so only the idle timer
    // keeps running.
    if (m_ibuffer.contains('\n'))
        m_requestLineTimer->stop();
    else
        m_requestLineTimer->start(HTTPServer::requestLineTimeout());
    // A request already here is taken now, so the connection never looks idle in between.
    readAvailable();
}

void HTTPConnection::readAvailable()
{
    if (!m_isValid)
        return;
    if (m_refusing) {
        m_socket->readAll();
        return;
    }
    // One request at a time: the next one stays unread until this one is answered.
    while (m_isValid && !m_refusing && m_requests.isEmpty()) {
        // Buffered bytes are tried before more are read, so a request already complete in
        // m_ibuffer is taken without waiting on the socket.
        if (processIncomingBytes())
            return;
        const QByteArray chunk = m_socket->read(kReadChunk);
        if (chunk.isEmpty())
            return;
        m_ibuffer += chunk;
        if (m_ibuffer.contains('\n'))
            m_requestLineTimer->stop();
    }
}

bool HTTPConnection::processIncomingBytes()
{
    // Only CR LF CR LF ends the head, and the head is measured with it. A head of exactly 16384
    // bytes including the four passes, while 16385 gets 431. Without a terminator, a buffer over
    // 16384 bytes is refused at once.
    const qsizetype headEnd = m_ibuffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (m_ibuffer.size() > kMaximumHeadSize)
            refuse(431);
        return false;
    }
    if (headEnd + 4 > kMaximumHeadSize) {
        refuse(431);
        return false;
    }

    // Lines are split on LF and stripped of CR afterwards, so header lines ending in a bare LF are
    // accepted too.
    const QList<QByteArray> lines = m_ibuffer.left(headEnd).split('\n');
    HTTPRequestMessage message;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // The request line needs exactly three space-separated parts. "GET /desktop-callback HTTP/1.1"
    // passes; a doubled space yields an empty fourth part and so 400.
    if (requestLine.size() != 3 || !isToken(requestLine.at(0)) || requestLine.at(1).isEmpty()
        || !requestLine.at(2).startsWith("HTTP/1.")) {
        refuse(400);
        return false;
    }
    message.method = requestLine.at(0);
    message.target = requestLine.at(1);
    message.version = requestLine.at(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) {
            refuse(400);
            return false;
        }
        message.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // Only Content-Length framing is parsed, so any Transfer-Encoding is refused rather than a
    // chunked body being read as the next request.
    if (message.hasHeader("Transfer-Encoding")) {
        refuse(400);
        return false;
    }

    qsizetype bodyLength = 0;
    if (message.hasHeader("Content-Length")) {
        bool ok = false;
        const QByteArray text = message.header("Content-Length");
        bodyLength = text.toLongLong(&ok);
        // toLongLong accepts a sign, so "+5" and "-0" parse; the explicit sign test keeps the
        // value to plain digits.
        if (!ok || bodyLength < 0 || text.startsWith('+') || text.startsWith('-')) {
            refuse(400);
            return false;
        }
        if (bodyLength > kMaximumBodySize) {
            refuse(413);
            return false;
        }
    }
    const qsizetype bodyStart = headEnd + 4;
    // With headEnd 100 and Content-Length 10, at least 114 bytes must be buffered. With fewer, the
    // head is parsed again on the next read.
    if (m_ibuffer.size() - bodyStart < bodyLength)
        return false;
    message.body = m_ibuffer.mid(bodyStart, bodyLength);
    m_ibuffer.remove(0, bodyStart + bodyLength);

    auto request = std::make_shared<HTTPServerRequest>(std::move(message), this);
    m_requests.append(request);
    m_requestLineTimer->stop();
    restartIdleTimer();
    deliver(request);
    return true;
}

void HTTPConnection::deliver(const std::shared_ptr<HTTPServerRequest>& request)
{
    // Always on a later turn: an answer given at once takes the next request from within.
    QMetaObject::invokeMethod(
        this,
        [this, request] {
            // The connection may have been invalidated between queueing and running.
            if (!m_isValid)
                return;
            if (m_delegate)
                m_delegate->HTTPConnectionDidReceiveRequest(this, request);
            else
                performDefaultRequestHandling(request);
        },
        Qt::QueuedConnection);
}

void HTTPConnection::performDefaultRequestHandling(const std::shared_ptr<HTTPServerRequest>& request)
{
    // The request line only required an "HTTP/1." prefix: HTTP/1.1 gets 500, and any other minor
    // version gets 505 echoing that version.
    HTTPResponseMessage response = HTTPResponseMessage::withBody(
        request->request().version == "HTTP/1.1" ? 500 : 505, QByteArray());
    if (response.status == 505)
        response.version = request->request().version;
    request->setResponse(std::move(response));
}

void HTTPConnection::refuse(int status)
{
    // m_refusing stops readAvailable's parse loop. The answer rides on an empty placeholder
    // request that is marked to close the connection.
    m_refusing = true;
    m_requestLineTimer->stop();
    m_ibuffer.clear();
    auto request = std::make_shared<HTTPServerRequest>(HTTPRequestMessage(), this);
    request->setClosesConnection(true);
    m_requests.append(request);
    HTTPResponseMessage response = HTTPResponseMessage::withBody(status, QByteArray());
    response.headers.append({QByteArrayLiteral("Connection"), QByteArrayLiteral("close")});
    request->setResponse(std::move(response));
}

void HTTPConnection::processOutgoingBytes()
{
    if (!m_isValid || !m_socket)
        return;
    // An answer under way keeps the connection open while the client takes its bytes.
    if (!m_requests.isEmpty() && m_requests.first()->response())
        restartIdleTimer();
    // Keep what waits in the socket small, so a long body stream is read as the client takes it.
    while (!m_requests.isEmpty() && m_socket->bytesToWrite() < kReadChunk) {
        const std::shared_ptr<HTTPServerRequest> request = m_requests.first();
        if (!request->response())
            return;
        // An answer's first write is its whole serialized head and body; a body stream, if one is
        // set, follows in chunks on later passes.
        if (!m_firstResponseDone) {
            m_firstResponseDone = true;
            m_socket->write(request->response()->serialized());
            continue;
        }
        if (QIODevice* stream = request->responseBodyStream()) {
            if (!stream->isOpen())
                stream->open(QIODevice::ReadOnly);
            const QByteArray chunk = stream->read(kReadChunk);
            // An empty read means the stream is exhausted, which finishes the answer.
            if (!chunk.isEmpty()) {
                m_socket->write(chunk);
                continue;
            }
        }
        m_requests.removeFirst();
        m_firstResponseDone = false;
        if (m_delegate)
            m_delegate->HTTPConnectionDidSendResponse(this, request);
        if (request->closesConnection()) {
            // The connection is marked invalid here instead of through invalidate, so the close is
            // graceful. disconnectFromHost flushes what is still queued, and deletion waits for
            // the disconnected signal, or happens at once when the socket is already unconnected.
            m_isValid = false;
            if (m_server)
                m_server->removeConnection(this);
            m_idleTimer->stop();
            m_requestLineTimer->stop();
            m_socket->disconnect(this);
            connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
            m_socket->disconnectFromHost();
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                deleteLater();
            return;
        }
        // The delegate's callback may have invalidated the connection.
        if (m_isValid)
            awaitRequest();
        return;
    }
}
