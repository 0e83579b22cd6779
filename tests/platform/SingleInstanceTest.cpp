/*
 * Tests SingleInstance, which makes the first start the Primary listener on a local socket and has
 * later starts forward their arguments to it as length-prefixed messages built by encode. The
 * fixture gives each test a private temporary folder and a raw sender. Parameterized cases feed
 * malformed messages and check that each is dropped. Others check which folder the default socket
 * path chooses from XDG_RUNTIME_DIR and XDG_CACHE_HOME, and paths too long for a socket address.
 * As root, forked children that become "nobody" check that no arguments pass to or from another
 * user.
 */
#include "SingleInstance.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // A fresh temporary folder per test, so tests never share a socket.
    QString socketPath() const { return m_dir.filePath(QStringLiteral("instance.socket")); }

    // Sends raw bytes to the running instance and closes the connection.
    void sendRaw(const QByteArray& bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // An ASSERT here ends only this helper, not the calling test.
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        // Waits until every byte is written before disconnecting, so the message is not cut short
        // by the close.
        while (socket.bytesToWrite() > 0)
            ASSERT_TRUE(socket.waitForBytesWritten(5000));
        socket.disconnectFromServer();
    }

    QTemporaryDir m_dir;
};

TEST_F(SingleInstanceTest, LaterStartForwardsItsArgumentsInOrder)
{
    SingleInstance first(socketPath());
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // A query string, a space and a non-ASCII letter check that arguments survive encoding
    // unchanged.
    const QStringList arguments{QStringLiteral("velmora-extensions:https://crm.example/?Ticket=7Tabc"),
                                QStringLiteral("/home/u/Site Config ä.json")};
    SingleInstance second(socketPath());
    EXPECT_EQ(second.start(arguments), SingleInstance::Role::Forwarded);
    SingleInstance third(socketPath());
    // A start with no arguments is still forwarded, as an empty list.
    EXPECT_EQ(third.start({}), SingleInstance::Role::Forwarded);

    // The two messages arrive in the order the later starts ran.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), arguments);
    EXPECT_EQ(received.at(1).at(0).toStringList(), QStringList()); // a bare start: show the menu
}

TEST_F(SingleInstanceTest, SocketIsForTheUserOnly)
{
    SingleInstance first(socketPath());
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    const QFileInfo info(socketPath());
    ASSERT_TRUE(info.exists());
    // No read or write bits for group or others on the socket file.
    EXPECT_FALSE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                       | QFileDevice::WriteOther));
}

TEST_F(SingleInstanceTest, StaleSocketOfAnEndedProcessIsReplaced)
{
    // A bound socket file whose process is gone: connecting to it is refused.
    const QByteArray path = QFile::encodeName(socketPath());
    // bind creates the socket file, and closing it without listening leaves a file that refuses
    // connections.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    SingleInstance instance(socketPath());
    // The stale file is replaced: the start becomes Primary rather than forwarding or failing.
    ASSERT_EQ(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::messageReceived);
    SingleInstance later(socketPath());
    EXPECT_EQ(later.start({QStringLiteral("velmora:x")}), SingleInstance::Role::Forwarded);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return received.size() == 1; }));
}

// Builds a frame whose 4-byte big-endian length may disagree with the body, as the bad cases need.
QByteArray withLength(quint32 length, const QByteArray& body)
{
    QByteArray head(4, Qt::Uninitialized);
    qToBigEndian<quint32>(length, head.data());
    return head + body;
}

struct BadMessage {
    const char* name;
    QByteArray bytes;
};

class SingleInstanceBadMessageTest : public SingleInstanceTest, public ::testing::WithParamInterface<BadMessage> {};

TEST_P(SingleInstanceBadMessageTest, IsDroppedAndTheNextMessageStillArrives)
{
    SingleInstance instance(socketPath());
    ASSERT_EQ(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::messageReceived);

    // The bad message and the good one go over separate connections.
    sendRaw(GetParam().bytes);
    sendRaw(SingleInstance::encode({QStringLiteral("velmora:after")}));

    ASSERT_TRUE(TestSupport::waitUntil([&] { return received.size() >= 1; }));
    // After the good message arrives, one more event pass makes sure no second signal from the bad
    // one is still pending.
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("velmora:after")});
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SingleInstanceBadMessageTest,
    ::testing::Values(BadMessage{"Oversized", withLength(64 * 1024 + 1, QByteArray(64 * 1024 + 1, 'a'))},
                      BadMessage{"NotUtf8", withLength(3, QByteArray("\xff\xfe\x41", 3))},
                      BadMessage{"EndsEarly", withLength(100, QByteArray("velmora:cut"))},
                      BadMessage{"HalfLength", QByteArray("\x00\x00", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, ArgumentsUpToTheLimitArrive)
{
    SingleInstance instance(socketPath());
    ASSERT_EQ(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::messageReceived);
    // A single argument of 65536 characters still arrives intact.
    const QString longest(64 * 1024, QChar(u'x'));
    sendRaw(SingleInstance::encode({longest}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{longest});
}

// ---- another user ------------------------------------------------------------------------------

// The user "nobody", when this test may act as it (only root can).
struct OtherUser {
    uid_t uid;
    gid_t gid;
};

// Only root (effective uid 0) can switch users, and an account named nobody with uid 0 would not
// be another user.
std::optional<OtherUser> otherUser()
{
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* entry = ::getpwnam("nobody");
    if (!entry || entry->pw_uid == 0)
        return std::nullopt;
    return OtherUser{entry->pw_uid, entry->pw_gid};
}

sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // qstrncpy cuts the path to fit sun_path and always ends it with a terminator.
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
    return address;
}

// In a child process: becomes the other user; the child ends when that fails.
void becomeOtherUser(const OtherUser& user)
{
    // setgid comes first because after setuid the process no longer has the right to change its
    // group; exit code 90 marks the failure.
    if (::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
        ::_exit(90);
}

// A listener of the other user on a socket path, in a child process, until stop().
class ForeignListener {
public:
    ForeignListener(const QString& path, const OtherUser& user)
    {
        const sockaddr_un address = addressOf(path);
        // ready carries the bind and listen result to the parent, stop asks the child to end, and
        // result returns its counts; if a pipe fails, m_pid stays -1 and isListening is false.
        if (::pipe(m_ready) != 0 || ::pipe(m_stop) != 0 || ::pipe(m_result) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            becomeOtherUser(user);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // The byte is 1 only if both bind and listen succeed.
            const char ready = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
                && ::listen(fd, 8) == 0;
            std::ignore = ::write(m_ready[1], &ready, 1);
            long counts[2] = {0, 0}; // connections, bytes received
            pollfd watched[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            // Waits up to 20 s at a time on the listening socket and the stop pipe; a timeout or
            // error also ends the loop.
            while (ready && ::poll(watched, 2, 20000) > 0) {
                if (watched[0].revents & POLLIN) {
                    const int client = ::accept(fd, nullptr, nullptr);
                    ++counts[0];
                    pollfd incoming{client, POLLIN, 0};
                    char buffer[4096];
                    ssize_t size = 0;
                    // Reads each client until it closes or stays silent for 2 s, adding up the
                    // bytes.
                    while (::poll(&incoming, 1, 2000) > 0 && (size = ::read(client, buffer, sizeof(buffer))) > 0)
                        counts[1] += size;
                    ::close(client);
                    continue;
                }
                break; // told to stop
            }
            // The counts go to the parent, then _exit ends the child without running the
            // destructors and exit handlers copied from the parent.
            std::ignore = ::write(m_result[1], counts, sizeof(counts));
            ::_exit(0);
        }
        char ready = 0;
        // Blocks until the child reports; false if fork failed or bind or listen did.
        m_listening = m_pid > 0 && ::read(m_ready[0], &ready, 1) == 1 && ready;
    }

    ~ForeignListener() { stop(); }

    bool isListening() const { return m_listening; }

    // Ends the listener; the connections it got and the bytes they sent.
    std::pair<long, long> stop()
    {
        // With no child left, returns the stored counts, so the destructor's call after an
        // explicit stop() repeats the same pair.
        if (m_pid <= 0)
            return m_counts;
        // Any byte on the stop pipe wakes the child's poll.
        std::ignore = ::write(m_stop[1], "x", 1);
        long counts[2] = {-1, -1};
        // The counts stay -1, -1 if the child did not report them.
        if (::read(m_result[0], counts, sizeof(counts)) == sizeof(counts))
            m_counts = {counts[0], counts[1]};
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        for (int* ends : {m_ready, m_stop, m_result}) {
            ::close(ends[0]);
            ::close(ends[1]);
        }
        return m_counts;
    }

private:
    pid_t m_pid = -1;
    int m_ready[2] = {-1, -1};
    int m_stop[2] = {-1, -1};
    int m_result[2] = {-1, -1};
    bool m_listening = false;
    std::pair<long, long> m_counts{-1, -1};
};

// Connects to `path` as the other user and sends `bytes`; whether the connection was made.
bool sendAsOtherUser(const QString& path, const QByteArray& bytes, const OtherUser& user)
{
    // The child exits 1 if connect is refused and 90 if it cannot switch users; only a clean exit
    // 0 counts as connected. The write's result is not checked.
    const sockaddr_un address = addressOf(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeOtherUser(user);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            ::_exit(1);
        std::ignore = ::write(fd, bytes.constData(), size_t(bytes.size()));
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets an environment variable (or unsets it, for no value) while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<QString>& value)
        : m_name(name)
        , m_previous(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals are used
    // here.
    const char* m_name;
    QByteArray m_previous;
    bool m_wasSet;
};

// Keeps the permission bits, including the setuid, setgid and sticky bits; if stat fails, the
// zeroed info gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

struct RuntimeFolderCase {
    const char* name;
    mode_t mode;
    bool otherOwner; // chowned to the other user (needs root)
    // Whether the socket is expected in the runtime folder rather than in the cache folder.
    bool used;
};

class RuntimeFolderTest : public SingleInstanceTest, public ::testing::WithParamInterface<RuntimeFolderCase> {};

TEST_P(RuntimeFolderTest, OnlyAPrivateFolderOfTheUserHoldsTheSocket)
{
    const RuntimeFolderCase& c = GetParam();
    const std::optional<OtherUser> other = otherUser();
    if (c.otherOwner && !other)
        GTEST_SKIP() << "only root can give a folder to another user";
    // The other user may pass through the test's folder to its own socket.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const QString run = m_dir.filePath(QStringLiteral("run"));
    const QString cache = m_dir.filePath(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkdir(run));
    ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), c.mode), 0);
    if (c.otherOwner) {
        ASSERT_EQ(::chown(QFile::encodeName(run).constData(), other->uid, other->gid), 0);
    }
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", run);
    const ScopedEnvironment caches("XDG_CACHE_HOME", cache);

    // Another user listens first where the socket would go, when it may write there.
    const QString sharedPath = QDir(run).filePath(QStringLiteral("velmora-web-extensions.socket"));
    std::optional<ForeignListener> foreign;
    // The other user can claim the path only when it owns run or run is writable by others: here
    // AnotherUsers, and OpenToOthers under root.
    if (other && (c.otherOwner || (c.mode & S_IWOTH))) {
        foreign.emplace(sharedPath, *other);
        ASSERT_TRUE(foreign->isListening());
    }

    // Only the private folder holds the socket; every other case falls back to
    // velmora-web-extensions under the cache folder.
    const QString expected = c.used ? sharedPath
                                    : cache + QStringLiteral("/velmora-web-extensions/velmora-web-extensions.socket");
    EXPECT_EQ(SingleInstance::defaultSocketPath(), expected);
    SingleInstance first;
    EXPECT_EQ(first.socketPath(), expected);
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    const QStringList arguments{QStringLiteral("velmora-extensions:https://crm.example/?Ticket=7Tsecret")};
    SingleInstance second;
    EXPECT_EQ(second.start(arguments), SingleInstance::Role::Forwarded);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), arguments);

    if (!c.used) {
        // The fallback folder is created with mode 0700.
        EXPECT_EQ(modeOf(QFileInfo(expected).path()), mode_t(0700));
        // Nothing is left in run apart from a foreign listener's socket.
        QStringList left = QDir(run).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("velmora-web-extensions.socket"));
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
    if (foreign) {
        // Zero connections and zero bytes reached the other user's listener.
        EXPECT_EQ(foreign->stop(), std::make_pair(0L, 0L)) << "nothing reached the other user's listener";
    }
}

// ReadableByGroup (0750) is owned by the user yet open to the group, so it is not private and the
// cache folder is used.
INSTANTIATE_TEST_SUITE_P(Folders, RuntimeFolderTest,
                         ::testing::Values(RuntimeFolderCase{"Private", 0700, false, true},
                                           RuntimeFolderCase{"OpenToOthers", 0777, false, false},
                                           RuntimeFolderCase{"ReadableByGroup", 0750, false, false},
                                           RuntimeFolderCase{"AnotherUsers", 0700, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder path of well over the 108 bytes a socket address holds.
QString deepFolder(const QString& base, const QString& name)
{
    QString folder = QDir(base).filePath(name);
    // Adds 26 bytes per step until the encoded path is at least 180 bytes.
    while (QFile::encodeName(folder).size() < 180)
        folder += QStringLiteral("/a-rather-long-folder-name");
    return folder;
}

struct LongFolderCase {
    const char* name;
    bool runtimeFolder; // the deep folder is $XDG_RUNTIME_DIR; else it is unset and the cache is deep
};

class LongFolderTest : public SingleInstanceTest, public ::testing::WithParamInterface<LongFolderCase> {};

TEST_P(LongFolderTest, ASocketPathTooLongForAnAddressStillTakesLaterStarts)
{
    const QString deep = deepFolder(m_dir.path(), QStringLiteral("deep"));
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_EQ(::chmod(QFile::encodeName(deep).constData(), 0700), 0);
    // In the runtime case the deep folder is XDG_RUNTIME_DIR. Otherwise XDG_RUNTIME_DIR is unset
    // and the deep folder is the cache home.
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", GetParam().runtimeFolder ? std::optional(deep) : std::nullopt);
    const ScopedEnvironment caches("XDG_CACHE_HOME", GetParam().runtimeFolder ? m_dir.filePath(QStringLiteral("cache")) : deep);
    const QString expected = GetParam().runtimeFolder
        ? deep + QStringLiteral("/velmora-web-extensions.socket")
        : deep + QStringLiteral("/velmora-web-extensions/velmora-web-extensions.socket");
    ASSERT_EQ(SingleInstance::defaultSocketPath(), expected);
    // Confirms the path really is longer than a socket address can hold, so the case is exercised.
    ASSERT_GT(QFile::encodeName(expected).size(), qsizetype(sizeof(sockaddr_un::sun_path)));

    // Kept in an optional so the primary instance can be destroyed mid-test with reset().
    std::optional<SingleInstance> first(std::in_place);
    ASSERT_EQ(first->start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&*first, &SingleInstance::messageReceived);
    // The socket is where it belongs, for the user alone.
    EXPECT_EQ(modeOf(expected) & 0077, mode_t(0)) << QString::number(modeOf(expected), 8).toStdString();
    EXPECT_TRUE(QFileInfo(expected).exists());

    const QStringList arguments{QStringLiteral("velmora-extensions:https://crm.example/?Ticket=7Tsecret")};
    {
        // The forwarding instance is destroyed before the wait.
        SingleInstance second;
        EXPECT_EQ(second.start(arguments), SingleInstance::Role::Forwarded);
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), arguments);

    // The running instance takes its socket file along when it ends, and the next start listens again.
    first.reset();
    // Destroying the primary instance removes its socket file.
    EXPECT_FALSE(QFileInfo::exists(expected));
    SingleInstance next;
    EXPECT_EQ(next.start({}), SingleInstance::Role::Primary);
}

INSTANTIATE_TEST_SUITE_P(Folders, LongFolderTest,
                         ::testing::Values(LongFolderCase{"RuntimeFolder", true},
                                           LongFolderCase{"CacheFolderWithoutRuntimeFolder", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, ALaterStartHandsNothingToAnotherUsersListener)
{
    const std::optional<OtherUser> other = otherUser();
    if (!other)
        GTEST_SKIP() << "needs root to act as another user";
    // A folder everybody may write to, given as the socket's place.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0777), 0);
    ForeignListener foreign(socketPath(), *other);
    ASSERT_TRUE(foreign.isListening());

    SingleInstance later(socketPath());
    // The later start connects to the foreign listener but refuses to forward to it, ending as
    // Failed.
    EXPECT_EQ(later.start({QStringLiteral("velmora-extensions:https://crm.example/?Ticket=7Tsecret")}),
              SingleInstance::Role::Failed);
    const auto [connections, bytes] = foreign.stop();
    // Exactly one connection and zero bytes: the arguments were never sent.
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(bytes, 0);
    EXPECT_TRUE(QFileInfo::exists(socketPath())) << "the other user's socket is left alone";
}

TEST_F(SingleInstanceTest, TheRunningInstanceTakesNothingFromAnotherUser)
{
    const std::optional<OtherUser> other = otherUser();
    if (!other)
        GTEST_SKIP() << "needs root to act as another user";
    SingleInstance instance(socketPath());
    ASSERT_EQ(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::messageReceived);
    // Opened up, so that the other user can connect at all.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(socketPath()).constData(), 0777), 0);

    // The other user's connection succeeds, yet its message must not be emitted.
    ASSERT_TRUE(sendAsOtherUser(socketPath(), SingleInstance::encode({QStringLiteral("velmora:foreign")}), *other));
    sendRaw(SingleInstance::encode({QStringLiteral("velmora:own")}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return received.size() >= 1; }));
    QCoreApplication::processEvents();
    // Only the user's own message arrives.
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("velmora:own")});
}

} // namespace
