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

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kLengthBytes = 4;

const char kSocketName[] = "velmora-web-extensions.socket";

// A local socket's address holds its path and a NUL in this many bytes.
constexpr qsizetype kSocketAddressRoom = qsizetype(sizeof(sockaddr_un::sun_path));
// QLocalServer binds "<folder>/.XXXXXX/s" first and renames it into place, so that the socket never
// exists with wider rights: that path has to fit as well.
constexpr qsizetype kServerTemporaryExtra = 10;

// Whether `path` fits a socket address, both as the listener binds it and as a later start connects.
bool fitsSocketAddress(const QByteArray& path)
{
    const qsizetype folder = path.lastIndexOf('/');
    return qMax(path.size(), folder + kServerTemporaryExtra) < kSocketAddressRoom;
}

// A folder of this user that nobody else may enter: no other user can put a socket there first.
bool isPrivateFolder(const QString& folder)
{
    struct stat info {};
    return !folder.isEmpty() && ::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// "velmora-web-extensions" in the user's cache folder, made if missing and closed to others; empty
// when that fails.
QString privateFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QString folder = QDir(cache).filePath(QStringLiteral("velmora-web-extensions"));
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) != 0)
        ::chmod(path.constData(), 0700);
    return isPrivateFolder(folder) ? folder : QString();
}

// Whether the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
        && size == sizeof(credentials) && credentials.uid == ::geteuid();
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

SingleInstance::~SingleInstance()
{
    // The listener removes its socket file through the path it listened on, which may lead through
    // the open folder.
    delete m_server;
    m_server = nullptr;
    if (m_folderDescriptor >= 0)
        ::close(m_folderDescriptor);
}

QString SingleInstance::addressPath()
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    if (fitsSocketAddress(path))
        return m_socketPath;
    // Too long for a socket address: the same file, reached through this process's handle on its
    // folder. The handle pins the folder, so the socket stays exactly where it would be.
    const qsizetype slash = path.lastIndexOf('/');
    if (m_folderDescriptor < 0 && slash >= 0) {
        const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
        m_folderDescriptor = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    const QByteArray shortPath = "/proc/self/fd/" + QByteArray::number(m_folderDescriptor) + path.mid(slash);
    if (m_folderDescriptor < 0 || !fitsSocketAddress(shortPath)) {
        qCWarning(lcPlatform).noquote() << "The instance socket path" << m_socketPath
                                        << "is too long for a local socket and cannot be shortened";
        return {};
    }
    return QFile::decodeName(shortPath);
}

QString SingleInstance::defaultSocketPath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!isPrivateFolder(folder)) {
        if (!folder.isEmpty())
            qCWarning(lcPlatform).noquote() << "The runtime folder" << folder
                                            << "is not the user's own or is open to others; the instance socket "
                                               "goes to a private folder instead";
        folder = privateFolder();
        if (folder.isEmpty())
            return {};
    }
    return QDir(folder).filePath(QString::fromLatin1(kSocketName));
}

QByteArray SingleInstance::encode(const QStringList& arguments)
{
    const QByteArray body = arguments.join(QChar(0)).toUtf8();
    QByteArray message(kLengthBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

SingleInstance::Role SingleInstance::start(const QStringList& arguments, int timeoutMs)
{
    if (m_socketPath.isEmpty()) {
        qCWarning(lcPlatform) << "No private folder for the instance socket";
        return Role::Failed;
    }
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    // A lock left by a process that died is taken over (QLockFile checks the holder's PID).
    if (!lock.tryLock(timeoutMs)) {
        qCWarning(lcPlatform).noquote() << "Could not take the start lock" << lock.fileName();
        return Role::Failed;
    }
    const QString address = addressPath();
    if (address.isEmpty())
        return Role::Failed;

    switch (forward(address, arguments, timeoutMs)) {
    case Forwarding::Sent:
        return Role::Forwarded;
    case Forwarding::ForeignListener:
        return Role::Failed;
    case Forwarding::NoListener:
        break;
    }

    // Nobody answers on the socket: whatever file is there was left by a process that ended.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(address)) {
        qCWarning(lcPlatform).noquote() << "Cannot listen on" << m_socketPath << ":" << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return Role::Failed;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Role::Primary;
}

SingleInstance::Forwarding SingleInstance::forward(const QString& address, const QStringList& arguments,
                                                   int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(address);
    if (!socket.waitForConnected(timeoutMs))
        return Forwarding::NoListener;
    if (!peerIsThisUser(socket.socketDescriptor())) {
        qCWarning(lcPlatform).noquote() << "The instance socket" << m_socketPath
                                        << "belongs to another user; nothing was handed over";
        socket.abort();
        return Forwarding::ForeignListener;
    }
    const QByteArray message = encode(arguments);
    if (message.size() - kLengthBytes > kMaxMessageBytes) {
        qCWarning(lcPlatform) << "The arguments are too long to hand to the running instance";
        return Forwarding::Sent; // the running instance exists; a second one must not start
    }
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs)) {
            qCWarning(lcPlatform).noquote() << "Could not hand the arguments over:" << socket.errorString();
            return Forwarding::Sent;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return Forwarding::Sent;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            qCWarning(lcPlatform) << "Refused a connection of another user to the instance socket";
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
