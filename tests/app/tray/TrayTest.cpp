// The program's tray menu as a desktop's tray host sees it over D-Bus (StatusNotifierItem and
// dbusmenu), on a virtual X display of its own (tests/support/with-xvfb) inside the private session
// bus.
#include "ProgramUnderTest.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One node of a dbusmenu layout. The id is what Event calls name, properties holds keys such as
// label, type and children-display, and children keeps the order the host got them in.
struct MenuItem {
    int id = 0;
    QVariantMap properties;
    QList<MenuItem> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    // The label as the host draws it: "_" marks the next character as the mnemonic, "__" is one "_".
    QString shownLabel() const
    {
        // Each "_" that has a character after it is dropped, and the character after it is kept as
        // written. So "a_b" shows as "ab" and "a__b" as "a_b". A "_" at the very end has nothing
        // after it and stays.
        const QString marked = label();
        QString shown;
        for (qsizetype i = 0; i < marked.size(); ++i) {
            if (marked.at(i) == u'_' && i + 1 < marked.size())
                ++i;
            shown += marked.at(i);
        }
        return shown;
    }
    // A separator is any row whose "type" property is "separator". Rows with no type compare as an
    // empty string and count as ordinary entries.
    bool isSeparator() const { return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator"); }
};

// Reads one (id, properties, children) structure from a GetLayout reply. Each child comes wrapped
// in a variant that holds another such structure, so the function calls itself on it. The reads
// must follow the order of the signature, and each begin needs its matching end before the next
// sibling is read.
void readItem(const QDBusArgument& argument, MenuItem& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        MenuItem childItem;
        readItem(qvariant_cast<QDBusArgument>(child.variant()), childItem);
        item.children << childItem;
    }
    argument.endArray();
    argument.endStructure();
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An assertion that fails in SetUp stops the test before its body. Without a display or a
        // bus, the test ends with these messages and does not wait on timeouts.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under tests/support/with-xvfb";
        ASSERT_TRUE(m_bus.isConnected()) << "needs a session bus (scripts/test-env)";
    }

    void TearDown() override
    {
        // The watcher only quits when killed. Waiting after the kill keeps its process and its bus
        // name from outliving this test.
        if (m_watcher) {
            m_watcher->kill();
            m_watcher->waitForFinished(5000);
            delete m_watcher;
        }
    }

    // Writes the program's configuration before it starts. The first site has no CompanyName, so
    // its menu entry shows the URL. The second has "Beta & Sons", which checks how "&" is shown.
    void writeTwoSites()
    {
        const auto site = [](const QString& name, const QString& company) {
            QVariantMap record{{QStringLiteral("Sitename"), name},
                               {QStringLiteral("ServiceURL"), name + QStringLiteral("/Services/RodoRod2.svc")}};
            if (!company.isEmpty())
                record.insert(QStringLiteral("CompanyName"), company);
            return record;
        };
        const QVariantMap configuration{
            {QStringLiteral("Sites"),
             QVariantMap{{QStringLiteral("http://127.0.0.1:9/a"), site(QStringLiteral("http://127.0.0.1:9/a"), {})},
                         {QStringLiteral("http://127.0.0.1:9/b"), site(QStringLiteral("http://127.0.0.1:9/b"), QStringLiteral("Beta & Sons"))}}}};
        ASSERT_TRUE(PropertyList::write(QDir(m_program.applicationSupportPath()).filePath(QStringLiteral("configuration.plist")),
                                        configuration));
    }

    // Starts the fake watcher; returns once it owns its name.
    void startWatcher()
    {
        // Standard output is appended to m_watcherOutput and never cleared. The later wait for
        // "item " searches the same buffer, so nothing the watcher printed is lost between reads.
        m_watcher = new QProcess;
        m_watcher->start(QStringLiteral(VELMORA_FAKE_WATCHER_PATH), {});
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_watcherOutput.append(m_watcher->readAllStandardOutput()).contains("ready"); }, 30000));
    }

    // Only a window name quoted exactly like this in the xwininfo tree counts, so "Tasks" does not
    // match a longer title that contains it.
    static bool xWindowTitled(const QString& title)
    {
        const auto tree = TestSupport::runProcess(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        return tree.standardOutput.contains(QStringLiteral("\"%1\"").arg(title).toUtf8());
    }

    QDBusConnection m_bus = QDBusConnection::sessionBus();
    // The "xcb" platform makes the program draw on the virtual X display, where xwininfo can see
    // its windows.
    ProgramUnderTest m_program{QStringLiteral(VELMORA_PROGRAM_PATH), QStringLiteral("xcb")};
    QProcess* m_watcher = nullptr;
    QByteArray m_watcherOutput;
};

TEST_F(TrayTest, HostSeesTheMenuAndItsEntriesWork)
{
    writeTwoSites();
    startWatcher();
    QProcess* program = m_program.start();

    // The item registers with the watcher.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_watcherOutput.append(m_watcher->readAllStandardOutput()).contains("item "); }, 30000));
    // The buffer is cut at the first "item " and split into lines. The first line is then split on
    // spaces into the word "item", the service and the path. Any other count fails the assertion.
    const QList<QByteArray> words = m_watcherOutput.mid(m_watcherOutput.indexOf("item ")).split('\n').front().split(' ');
    ASSERT_EQ(words.size(), 3);
    const QString service = QString::fromUtf8(words[1]);
    const QString itemPath = QString::fromUtf8(words[2]);

    QDBusMessage getMenu = QDBusMessage::createMethodCall(service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    getMenu << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage menuReply = m_bus.call(getMenu);
    ASSERT_EQ(menuReply.type(), QDBusMessage::ReplyMessage) << menuReply.errorMessage().toStdString();
    // Properties.Get answers with a variant, and that variant holds the object path. So the value
    // is unwrapped twice.
    const QString menuPath = qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(menuReply.arguments().value(0)).variant()).path();
    ASSERT_FALSE(menuPath.isEmpty());

    MenuItem root;
    // The menu may still be empty or unfinished when the item registers, so the layout is fetched
    // again until it is filled. The arguments 0, -1 and an empty list ask for the whole tree from
    // the root with every property. Argument 1 of the reply is the layout.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QDBusMessage getLayout = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                                QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList();
        const QDBusMessage layout = m_bus.call(getLayout);
        if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2)
            return false;
        // Reset on each try so that children from an earlier, partial layout do not pile up.
        root = {};
        readItem(qvariant_cast<QDBusArgument>(layout.arguments().at(1)), root);
        return root.children.size() >= 5 && root.children.front().children.size() == 2;
    }, 30000)) << root.children.size();

    const QList<MenuItem>& rows = root.children;
    EXPECT_EQ(rows[0].label(), QStringLiteral("Log In"));
    EXPECT_EQ(rows[0].properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
    EXPECT_EQ(rows[0].children[0].label(), QStringLiteral("http://127.0.0.1:9/a"));
    EXPECT_EQ(rows[0].children[1].shownLabel(), QStringLiteral("Beta & Sons")) << "the \"&\" is no mnemonic";
    EXPECT_TRUE(rows[1].isSeparator());
    EXPECT_EQ(rows[2].label(), QStringLiteral("Check for Alarms Now"));
    EXPECT_EQ(rows[3].label(), QString::fromUtf8("Tasks…"));
    EXPECT_EQ(rows[4].label(), QString::fromUtf8("Preferences…"));
    // About, a separator and Quit close the menu, whatever rows other features add above them.
    const MenuItem& about = rows[rows.size() - 3];
    const MenuItem& quit = rows.back();
    EXPECT_EQ(about.label(), QStringLiteral("About Velmora Web Extensions"));
    EXPECT_TRUE(rows[rows.size() - 2].isSeparator());
    EXPECT_EQ(quit.label(), QStringLiteral("Quit"));

    // Sends a "clicked" event with empty data and timestamp 0. The reply is not checked; the
    // windows that open are the evidence.
    const auto click = [&](int id) {
        QDBusMessage event = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("Event"));
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        m_bus.call(event);
    };
    click(rows[3].id);
    EXPECT_TRUE(TestSupport::waitUntil([] { return xWindowTitled(QStringLiteral("Tasks")); }, 30000));
    click(rows[4].id);
    EXPECT_TRUE(TestSupport::waitUntil([] { return xWindowTitled(QStringLiteral("Preferences")); }, 30000));
    click(about.id);
    EXPECT_TRUE(TestSupport::waitUntil([] { return xWindowTitled(QStringLiteral("About")); }, 30000));
    // The menu was built before About could be chosen, so a no-tray line would be in the log by now.
    EXPECT_FALSE(m_program.log(program).contains("No system tray is available"));

    // Quit must end the program on its own with exit code 0, within 30 seconds.
    click(quit.id);
    ASSERT_TRUE(program->waitForFinished(30000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
}

// No watcher is started here, so the program finds no tray and falls back to its own window.
TEST_F(TrayTest, WithoutATrayTheNoticeComesOnceAndCommandsStillArrive)
{
    QProcess* program = m_program.start();
    ASSERT_TRUE(m_program.waitForLog(program, "No system tray is available"));
    EXPECT_TRUE(TestSupport::waitUntil([] { return xWindowTitled(QStringLiteral("Velmora Web Extensions")); }, 30000));

    // Each runToEnd is a second start of the program. It returns 0, and its request then shows up
    // in the running program's log.
    EXPECT_EQ(m_program.runToEnd({QStringLiteral("velmora:https://crm.example/")}), 0);
    EXPECT_EQ(m_program.runToEnd({}), 0);

    // The test waits only for the line of the later, argument-free request. It then expects the
    // earlier request's line to be in the log already, and the no-tray notice to appear just once.
    ASSERT_TRUE(m_program.waitForLog(program, "Handling a start request with 0 argument(s)"));
    EXPECT_TRUE(m_program.log(program).contains("Handling a start request with 1 argument(s)"));
    EXPECT_EQ(m_program.log(program).count("No system tray is available"), 1);
}

} // namespace
