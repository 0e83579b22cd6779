#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// Keeps one running instance per user. The first process listens on a user-only local socket in
// $XDG_RUNTIME_DIR; a later one forwards its arguments there and exits. A lock file beside the socket
// keeps two processes started at the same moment from both becoming the first.
//
// The runtime folder is used only when it is the user's own and closed to everybody else; otherwise
// the socket lives in a private folder of the user's cache. Both ends check that the other runs as
// the same user before a byte is sent or taken: a later start never hands its arguments (tickets
// among them) to another user's listener, and the running instance takes none from another user.
// A socket path too long for a socket address (108 bytes, as a deep runtime or cache folder gives)
// is reached through a handle this process holds on the socket's folder ("/proc/self/fd/N/name"):
// the socket stays in the same private folder, under the same name.
//
// Messages are a 32-bit big-endian length followed by that many bytes: the arguments in UTF-8,
// separated by NUL characters. A message longer than kMaxMessageBytes, one that is not valid UTF-8 or
// one that ends early is dropped.
//
// Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

    enum class Role {
        Primary,   // this process listens; it is the running instance
        Forwarded, // another instance runs and has been handed the arguments
        Failed,    // neither: the socket can be neither reached nor created
    };

    // `socketPath` empty: defaultSocketPath().
    explicit SingleInstance(const QString& socketPath = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or forwards `arguments` to the running one. `timeoutMs` bounds each
    // wait on the lock and the other process.
    Role start(const QStringList& arguments, int timeoutMs = 5000);

    QString socketPath() const { return m_socketPath; }

    // "velmora-web-extensions.socket" in $XDG_RUNTIME_DIR when that is a folder of this user with no
    // access for group or others, else in "velmora-web-extensions" of the user's cache folder (made
    // private); empty when neither can be had.
    static QString defaultSocketPath();

    // Encodes a message as sent on the socket.
    static QByteArray encode(const QStringList& arguments);

Q_SIGNALS:
    // A later start's arguments (empty when it was started without any).
    void messageReceived(const QStringList& arguments);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);
    enum class Forwarding { Sent, NoListener, ForeignListener };
    // `address`: the path that reaches the socket (see addressPath()).
    Forwarding forward(const QString& address, const QStringList& arguments, int timeoutMs);
    // The socket path to bind and connect to: socketPath() when it fits a socket address, else the
    // same file through the open folder; empty (with a warning) when neither fits.
    QString addressPath();

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
    int m_folderDescriptor = -1; // the socket's folder, opened when its path is too long
};
