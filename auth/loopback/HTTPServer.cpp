#include "HTTPServer.h"

#include "HTTPConnection.h"

#include <QTcpSocket>

#include <atomic>

namespace {
std::atomic<long long> idleTimeoutMs {30000};
}

HTTPServer::HTTPServer(QObject* parent)
    : TCPServer(parent)
{
}

HTTPServer::~HTTPServer()
{
    // Open connections finish the answers under way and then close by themselves.
    for (const QPointer<HTTPConnection>& connection : std::as_const(m_connections))
        if (connection)
            connection->detachFromServer();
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

void HTTPServer::handleNewConnection(QTcpSocket* socket)
{
    if (connections().size() >= kMaximumConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto* connection = new HTTPConnection(socket, this);
    connection->setDelegate(m_delegate);
    m_connections.append(connection);
    if (m_delegate)
        m_delegate->HTTPServerDidMakeNewConnection(this, connection);
}
