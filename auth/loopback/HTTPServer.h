#pragma once

#include "HTTPServerDelegate.h"
#include "TCPServer.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <chrono>

class HTTPConnection;

// A small HTTP/1.1 server on the loopback interfaces for the OAuth redirect and the landing page.
// At most 16 connections are open at a time; each is bounded (see HTTPConnection). When all are
// taken, the oldest connection that waits for a request gives way to the new one, so that idle
// connections of another local process cannot keep the browser out; with none waiting the new one
// is turned away. Main thread.
class HTTPServer : public TCPServer {
public:
    static constexpr int kMaximumConnections = 16;

    explicit HTTPServer(QObject* parent = nullptr);
    ~HTTPServer() override;

    HTTPServerDelegate* delegate() const { return m_delegate; }
    // Not owned. Connections made later get it; open ones keep the one they got.
    void setDelegate(HTTPServerDelegate* delegate) { m_delegate = delegate; }

    // A started server for `delegate` (which owns it) on the loopback interfaces; null with *error when
    // no address could be bound.
    static HTTPServer* startFor(HTTPServerDelegate* delegate, quint16 port, Error* error);
    // Detaches the delegate, stops listening and deletes the server; open connections finish.
    static void discard(HTTPServer*& server);
    // "http://127.0.0.1:<port>/", else "http://[::1]:<port>/" with only IPv6, else empty.
    QUrl baseURL() const;

    QList<HTTPConnection*> connections() const;
    void removeConnection(HTTPConnection* connection);

    // How long a connection may stay without a complete request (30 s unless set; for tests).
    static std::chrono::milliseconds idleTimeout();
    static void setIdleTimeout(std::chrono::milliseconds timeout);
    // How long a connection may stay without sending a request line, after it opened or after an
    // answer (2 s unless set; for tests).
    static std::chrono::milliseconds requestLineTimeout();
    static void setRequestLineTimeout(std::chrono::milliseconds timeout);

protected:
    void handleNewConnection(QTcpSocket* socket) override;

private:
    QPointer<HTTPServerDelegate> m_delegate;
    QList<QPointer<HTTPConnection>> m_connections;
};
