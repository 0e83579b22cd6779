#include "SleepWatcher.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const QString kService = QStringLiteral("org.velmora.test.login1");

QDBusMessage prepareForSleep(bool goingToSleep)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << goingToSleep;
    return signal;
}

// Sends `message` from `bus` and waits until the bus daemon has routed it: a method call made after it
// on the same connection is answered only after the signal went out.
void sendAndFlush(QDBusConnection& bus, const QDBusMessage& message)
{
    ASSERT_TRUE(bus.send(message));
    std::ignore = bus.interface()->registeredServiceNames();
}

// A fake logind: its own connection owns the service name; a second connection owns nothing.
class SleepWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_owner.isConnected()) << "needs a session bus (scripts/test-env)";
        ASSERT_TRUE(m_owner.registerService(kService));
        ASSERT_TRUE(m_stranger.isConnected());
    }
    void TearDown() override
    {
        m_owner.unregisterService(kService);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    QDBusConnection m_owner = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-logind"));
    QDBusConnection m_stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
};

TEST_F(SleepWatcherTest, OnlyWakingUpFromTheOwnerRunsOneCheck)
{
    SleepWatcher watcher(QDBusConnection::sessionBus(), kService, 0);
    ASSERT_TRUE(watcher.start());
    QSignalSpy woke(&watcher, &SleepWatcher::wokeUp);

    sendAndFlush(m_stranger, prepareForSleep(false)); // not the name's owner
    sendAndFlush(m_owner, prepareForSleep(true));     // going to sleep: nothing to do
    sendAndFlush(m_owner, prepareForSleep(false));

    // The bus delivers in the order it routed, so once the owner's wake-up has arrived the two
    // signals before it have been heard (and ignored) too.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return woke.size() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(woke.size(), 1);
}

TEST(SleepWatcherNoBusTest, RunsOnWithoutABus)
{
    SleepWatcher watcher(QDBusConnection(QStringLiteral("no-such-connection")), kService, 0);
    EXPECT_FALSE(watcher.start());
}

} // namespace
