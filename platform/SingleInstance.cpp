#include "SingleInstance.h"

#include "Log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtEndian>

#include <optional>

namespace {

constexpr int kLengthBytes = 4;

QString defaultSocketPath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(QStringLiteral("velmora-web-extensions.socket"));
}

// The arguments of a complete message body, or nothing when it is not valid UTF-8.
std::optional<QStringList> decode(const QByteArray& body)
{
    if (body.isEmpty())
        return QStringList();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text.split(QChar(0));
}

} // namespace

SingleInstance::SingleInstance(const QString& socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : socketPath)
{
}

SingleInstance::~SingleInstance() = default;

QByteArray SingleInstance::encode(const QStringList& arguments)
{
    const QByteArray body = arguments.join(QChar(0)).toUtf8();
    QByteArray message(kLengthBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

SingleInstance::Role SingleInstance::start(const QStringList& arguments, int timeoutMs)
{
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    // A lock left by a process that died is taken over (QLockFile checks the holder's PID).
    if (!lock.tryLock(timeoutMs)) {
        qCWarning(lcPlatform).noquote() << "Could not take the start lock" << lock.fileName();
        return Role::Failed;
    }

    if (forward(arguments, timeoutMs))
        return Role::Forwarded;

    // Nobody answers on the socket: whatever file is there was left by a process that ended.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qCWarning(lcPlatform).noquote() << "Cannot listen on" << m_socketPath << ":" << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return Role::Failed;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Role::Primary;
}

bool SingleInstance::forward(const QStringList& arguments, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const QByteArray message = encode(arguments);
    if (message.size() - kLengthBytes > kMaxMessageBytes) {
        qCWarning(lcPlatform) << "The arguments are too long to hand to the running instance";
        return true; // the running instance exists; a second one must not start
    }
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs)) {
            qCWarning(lcPlatform).noquote() << "Could not hand the arguments over:" << socket.errorString();
            return true;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    if (socket->property("done").toBool()) {
        socket->readAll();
        return;
    }
    if (socket->bytesAvailable() < kLengthBytes)
        return;
    const QByteArray head = socket->peek(kLengthBytes);
    const quint32 length = qFromBigEndian<quint32>(head.constData());
    if (length > kMaxMessageBytes) {
        qCWarning(lcPlatform) << "Dropped an oversized message of" << length << "bytes";
        socket->setProperty("done", true);
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kLengthBytes + qint64(length))
        return;
    socket->read(kLengthBytes);
    const QByteArray body = socket->read(length);
    socket->setProperty("done", true);
    socket->disconnectFromServer();
    const auto arguments = decode(body);
    if (!arguments) {
        qCWarning(lcPlatform) << "Dropped a message that is not UTF-8 text";
        return;
    }
    Q_EMIT messageReceived(*arguments);
}
