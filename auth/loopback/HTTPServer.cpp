/*
 * Runs the HTTP layer on top of the loopback TCPServer: startFor builds, configures and starts a
 * server owned by its delegate, and discard undoes that in reverse. Each accepted socket becomes
 * an HTTPConnection, tracked by weak pointer in arrival order. The count is capped at
 * kMaximumConnections by evicting the oldest connection still waiting for a request. The two
 * timeouts live in process-wide atomics, so setting one affects every server.
 */
#include "HTTPServer.h"

#include "HTTPConnection.h"

#include <QLoggingCategory>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>

Q_DECLARE_LOGGING_CATEGORY(lcLoopback)

namespace {
std::atomic<long long> idleTimeoutMs {30000};
std::atomic<long long> requestLineTimeoutMs {2000};
}

HTTPServer::HTTPServer(QObject* parent)
    : TCPServer(parent)
{
}

// Detaching rather than deleting lets each live connection outlive the server; entries already
// destroyed are null through QPointer and are skipped.
HTTPServer::~HTTPServer()
{
    // Open connections finish the answers under way and then close by themselves.
    for (const QPointer<HTTPConnection>& connection : std::as_const(m_connections))
        if (connection)
            connection->detachFromServer();
}

HTTPServer* HTTPServer::startFor(HTTPServerDelegate* delegate, quint16 port, Error* error)
{
    // The delegate is the QObject parent, so the server is deleted along with it unless discard
    // runs first.
    auto* server = new HTTPServer(delegate);
    server->setPort(port);
    server->setDelegate(delegate);
    if (!server->start(error)) {
        delete server;
        return nullptr;
    }
    return server;
}

void HTTPServer::discard(HTTPServer*& server)
{
    if (!server)
        return;
    // Clearing the delegate first means nothing reaches it from this server afterwards, and
    // nulling the caller's pointer makes a second discard a no-op.
    server->setDelegate(nullptr);
    server->stop();
    delete server;
    server = nullptr;
}

QUrl HTTPServer::baseURL() const
{
    if (hasIPv4Socket())
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
    if (hasIPv6Socket())
        return QUrl(QStringLiteral("http://[::1]:%1/").arg(port()));
    return QUrl();
}

QList<HTTPConnection*> HTTPServer::connections() const
{
    QList<HTTPConnection*> open;
    for (const QPointer<HTTPConnection>& connection : m_connections)
        if (connection)
            open.append(connection);
    return open;
}

void HTTPServer::removeConnection(HTTPConnection* connection)
{
    // Also prunes entries whose connection was already destroyed.
    m_connections.removeIf([connection](const QPointer<HTTPConnection>& entry) {
        return !entry || entry == connection;
    });
}

std::chrono::milliseconds HTTPServer::idleTimeout()
{
    return std::chrono::milliseconds(idleTimeoutMs.load());
}

void HTTPServer::setIdleTimeout(std::chrono::milliseconds timeout)
{
    idleTimeoutMs.store(timeout.count());
}

std::chrono::milliseconds HTTPServer::requestLineTimeout()
{
    return std::chrono::milliseconds(requestLineTimeoutMs.load());
}

void HTTPServer::setRequestLineTimeout(std::chrono::milliseconds timeout)
{
    requestLineTimeoutMs.store(timeout.count());
}

void HTTPServer::handleNewConnection(QTcpSocket* socket)
{
    const QList<HTTPConnection*> open = connections();
    // At the cap of 16, the first waiting connection in arrival order is the oldest idle one; if
    // every connection is mid-request, the newcomer is aborted instead.
    if (open.size() >= kMaximumConnections) {
        // Connections are kept in the order they came.
        const auto idle = std::find_if(open.cbegin(), open.cend(),
                                       [](const HTTPConnection* connection) { return connection->isWaitingForRequest(); });
        if (idle == open.cend()) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        qCInfo(lcLoopback) << "All connections of the loopback listener are open; the oldest idle one is closed";
        (*idle)->invalidate();
    }
    auto* connection = new HTTPConnection(socket, this);
    connection->setDelegate(m_delegate);
    m_connections.append(connection);
    if (m_delegate)
        m_delegate->HTTPServerDidMakeNewConnection(this, connection);
}
