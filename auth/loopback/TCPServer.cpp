/*
 * Binds the loopback listeners and turns their pending sockets into handleNewConnection calls. The
 * HTTP subclass overrides that hook; a plain server passes sockets to its delegate or drops them.
 */
#include "TCPServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

TCPServer::TCPServer(QObject* parent)
    : QObject(parent)
{
}

TCPServer::~TCPServer()
{
    stop();
}

bool TCPServer::start(Error* error)
{
    // Restarting first tears down any previous listeners.
    stop();
    m_ipv4socket = new QTcpServer(this);
    m_ipv6socket = new QTcpServer(this);

    // QTcpServer sets SO_REUSEADDR itself on Unix.
    if (m_ipv4socket->listen(QHostAddress::LocalHost, m_port)) {
        // With port 0, the port IPv4 got (say 53124) is then requested for IPv6, so both share it;
        // if IPv4 failed, IPv6 picks the port instead. Losing one family is tolerated.
        if (m_port == 0)
            m_port = m_ipv4socket->serverPort();
    } else {
        delete m_ipv4socket;
        m_ipv4socket = nullptr;
    }
    if (m_ipv6socket->listen(QHostAddress::LocalHostIPv6, m_port)) {
        if (m_port == 0)
            m_port = m_ipv6socket->serverPort();
    } else {
        delete m_ipv6socket;
        m_ipv6socket = nullptr;
    }
    if (!m_ipv4socket && !m_ipv6socket) {
        setError(error, Error(QString::fromLatin1(kErrorDomain), NoSocketsAvailable,
                              QStringLiteral("No loopback address could be bound.")));
        return false;
    }
    // Signals are connected only for listeners that survived binding.
    for (QTcpServer* listener : {m_ipv4socket, m_ipv6socket}) {
        if (listener)
            connect(listener, &QTcpServer::newConnection, this, [this, listener] { acceptPending(listener); });
    }
    return true;
}

bool TCPServer::stop()
{
    for (QTcpServer** listener : {&m_ipv4socket, &m_ipv6socket}) {
        if (*listener) {
            (*listener)->close();
            delete *listener;
            *listener = nullptr;
        }
    }
    return true;
}

bool TCPServer::hasIPv4Socket() const
{
    return m_ipv4socket && m_ipv4socket->isListening();
}

bool TCPServer::hasIPv6Socket() const
{
    return m_ipv6socket && m_ipv6socket->isListening();
}

void TCPServer::acceptPending(QTcpServer* listener)
{
    // Drains every queued client, since one signal may stand for several.
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        // The socket outlives the listener: connections finish after the server stopped.
        socket->setParent(nullptr);
        handleNewConnection(socket);
    }
}

void TCPServer::handleNewConnection(QTcpSocket* socket)
{
    if (m_delegate) {
        m_delegate->TCPServerDidReceiveConnection(this, socket);
        return;
    }
    // Without a delegate, the client is dropped at once.
    socket->abort();
    socket->deleteLater();
}
