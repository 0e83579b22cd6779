// The desktop's windows, read from a real X server on a virtual display of its own; the test plays the
// window manager itself: it announces a check window and a client list on the root window, as an
// EWMH window manager does, with client windows that carry titles and pids.
#include "DesktopWindows.h"

#include "TestSupport.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Listed = std::tuple<quint64, qint64, QString>;

std::vector<Listed> listed(const QList<DesktopWindow>& windows)
{
    std::vector<Listed> result;
    for (const DesktopWindow& window : windows)
        result.emplace_back(window.id, window.pid, window.title);
    return result;
}

// A window manager's announcements, made by the test on the display of $DISPLAY; withdrawn when it
// goes.
class Announcer {
public:
    Announcer()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_wmCheck = atom("_NET_SUPPORTING_WM_CHECK");
        m_clientList = atom("_NET_CLIENT_LIST");
        m_wmName = atom("_NET_WM_NAME");
        m_wmPid = atom("_NET_WM_PID");
        m_utf8 = atom("UTF8_STRING");
    }
    ~Announcer()
    {
        if (connected()) {
            xcb_delete_property(m_connection, m_root, m_wmCheck);
            xcb_delete_property(m_connection, m_root, m_clientList);
            sync();
        }
        xcb_disconnect(m_connection);
    }
    bool connected() const { return !xcb_connection_has_error(m_connection); }

    // A top-level window; its _NET_WM_NAME, WM_NAME and _NET_WM_PID as given (none where empty or 0).
    xcb_window_t window(const QByteArray& netName, const QByteArray& plainName = {}, quint32 pid = 0)
    {
        const xcb_window_t id = newWindow();
        if (!netName.isEmpty())
            setProperty(id, m_wmName, m_utf8, 8, netName.constData(), quint32(netName.size()));
        if (!plainName.isEmpty())
            setProperty(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, plainName.constData(), quint32(plainName.size()));
        if (pid != 0)
            setProperty(id, m_wmPid, XCB_ATOM_CARDINAL, 32, &pid, 1);
        return id;
    }
    // The check window of a running window manager: it names itself, and the root names it.
    xcb_window_t announceManager()
    {
        const xcb_window_t check = newWindow();
        setProperty(check, m_wmCheck, XCB_ATOM_WINDOW, 32, &check, 1);
        setProperty(m_root, m_wmCheck, XCB_ATOM_WINDOW, 32, &check, 1);
        return check;
    }
    void setClients(const std::vector<xcb_window_t>& clients)
    {
        setProperty(m_root, m_clientList, XCB_ATOM_WINDOW, 32, clients.data(), quint32(clients.size()));
    }
    void setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, quint8 format, const void* data,
                     quint32 count)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
        sync();
    }
    void destroy(xcb_window_t window)
    {
        xcb_destroy_window(m_connection, window);
        sync();
    }
    xcb_atom_t wmCheck() const { return m_wmCheck; }
    xcb_atom_t nameAtom() const { return m_wmName; }
    xcb_atom_t pidAtom() const { return m_wmPid; }
    xcb_atom_t utf8Atom() const { return m_utf8; }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }
    xcb_window_t newWindow()
    {
        const xcb_window_t id = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, m_root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        sync();
        return id;
    }
    // Waits until the server has carried out everything sent so far.
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_wmCheck = 0;
    xcb_atom_t m_clientList = 0;
    xcb_atom_t m_wmName = 0;
    xcb_atom_t m_wmPid = 0;
    xcb_atom_t m_utf8 = 0;
};

// $DISPLAY set to `value` (unset when empty) while it lives.
class DisplayVariable {
public:
    explicit DisplayVariable(const QByteArray& value)
        : m_saved(qgetenv("DISPLAY"))
    {
        if (value.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", value);
    }
    ~DisplayVariable() { qputenv("DISPLAY", m_saved); }

private:
    QByteArray m_saved;
};

// Whether a new connection to the display of $DISPLAY was taken: it has had a request answered.
// Kept open when it was, as `*kept`.
bool connectAndKeep(xcb_connection_t** kept)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_generic_error_t* error = nullptr;
    xcb_get_input_focus_reply_t* reply = xcb_connection_has_error(connection) ? nullptr
        : xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), &error);
    const bool taken = reply && !error && !xcb_connection_has_error(connection);
    free(reply);
    free(error);
    if (taken)
        *kept = connection;
    else
        xcb_disconnect(connection);
    return taken;
}

class DesktopWindowsTest : public ::testing::Test {
protected:
    // The display stays as it is for the whole program, as a desktop session keeps it: a virtual
    // display starts over whenever its last client leaves, and drops the clients that connect
    // meanwhile.
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            TestSupport::waitUntil([] { return connectAndKeep(&s_session); }, 30000);
    }
    static void TearDownTestSuite()
    {
        if (s_session)
            xcb_disconnect(s_session);
        s_session = nullptr;
    }
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display (run under tests/support/with-xvfb)";
        ASSERT_TRUE(s_session) << "the display takes no client";
        ASSERT_TRUE(m_announcer.connected());
        // A look of an earlier test that ran out of time ends once its server answers or goes away.
        ASSERT_TRUE(TestSupport::waitUntil([] { return !DesktopWindows::waitingForServer(); }, 60000))
            << "a look still waits for a server";
    }
    static inline xcb_connection_t* s_session = nullptr;
    Announcer m_announcer;
};

TEST_F(DesktopWindowsTest, ListsTheManagedWindowsWithTheirTitlesAndPids)
{
    const xcb_window_t notes = m_announcer.window("Grüße — Notes.txt (~/Documents) - gedit", "Notes.txt", 4242);
    const xcb_window_t plain = m_announcer.window({}, "Caf\xe9.odt - LibreOffice Writer", 77);
    const xcb_window_t bare = m_announcer.window({});
    // A window the manager does not list: not one of the user's windows.
    m_announcer.window("Notes.txt - tooltip", {}, 4242);
    m_announcer.announceManager();
    m_announcer.setClients({ plain, notes, bare });

    const auto windows = DesktopWindows::list();
    ASSERT_TRUE(windows);
    EXPECT_EQ(listed(*windows), (std::vector<Listed> {
                                    { plain, 77, QStringLiteral("Café.odt - LibreOffice Writer") },
                                    { notes, 4242, QStringLiteral("Grüße — Notes.txt (~/Documents) - gedit") },
                                    { bare, 0, QString() } }));

    // A window closed meanwhile is left out; the rest stays.
    m_announcer.destroy(notes);
    const auto afterClose = DesktopWindows::list();
    ASSERT_TRUE(afterClose);
    EXPECT_EQ(listed(*afterClose), (std::vector<Listed> {
                                       { plain, 77, QStringLiteral("Café.odt - LibreOffice Writer") },
                                       { bare, 0, QString() } }));

    // A manager with no window tells that there is none.
    m_announcer.setClients({});
    const auto none = DesktopWindows::list();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
}

TEST_F(DesktopWindowsTest, ListsOnlyTheWindowsWhoseTitleIsAskedFor)
{
    const xcb_window_t notes = m_announcer.window("Notes.txt - gedit", "Old title", 4242);
    // Without _NET_WM_NAME its WM_NAME is its title; with one, WM_NAME does not count.
    const xcb_window_t plain = m_announcer.window({}, "Notes.txt - xedit", 77);
    const xcb_window_t other = m_announcer.window("Other.txt - gedit", "Notes.txt", 4242);
    const xcb_window_t bare = m_announcer.window({}, {}, 4242);
    m_announcer.announceManager();
    m_announcer.setClients({ notes, plain, other, bare });

    const auto asked = std::make_shared<QStringList>();
    const auto windows = DesktopWindows::list([asked](const QString& title) {
        asked->append(title);
        return title.startsWith(QLatin1String("Notes.txt"));
    });
    ASSERT_TRUE(windows);
    EXPECT_EQ(listed(*windows), (std::vector<Listed> { { notes, 4242, QStringLiteral("Notes.txt - gedit") },
                                                       { plain, 77, QStringLiteral("Notes.txt - xedit") } }));
    asked->sort();
    EXPECT_EQ(*asked, (QStringList { QString(), QStringLiteral("Notes.txt - gedit"), QStringLiteral("Notes.txt - xedit"),
                                     QStringLiteral("Other.txt - gedit") }))
        << "each window's title is asked about once";

    // A manager whose windows are none of those asked for tells that there is none.
    const auto none = DesktopWindows::list([](const QString&) { return false; });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
}

TEST_F(DesktopWindowsTest, AnswersFromAnyThreadAtOnce)
{
    const xcb_window_t notes = m_announcer.window("Notes.txt - gedit", {}, 4242);
    m_announcer.announceManager();
    m_announcer.setClients({ notes });
    std::vector<std::future<int>> lookers;
    for (int thread = 0; thread < 4; ++thread)
        lookers.push_back(std::async(std::launch::async, [] {
            int right = 0;
            for (int look = 0; look < 10; ++look) {
                const auto windows = DesktopWindows::list();
                right += windows && windows->size() == 1 && windows->first().title == "Notes.txt - gedit";
            }
            return right;
        }));
    for (std::future<int>& looker : lookers)
        EXPECT_EQ(looker.get(), 10);
}

TEST_F(DesktopWindowsTest, TellsNothingWithoutAWindowManagerThatKeepsTheList)
{
    const xcb_window_t notes = m_announcer.window("Notes.txt - gedit", {}, 4242);
    EXPECT_FALSE(DesktopWindows::list()) << "nothing announced";

    m_announcer.setClients({ notes });
    EXPECT_FALSE(DesktopWindows::list()) << "a client list but no manager's check window";

    const xcb_window_t check = m_announcer.announceManager();
    ASSERT_TRUE(DesktopWindows::list());
    // The check window names another window: it is not the manager's any more.
    m_announcer.setProperty(check, m_announcer.wmCheck(), XCB_ATOM_WINDOW, 32, &notes, 1);
    EXPECT_FALSE(DesktopWindows::list()) << "a check window that does not name itself";
    // The manager went and left its announcements behind.
    m_announcer.destroy(check);
    EXPECT_FALSE(DesktopWindows::list()) << "the check window is gone";
}

TEST_F(DesktopWindowsTest, TellsNothingWithoutADisplayThatAnswers)
{
    {
        const DisplayVariable display({});
        EXPECT_FALSE(DesktopWindows::list()) << "no DISPLAY";
    }

    // A display number that nothing serves, and one whose server takes connections but never answers,
    // as a stopped X server does: a local socket that is listened on and never served.
    int listener = -1;
    int number = 4700;
    for (; number < 4800; ++number) {
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
        if (::access(path.constData(), F_OK) == 0)
            continue;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.constData(), size_t(path.size()));
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address),
                   socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0
            && ::listen(listener, 4) == 0)
            break;
        ::close(listener);
        listener = -1;
    }
    ASSERT_GE(listener, 0);
    {
        const DisplayVariable display(":" + QByteArray::number(number + 100));
        EXPECT_FALSE(DesktopWindows::list()) << "nothing serves the display";
    }
    {
        const DisplayVariable display(":" + QByteArray::number(number));
        auto look = std::async(std::launch::async, [] { return DesktopWindows::list(); });
        // Far beyond its own bound: a hang, not a slow machine.
        ASSERT_EQ(look.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "hangs on a silent server";
        EXPECT_FALSE(look.get()) << "a server that does not answer";
    }
    ::close(listener);
}

// The looks keep what they read of the windows: what changes later is seen at the next look.
TEST_F(DesktopWindowsTest, ALookSeesWhatChangedSinceTheLastOne)
{
    const xcb_window_t notes = m_announcer.window("Notes.txt - gedit", {}, 4242);
    const xcb_window_t plain = m_announcer.window({}, "Draft - xedit", 77);
    const xcb_window_t other = m_announcer.window("Other.txt - gedit", {}, 4242);
    m_announcer.announceManager();
    m_announcer.setClients({ notes, plain, other });
    const auto namingNotes = [](const QString& title) { return title.contains(QLatin1String("Notes.txt")); };
    const auto before = DesktopWindows::list(namingNotes);
    ASSERT_TRUE(before);
    EXPECT_EQ(listed(*before), (std::vector<Listed> { { notes, 4242, QStringLiteral("Notes.txt - gedit") } }));

    // Titles change (one by its WM_NAME only, one gains a _NET_WM_NAME), a pid changes, a window
    // opens, another closes.
    const QByteArray draft = "Notes.txt - xedit";
    m_announcer.setProperty(plain, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, draft.constData(), quint32(draft.size()));
    const quint32 newPid = 4343;
    m_announcer.setProperty(notes, m_announcer.pidAtom(), XCB_ATOM_CARDINAL, 32, &newPid, 1);
    const QByteArray tab = "*Notes.txt (~/tasks) - gedit";
    m_announcer.setProperty(other, m_announcer.nameAtom(), m_announcer.utf8Atom(), 8, tab.constData(), quint32(tab.size()));
    const xcb_window_t opened = m_announcer.window("Notes.txt - Mousepad", {}, 99);
    m_announcer.destroy(notes);
    m_announcer.setClients({ plain, other, opened });

    const auto after = DesktopWindows::list(namingNotes);
    ASSERT_TRUE(after);
    EXPECT_EQ(listed(*after), (std::vector<Listed> { { plain, 77, QStringLiteral("Notes.txt - xedit") },
                                                     { other, 4242, QStringLiteral("*Notes.txt (~/tasks) - gedit") },
                                                     { opened, 99, QStringLiteral("Notes.txt - Mousepad") } }));
    m_announcer.setProperty(other, m_announcer.pidAtom(), XCB_ATOM_CARDINAL, 32, &newPid, 1);
    const QByteArray saved = "Notes.txt (~/tasks) - gedit";
    m_announcer.setProperty(other, m_announcer.nameAtom(), m_announcer.utf8Atom(), 8, saved.constData(), quint32(saved.size()));
    const auto later = DesktopWindows::list(namingNotes);
    ASSERT_TRUE(later);
    EXPECT_EQ(listed(*later), (std::vector<Listed> { { plain, 77, QStringLiteral("Notes.txt - xedit") },
                                                     { other, 4343, QStringLiteral("Notes.txt (~/tasks) - gedit") },
                                                     { opened, 99, QStringLiteral("Notes.txt - Mousepad") } }));
}

// ---- The look's own thread, against a server that stops ----

// The process on the other end of the connection's local socket: the X server.
pid_t serverProcess(xcb_connection_t* connection)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(xcb_get_file_descriptor(connection), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return 0;
    return peer.pid;
}

QByteArray processName(pid_t pid)
{
    return TestSupport::readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
}

// The state letter of /proc/PID/stat ('T' when stopped); 0 when the process is gone.
char processState(pid_t pid)
{
    const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end >= 0 && end + 2 < stat.size() ? stat.at(end + 2) : '\0';
}

// Stops the X server on request and always lets it go on again: when it goes, and, should this
// program end first (a crash), through a watcher process that continues the server as soon as this
// program's end of a pipe closes. A display left stopped would fail every later test of the program.
class ServerStopper {
public:
    explicit ServerStopper(pid_t server)
        : m_server(server)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        const std::string pid = std::to_string(server);
        const char* const arguments[] = { "sh", "-c", "read -r line; kill -CONT \"$0\"", pid.c_str(), nullptr };
        if (::posix_spawn(&m_watcher, "/bin/sh", &actions, nullptr, const_cast<char* const*>(arguments), environ) != 0)
            m_watcher = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
        m_pipe = ends[1];
    }
    ~ServerStopper()
    {
        resume();
        if (m_pipe >= 0)
            ::close(m_pipe);
        if (m_watcher > 0)
            ::waitpid(m_watcher, nullptr, 0);
    }
    bool watched() const { return m_watcher > 0 && m_pipe >= 0; }
    // Stops the server and waits until it has stopped.
    void stop()
    {
        ::kill(m_server, SIGSTOP);
        TestSupport::waitUntil([this] { return stopped(); }, 30000);
    }
    void resume() { ::kill(m_server, SIGCONT); }
    bool stopped() const { return processState(m_server) == 'T'; }

private:
    pid_t m_server;
    pid_t m_watcher = 0;
    int m_pipe = -1;
};

// How many requests of `size` bytes a local socket takes from a writer before it waits, when nobody
// reads it: written as libxcb writes them, up to 16 KiB at a time.
int requestsASocketTakes(int size)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    const std::vector<char> chunk(16384);
    qint64 taken = 0;
    for (ssize_t written = 0; written >= 0; taken += written)
        written = ::send(ends[0], chunk.data(), chunk.size(), MSG_NOSIGNAL);
    ::close(ends[0]);
    ::close(ends[1]);
    return int(taken / size);
}

// A stage hook for the test's time.
class StageHook {
public:
    explicit StageHook(std::function<void(DesktopWindows::Stage)> hook) { DesktopWindows::setStageHook(std::move(hook)); }
    ~StageHook() { DesktopWindows::setStageHook({}); }
};

struct Stall {
    const char* name;
    DesktopWindows::Stage stage;
    // At least this many windows; with `fillSocket`, more when the requests for their titles would
    // not fill the socket to the server.
    int windows;
    bool fillSocket = false;
};
void PrintTo(const Stall& stall, std::ostream* out)
{
    *out << stall.name;
}

class StalledServer : public DesktopWindowsTest, public ::testing::WithParamInterface<Stall> { };

// The server stops while a look connects to it (libxcb then waits for its greeting without bound), or
// while the look asks hundreds of windows for their titles, more than the socket to the server takes
// (libxcb then waits without bound to write requests the server does not read): the look answers that
// the desktop tells nothing, while the server is still stopped; a later look answers so at once,
// without a conversation of its own, while the first still waits; and once the server goes on, the
// first ends and looks work again.
TEST_P(StalledServer, ALookAnswersNothingInTimeAndLooksWorkWhenTheServerGoesOn)
{
    // Before the server's stopper: a look still running when the test ends finishes after the server
    // goes on, never holding the test's end.
    std::future<std::optional<QList<DesktopWindow>>> look;
    std::future<std::optional<QList<DesktopWindow>>> again;
    const Stall& stall = GetParam();
    // A request for a title is 24 bytes.
    const int count = stall.fillSocket ? std::max(stall.windows, requestsASocketTakes(24) * 3 / 2) : stall.windows;
    m_announcer.announceManager();
    m_announcer.setClients({});
    const auto none = DesktopWindows::list();
    ASSERT_TRUE(none);
    ASSERT_TRUE(none->isEmpty());
    std::vector<xcb_window_t> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(m_announcer.window("Report " + QByteArray::number(i) + ".txt - Editor", {}, 4242));
    m_announcer.setClients(clients);
    // The look connects anew (by another name of the same display) and has the windows' titles to
    // read: they were shown after the looks before.
    const DisplayVariable sameDisplay(qgetenv("DISPLAY") + ".0");

    const pid_t server = serverProcess(s_session);
    if (processName(server) != "Xvfb")
        GTEST_SKIP() << "the display is not a virtual one (run under tests/support/with-xvfb)";
    ServerStopper stopper(server);
    ASSERT_TRUE(stopper.watched());
    std::atomic<int> conversations { 0 };
    std::atomic<bool> stopOnce { true };
    const StageHook hook([&](DesktopWindows::Stage stage) {
        if (stage == DesktopWindows::Stage::Connecting)
            ++conversations;
        if (stage == stall.stage && stopOnce.exchange(false))
            stopper.stop();
    });

    look = std::async(std::launch::async, [] { return DesktopWindows::list(); });
    // Far beyond its own bound: a hang, not a slow machine.
    ASSERT_EQ(look.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a stopped server holds the look";
    EXPECT_FALSE(look.get()) << "a server that does not answer tells nothing";
    ASSERT_TRUE(stopper.stopped());
    EXPECT_TRUE(DesktopWindows::waitingForServer());

    again = std::async(std::launch::async, [] { return DesktopWindows::list(); });
    ASSERT_EQ(again.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a stopped server holds the look";
    EXPECT_FALSE(again.get());
    EXPECT_EQ(conversations.load(), 1) << "a second conversation with the stopped server";
    ASSERT_TRUE(stopper.stopped());
    EXPECT_TRUE(DesktopWindows::waitingForServer()) << "the later look waited for the stalled one";

    stopper.resume();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const auto windows = DesktopWindows::list();
        return windows && windows->size() == count;
    }, 60000)) << "no look works after the server went on";
    EXPECT_FALSE(DesktopWindows::waitingForServer());
}

INSTANTIATE_TEST_SUITE_P(Stages, StalledServer,
                         testing::Values(Stall { "WhileConnecting", DesktopWindows::Stage::Connecting, 1 },
                                         Stall { "WhileAskingWindowsForTheirTitles", DesktopWindows::Stage::AskingForWindows, 600, true }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
