#include "DesktopWindows.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// How long one look at the desktop may take, the X server's own answers included.
constexpr std::chrono::milliseconds kBudget(2000);
// The conversation's own waits end this much earlier, so that one that merely ran out of time has
// ended by the time its caller gives up: only one that waits in libxcb is taken for stalled.
constexpr std::chrono::milliseconds kConversationMargin(250);
// Property lengths asked for, in 32-bit units: far more windows and title than any desktop has.
constexpr uint32_t kListLength = 1u << 16;
constexpr uint32_t kTitleLength = 1024;

using Listing = std::optional<QList<DesktopWindow>>;

// Waits until `fd` is ready for `events` or the deadline passes; whether it became ready.
bool waitReady(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        pollfd watched { fd, events, 0 };
        const int ready = ::poll(&watched, 1, int(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using Reply = std::unique_ptr<void, FreeDeleter>;

// Requests sent together, each with the place its reply goes to.
using Asked = std::vector<std::pair<unsigned int, Reply*>>;

// Collects the replies of the requests `asked` (sent, checked ones, in the order sent) before the
// deadline, without waiting in libxcb for a reply: a request answered with an error gets no reply.
// Whether all were answered. The server answers in the order of the requests, and a look for one
// reply reads what has arrived of the later ones too: so they are taken in that order, and the socket
// is waited on only while the earliest one missing has not arrived. (Sending them may wait in libxcb
// for a server that does not read: the conversation's caller does not wait for that.)
bool awaitReplies(xcb_connection_t* connection, const Asked& asked, const QDeadlineTimer& deadline)
{
    if (xcb_flush(connection) <= 0)
        return false;
    for (std::size_t i = 0; i < asked.size();) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(connection, asked[i].first, &reply, &error)) {
            if (!waitReady(xcb_get_file_descriptor(connection), POLLIN, deadline))
                return false;
            continue;
        }
        std::free(error);
        if (xcb_connection_has_error(connection)) {
            std::free(reply);
            return false;
        }
        asked[i++].second->reset(reply);
    }
    return true;
}

unsigned int askProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                         uint32_t length)
{
    return xcb_get_property(connection, 0, window, property, type, 0, length).sequence;
}

const xcb_get_property_reply_t* property(const Reply& reply)
{
    return static_cast<const xcb_get_property_reply_t*>(reply.get());
}

// The values of a property reply of format 32; empty when the property was missing or of another type.
std::vector<uint32_t> values32(const Reply& reply)
{
    const xcb_get_property_reply_t* value = property(reply);
    if (!value || value->format != 32 || value->type == XCB_ATOM_NONE)
        return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(value));
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(value) / 4);
}

// The bytes of a property reply of format 8, in the reply; empty when the property was missing or of
// another type.
QByteArrayView bytes(const Reply& reply)
{
    const xcb_get_property_reply_t* value = property(reply);
    if (!value || value->format != 8 || value->type == XCB_ATOM_NONE)
        return {};
    return QByteArrayView(static_cast<const char*>(xcb_get_property_value(value)), xcb_get_property_value_length(value));
}

// The looks are served by one thread at a time, the conversation's: it keeps its connection to the X
// server and what it read of the windows for a while after a look (the tasks look every few seconds
// while a document is open), watching the windows meanwhile, and ends when no look came for that long.
constexpr std::chrono::seconds kKeptFor(10);

// A look asked for by a caller of list(), and what it found. Guarded by the gate's mutex.
struct Request {
    QByteArray display;
    DesktopWindows::TitleFilter wanted;
    std::chrono::steady_clock::time_point until;
    bool finished = false;
    Listing windows;
};

// What the callers of list() and the conversation's thread share. Never destroyed: a conversation that
// waits for a stalled server may end while the program exits.
struct ConversationGate {
    std::mutex mutex;
    std::condition_variable changed;
    // The conversation's thread runs; a look is handed to it, or it serves one.
    bool threadRuns = false;
    std::shared_ptr<Request> pending;
    bool serving = false;
    // The caller of the look being served has given up waiting for it: it waits for the server.
    bool stuck = false;
    // Wakes the conversation's thread while it watches the windows (-1: it cannot be woken, and ends
    // after each look).
    int wake = -1;
    std::function<void(DesktopWindows::Stage)> stageHook;

    static ConversationGate& instance()
    {
        static ConversationGate* const gate = [] {
            auto* made = new ConversationGate;
            made->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            return made;
        }();
        return *gate;
    }
};

void reach(DesktopWindows::Stage stage)
{
    ConversationGate& gate = ConversationGate::instance();
    std::function<void(DesktopWindows::Stage)> hook;
    {
        const std::lock_guard lock(gate.mutex);
        hook = gate.stageHook;
    }
    if (hook)
        hook(stage);
}

// The desktop as the conversation's thread knows it: its connection to the X server and, of each
// managed window, its title and pid as last read. The windows are watched (the server reports changes
// of their properties and their end), so that a look reads again only the windows that are new or
// whose title or pid changed: on a desktop with hundreds of windows a look costs hardly more than on
// one with a few.
class Desktop {
public:
    // The managed windows whose title `wanted` accepts. Blocks in libxcb while the server does not take
    // the connection or the requests; every other wait ends at the deadline. A look that fails on the
    // way drops the connection, and the next starts over.
    Listing look(const QByteArray& display, const DesktopWindows::TitleFilter& wanted, const QDeadlineTimer& deadline);

    bool connected() const { return bool(m_connection); }
    int descriptor() const { return m_connection ? xcb_get_file_descriptor(m_connection.get()) : -1; }
    // Takes in the events that have come: which windows changed or went. Drops a broken connection.
    void takeEvents();
    void drop()
    {
        m_connection.reset();
        m_windows.clear();
        m_display.clear();
    }

private:
    struct Known {
        QString title;
        bool titled = false;  // the title above is the current one
        qint64 pid = 0;
        bool pidRead = false;  // the pid above is the current one
        bool watched = false;
    };
    // One window of the look: what it asks for.
    struct Reading {
        xcb_window_t id = 0;
        Reply name;       // _NET_WM_NAME
        Reply plainName;  // WM_NAME, asked only when it has no _NET_WM_NAME (or the display knows none)
        Reply pid;
    };
    bool connect(const QByteArray& display, const QDeadlineTimer& deadline);
    bool internAtoms(const QDeadlineTimer& deadline);
    Listing fail()
    {
        drop();
        return std::nullopt;
    }

    QByteArray m_display;
    Connection m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_wmCheck = XCB_ATOM_NONE;
    xcb_atom_t m_clientList = XCB_ATOM_NONE;
    xcb_atom_t m_wmName = XCB_ATOM_NONE;
    xcb_atom_t m_wmPid = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    std::unordered_map<xcb_window_t, Known> m_windows;
};

bool Desktop::connect(const QByteArray& display, const QDeadlineTimer& deadline)
{
    reach(DesktopWindows::Stage::Connecting);
    int screenNumber = 0;
    m_connection.reset(xcb_connect(display.constData(), &screenNumber));
    m_display = display;
    xcb_connection_t* const c = m_connection.get();
    if (xcb_connection_has_error(c) || deadline.hasExpired())
        return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return false;
    m_root = screens.data->root;
    return true;
}

bool Desktop::internAtoms(const QDeadlineTimer& deadline)
{
    // Atoms that do not exist yet are not made: without them nobody announces anything. Asked again
    // at each look until they all exist (a window manager that starts makes them).
    static const char* const kNames[] = { "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_WM_NAME",
                                          "_NET_WM_PID", "UTF8_STRING" };
    xcb_connection_t* const c = m_connection.get();
    Reply atomReplies[std::size(kNames)];
    Asked asked;
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        asked.emplace_back(xcb_intern_atom(c, 1, uint16_t(std::strlen(kNames[i])), kNames[i]).sequence, &atomReplies[i]);
    if (!awaitReplies(c, asked, deadline))
        return false;
    xcb_atom_t atoms[std::size(kNames)] = {};
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (atomReplies[i])
            atoms[i] = static_cast<const xcb_intern_atom_reply_t*>(atomReplies[i].get())->atom;
    // What was read by other names than these is read again.
    if (atoms[2] != m_wmName || atoms[3] != m_wmPid || atoms[4] != m_utf8)
        for (auto& [id, known] : m_windows)
            known.titled = known.pidRead = false;
    m_wmCheck = atoms[0];
    m_clientList = atoms[1];
    m_wmName = atoms[2];
    m_wmPid = atoms[3];
    m_utf8 = atoms[4];
    return true;
}

void Desktop::takeEvents()
{
    if (!m_connection)
        return;
    xcb_connection_t* const c = m_connection.get();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const std::unique_ptr<xcb_generic_event_t, FreeDeleter> owned(event);
        switch (event->response_type & ~0x80) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            const auto known = m_windows.find(changed->window);
            if (known == m_windows.end())
                break;
            if (changed->atom == m_wmName || changed->atom == XCB_ATOM_WM_NAME)
                known->second.titled = false;
            if (changed->atom == m_wmPid)
                known->second.pidRead = false;
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // Its id may be given to a window made later: that one is read anew.
            m_windows.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
            break;
        default:
            // Moves, maps, and errors of watching a window that had closed.
            break;
        }
    }
    if (xcb_connection_has_error(c))
        drop();
}

Listing Desktop::look(const QByteArray& display, const DesktopWindows::TitleFilter& wanted, const QDeadlineTimer& deadline)
{
    if (m_connection && (m_display != display || xcb_connection_has_error(m_connection.get())))
        drop();
    if (!m_connection && !connect(display, deadline))
        return fail();
    takeEvents();
    if (!m_connection)
        return fail();
    xcb_connection_t* const c = m_connection.get();
    if ((m_wmCheck == XCB_ATOM_NONE || m_clientList == XCB_ATOM_NONE || m_wmName == XCB_ATOM_NONE
         || m_wmPid == XCB_ATOM_NONE || m_utf8 == XCB_ATOM_NONE)
        && !internAtoms(deadline))
        return fail();
    if (m_wmCheck == XCB_ATOM_NONE || m_clientList == XCB_ATOM_NONE)
        return std::nullopt;

    Reply check;
    Reply listed;
    Asked asked = { { askProperty(c, m_root, m_wmCheck, XCB_ATOM_WINDOW, 1), &check },
                    { askProperty(c, m_root, m_clientList, XCB_ATOM_WINDOW, kListLength), &listed } };
    if (!awaitReplies(c, asked, deadline))
        return fail();
    const std::vector<uint32_t> checkWindow = values32(check);
    if (checkWindow.empty() || !property(listed) || property(listed)->type == XCB_ATOM_NONE)
        return std::nullopt;
    // The windows that closed before the list was read are known to have closed by now: the server
    // reported that before its answer.
    takeEvents();
    if (!m_connection)
        return fail();
    const std::vector<uint32_t> ids = values32(listed);
    // What is known of windows the manager no longer lists goes.
    const std::unordered_set<xcb_window_t> listedIds(ids.cbegin(), ids.cend());
    std::erase_if(m_windows, [&listedIds](const auto& entry) { return !listedIds.contains(entry.first); });

    // The manager's check window names itself while the manager runs; a manager that has gone leaves
    // its root properties behind, with a window that is gone or another one's. Asked with the titles
    // of the windows that are new or changed. A new window is watched before its title is read, so
    // that no change after the reading goes unseen.
    reach(DesktopWindows::Stage::AskingForWindows);
    const bool withNames = m_wmName != XCB_ATOM_NONE && m_utf8 != XCB_ATOM_NONE;
    std::vector<Reading> reading;
    for (const uint32_t id : ids)
        if (!m_windows[id].titled)
            reading.push_back({ id, {}, {}, {} });
    Reply checkOfCheck;
    asked = { { askProperty(c, checkWindow.front(), m_wmCheck, XCB_ATOM_WINDOW, 1), &checkOfCheck } };
    constexpr uint32_t kWatched = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (Reading& window : reading) {
        Known& known = m_windows[window.id];
        if (!known.watched) {
            xcb_change_window_attributes(c, window.id, XCB_CW_EVENT_MASK, &kWatched);
            known.watched = true;
        }
        asked.emplace_back(withNames ? askProperty(c, window.id, m_wmName, m_utf8, kTitleLength)
                                     : askProperty(c, window.id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kTitleLength),
                           withNames ? &window.name : &window.plainName);
    }
    if (!awaitReplies(c, asked, deadline))
        return fail();
    const std::vector<uint32_t> named = values32(checkOfCheck);
    if (named.empty() || named.front() != checkWindow.front())
        return std::nullopt;

    // A window closed meanwhile answers every request with an error: it is forgotten, and read anew
    // should the manager still list it at the next look. A title is UTF-8 where its type says so;
    // WM_NAME as STRING is Latin-1.
    const auto takeTitle = [this](xcb_window_t id, const Reply& name) {
        if (!name) {
            m_windows.erase(id);
            return;
        }
        const QByteArrayView text = bytes(name);
        Known& known = m_windows[id];
        known.title = m_utf8 != XCB_ATOM_NONE && property(name)->type == m_utf8 ? QString::fromUtf8(text)
                                                                                : QString::fromLatin1(text);
        known.titled = true;
    };
    // The _NET_WM_NAME answer decides where it is a title or an error (a closed window); the windows
    // without one are asked for their WM_NAME.
    const auto netNameDecides = [this](const Reading& window) {
        return !window.name || property(window.name)->type == m_utf8;
    };
    asked.clear();
    for (Reading& window : reading) {
        if (!withNames)
            takeTitle(window.id, window.plainName);
        else if (netNameDecides(window))
            takeTitle(window.id, window.name);
        else
            asked.emplace_back(askProperty(c, window.id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kTitleLength), &window.plainName);
    }
    if (!asked.empty() && !awaitReplies(c, asked, deadline))
        return fail();
    for (const Reading& window : reading)
        if (withNames && !netNameDecides(window))
            takeTitle(window.id, window.plainName);

    // The pids of the windows asked for, where not known yet.
    std::vector<Reading> pids;
    std::vector<bool> isWanted(ids.size(), false);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto known = m_windows.find(ids[i]);
        if (known == m_windows.end() || !known->second.titled)
            continue;
        isWanted[i] = !wanted || wanted(known->second.title);
        if (isWanted[i] && m_wmPid != XCB_ATOM_NONE && !known->second.pidRead)
            pids.push_back({ ids[i], {}, {}, {} });
    }
    asked.clear();
    for (Reading& window : pids)
        asked.emplace_back(askProperty(c, window.id, m_wmPid, XCB_ATOM_CARDINAL, 1), &window.pid);
    if (!asked.empty() && !awaitReplies(c, asked, deadline))
        return fail();
    for (const Reading& window : pids) {
        if (!window.pid) {
            m_windows.erase(window.id);
            continue;
        }
        Known& known = m_windows[window.id];
        const std::vector<uint32_t> values = values32(window.pid);
        known.pid = values.empty() ? 0 : qint64(values.front());
        known.pidRead = true;
    }

    QList<DesktopWindow> windows;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto known = m_windows.find(ids[i]);
        if (!isWanted[i] || known == m_windows.end())
            continue;
        windows.append({ ids[i], known->second.pid, known->second.title });
    }
    return windows;
}

// The conversation's thread: serves the looks handed to it; between them it takes in the changes of
// the windows, until no look came for a while.
void converse()
{
    ConversationGate& gate = ConversationGate::instance();
    Desktop desktop;
    auto keptUntil = std::chrono::steady_clock::now() + kKeptFor;
    std::unique_lock lock(gate.mutex);
    for (;;) {
        if (gate.pending) {
            const std::shared_ptr<Request> request = std::exchange(gate.pending, {});
            gate.serving = true;
            lock.unlock();
            Listing windows = desktop.look(request->display, request->wanted,
                                           QDeadlineTimer(request->until - kConversationMargin, Qt::PreciseTimer));
            lock.lock();
            request->windows = std::move(windows);
            request->finished = true;
            gate.serving = false;
            gate.stuck = false;
            gate.changed.notify_all();
            keptUntil = std::chrono::steady_clock::now() + kKeptFor;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(keptUntil - std::chrono::steady_clock::now());
        if (!desktop.connected() || gate.wake < 0 || left.count() <= 0) {
            gate.threadRuns = false;
            lock.unlock();
            desktop.drop();
            return;
        }
        lock.unlock();
        pollfd watched[] = { { gate.wake, POLLIN, 0 }, { desktop.descriptor(), POLLIN, 0 } };
        if (::poll(watched, std::size(watched), int(left.count()) + 1) > 0) {
            if (watched[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(gate.wake, &count, sizeof count);
            }
            if (watched[1].revents)
                desktop.takeEvents();
        }
        lock.lock();
    }
}

} // namespace

std::optional<QList<DesktopWindow>> DesktopWindows::list(TitleFilter wanted)
{
    const std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + kBudget;
    // Read here, on the caller's thread, where the environment is the caller's to change.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return std::nullopt;
    ConversationGate& gate = ConversationGate::instance();
    std::unique_lock lock(gate.mutex);
    // One look at a time: a caller waits for the running one within its own time, and gives up at
    // once when that one waits for a stalled server.
    if (!gate.changed.wait_until(lock, until, [&] { return (!gate.pending && !gate.serving) || gate.stuck; })
        || gate.stuck)
        return std::nullopt;
    const auto request = std::make_shared<Request>(Request { display, std::move(wanted), until, false, std::nullopt });
    gate.pending = request;
    if (!gate.threadRuns) {
        try {
            std::thread(converse).detach();
            gate.threadRuns = true;
        } catch (const std::system_error&) {
            gate.pending.reset();
            gate.changed.notify_all();
            return std::nullopt;
        }
    } else {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(gate.wake, &one, sizeof one);
    }
    if (!gate.changed.wait_until(lock, until, [&] { return request->finished; })) {
        // Not taken up in time (a busy machine), or taken up and waiting for the server.
        if (gate.pending == request)
            gate.pending.reset();
        else
            gate.stuck = true;
        gate.changed.notify_all();
        return std::nullopt;
    }
    return std::move(request->windows);
}

bool DesktopWindows::waitingForServer()
{
    ConversationGate& gate = ConversationGate::instance();
    const std::lock_guard lock(gate.mutex);
    return gate.stuck;
}

void DesktopWindows::setStageHook(std::function<void(Stage)> hook)
{
    ConversationGate& gate = ConversationGate::instance();
    const std::lock_guard lock(gate.mutex);
    gate.stageHook = std::move(hook);
}
