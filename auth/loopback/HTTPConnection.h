#pragma once

#include "HTTPMessage.h"
#include "HTTPServer.h"
#include "HTTPServerDelegate.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class HTTPServerRequest;
class QTcpSocket;
class QTimer;

// One client of an HTTPServer: takes HTTP/1.1 requests one at a time, hands each to the delegate on
// the main queue and writes its response before it reads the next one. Pipelined requests wait in
// the socket meanwhile (its read buffer is bounded), so a client that sends without reading is held
// back by TCP instead of filling memory.
//
// Bounds: a request head over 16 KiB is answered 431, a body over 64 KiB 413, a malformed request
// line or header, or any "Transfer-Encoding", 400; the connection closes after such an answer. A
// connection is closed when it sends no request line within the server's request-line time-out
// (after it opened or after an answer), when it brings no complete request within the idle
// time-out, or when its client takes no byte of an answer for as long.
// Deletes itself once closed.
class HTTPConnection : public QObject {
public:
    static constexpr qsizetype kReadChunk = 16384;
    static constexpr qsizetype kMaximumHeadSize = 16 * 1024;
    static constexpr qsizetype kMaximumBodySize = 64 * 1024;

    // Takes over the socket.
    HTTPConnection(QTcpSocket* socket, HTTPServer* server);
    ~HTTPConnection() override;

    HTTPServerDelegate* delegate() const { return m_delegate; }
    void setDelegate(HTTPServerDelegate* delegate) { m_delegate = delegate; }
    const QHostAddress& peerAddress() const { return m_peerAddress; }
    HTTPServer* server() const { return m_server; }
    // The loopback address and port the client connected to.
    QHostAddress localAddress() const;
    quint16 localPort() const;

    bool isValid() const { return m_isValid; }
    // Open with no request taken: nothing is being answered (a request may be arriving).
    bool isWaitingForRequest() const { return m_isValid && m_requests.isEmpty(); }
    // The request taken and not yet answered, if any.
    std::shared_ptr<HTTPServerRequest> nextRequest() const;

    void invalidate();
    void detachFromServer();

    // Parses one request from the input buffer; whether one was taken.
    bool processIncomingBytes();
    void processOutgoingBytes();
    // 500 for HTTP/1.1, else 505.
    void performDefaultRequestHandling(const std::shared_ptr<HTTPServerRequest>& request);

private:
    void readAvailable();
    // Answers `status` with a short body, then closes; further input is ignored.
    void refuse(int status);
    void deliver(const std::shared_ptr<HTTPServerRequest>& request);
    void restartIdleTimer();
    // Waits for the next request: its request line must come within the request-line time-out.
    void awaitRequest();

    QPointer<HTTPServerDelegate> m_delegate;
    QHostAddress m_peerAddress;
    QPointer<HTTPServer> m_server;
    QList<std::shared_ptr<HTTPServerRequest>> m_requests;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_idleTimer = nullptr;
    QTimer* m_requestLineTimer = nullptr;
    QByteArray m_ibuffer;
    bool m_isValid = true;
    bool m_firstResponseDone = false;
    bool m_refusing = false;
};
