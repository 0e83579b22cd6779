#include "SingleInstance.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QString socketPath() const { return m_dir.filePath(QStringLiteral("instance.socket")); }

    // Sends raw bytes to the running instance and closes the connection.
    void sendRaw(const QByteArray& bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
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

    const QStringList arguments{QStringLiteral("velmora-extensions:https://crm.example/?Ticket=7Tabc"),
                                QStringLiteral("/home/u/Site Config ä.json")};
    SingleInstance second(socketPath());
    EXPECT_EQ(second.start(arguments), SingleInstance::Role::Forwarded);
    SingleInstance third(socketPath());
    EXPECT_EQ(third.start({}), SingleInstance::Role::Forwarded);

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
    EXPECT_FALSE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                       | QFileDevice::WriteOther));
}

TEST_F(SingleInstanceTest, StaleSocketOfAnEndedProcessIsReplaced)
{
    // A bound socket file whose process is gone: connecting to it is refused.
    const QByteArray path = QFile::encodeName(socketPath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    SingleInstance instance(socketPath());
    ASSERT_EQ(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::messageReceived);
    SingleInstance later(socketPath());
    EXPECT_EQ(later.start({QStringLiteral("velmora:x")}), SingleInstance::Role::Forwarded);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return received.size() == 1; }));
}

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

    sendRaw(GetParam().bytes);
    sendRaw(SingleInstance::encode({QStringLiteral("velmora:after")}));

    ASSERT_TRUE(TestSupport::waitUntil([&] { return received.size() >= 1; }));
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
    const QString longest(64 * 1024, QChar(u'x'));
    sendRaw(SingleInstance::encode({longest}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{longest});
}

} // namespace
