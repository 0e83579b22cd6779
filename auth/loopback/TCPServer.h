#pragma once

#include "Error.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;
class TCPServer;

// Told of each accepted client of a plain TCPServer; it takes over the socket.
class TCPServerDelegate {
public:
    virtual ~TCPServerDelegate() = default;
    virtual void TCPServerDidReceiveConnection(TCPServer* server, QTcpSocket* socket) = 0;
};

// Listens on the loopback interfaces only: 127.0.0.1 and then ::1 on the port the first got, so both
// families share one number. Lives on the thread that starts it (the main thread).
class TCPServer : public QObject {
public:
    static constexpr char kErrorDomain[] = "TCPServerErrorDomain";
    enum ErrorCode { NoSocketsAvailable = 1, CouldNotBindOrEstablishNetService = 3 };

    explicit TCPServer(QObject* parent = nullptr);
    ~TCPServer() override;

    TCPServerDelegate* delegate() const { return m_delegate; }
    void setDelegate(TCPServerDelegate* delegate) { m_delegate = delegate; }
    // Kept for callers that set them; nothing is published on the network.
    const QString& domain() const { return m_domain; }
    void setDomain(const QString& domain) { m_domain = domain; }
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    const QString& type() const { return m_type; }
    void setType(const QString& type) { m_type = type; }
    // 0 asks the system for a free port; after start() the bound port.
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }

    // False with *error ("TCPServerErrorDomain" 1) when neither loopback address can be bound.
    bool start(Error* error = nullptr);
    bool stop();

    bool hasIPv4Socket() const;
    bool hasIPv6Socket() const;

protected:
    // Hands a new client to the delegate (or closes it without one). Subclasses take it over.
    virtual void handleNewConnection(QTcpSocket* socket);

private:
    void acceptPending(QTcpServer* listener);

    TCPServerDelegate* m_delegate = nullptr;
    QString m_domain;
    QString m_name;
    QString m_type;
    quint16 m_port = 0;
    QTcpServer* m_ipv4socket = nullptr;
    QTcpServer* m_ipv6socket = nullptr;
};
