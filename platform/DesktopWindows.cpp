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
#include <utility>
#include <vector>

#include <poll.h>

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

// The one conversation with the X server that may run at a time, shared by the callers of list() and
// the conversation's thread. Never destroyed: a conversation that waits for a stalled server may end
// while the program exits.
struct ConversationGate {
    std::mutex mutex;
    std::condition_variable changed;
    // A conversation runs; its caller has given up waiting for it.
    bool talking = false;
    bool stuck = false;
    std::function<void(DesktopWindows::Stage)> stageHook;

    static ConversationGate& instance()
    {
        static ConversationGate* const gate = new ConversationGate;
        return *gate;
    }
};

// What a conversation found, kept by its thread and its caller, whichever goes last. Guarded by the
// gate's mutex.
struct ConversationOutcome {
    bool finished = false;
    Listing windows;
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

// A client window as it is read: first its title, then (when the title is asked for) its pid.
struct ClientWindow {
    xcb_window_t id = 0;
    Reply name;       // _NET_WM_NAME
    Reply plainName;  // WM_NAME, asked only when it has no _NET_WM_NAME (or the display knows none)
    Reply pid;
    QString title;
    bool titled = false;
    bool wanted = false;
    bool gone = false;
};

// The conversation with the X server of `display`: the managed windows whose title `wanted` accepts.
// Blocks in libxcb while the server does not take the connection or the requests; every other wait
// ends at the deadline.
Listing converse(const QByteArray& display, const DesktopWindows::TitleFilter& wanted, const QDeadlineTimer& deadline)
{
    reach(DesktopWindows::Stage::Connecting);
    int screenNumber = 0;
    const Connection connection(xcb_connect(display.constData(), &screenNumber));
    xcb_connection_t* const c = connection.get();
    if (xcb_connection_has_error(c) || deadline.hasExpired())
        return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return std::nullopt;
    const xcb_window_t root = screens.data->root;

    // Atoms that do not exist yet are not made: without them nobody announces anything.
    static const char* const kNames[] = { "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_WM_NAME",
                                          "_NET_WM_PID", "UTF8_STRING" };
    Reply atomReplies[std::size(kNames)];
    Asked asked;
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        asked.emplace_back(xcb_intern_atom(c, 1, uint16_t(std::strlen(kNames[i])), kNames[i]).sequence, &atomReplies[i]);
    if (!awaitReplies(c, asked, deadline))
        return std::nullopt;
    xcb_atom_t atoms[std::size(kNames)] = {};
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (atomReplies[i])
            atoms[i] = static_cast<const xcb_intern_atom_reply_t*>(atomReplies[i].get())->atom;
    const xcb_atom_t wmCheck = atoms[0];
    const xcb_atom_t clientList = atoms[1];
    const xcb_atom_t wmName = atoms[2];
    const xcb_atom_t wmPid = atoms[3];
    const xcb_atom_t utf8 = atoms[4];
    if (wmCheck == XCB_ATOM_NONE || clientList == XCB_ATOM_NONE)
        return std::nullopt;

    Reply check;
    Reply listed;
    asked = { { askProperty(c, root, wmCheck, XCB_ATOM_WINDOW, 1), &check },
              { askProperty(c, root, clientList, XCB_ATOM_WINDOW, kListLength), &listed } };
    if (!awaitReplies(c, asked, deadline))
        return std::nullopt;
    const std::vector<uint32_t> checkWindow = values32(check);
    if (checkWindow.empty() || !property(listed) || property(listed)->type == XCB_ATOM_NONE)
        return std::nullopt;
    const std::vector<uint32_t> ids = values32(listed);
    std::vector<ClientWindow> clients(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        clients[i].id = ids[i];

    // The manager's check window names itself while the manager runs; a manager that has gone leaves
    // its root properties behind, with a window that is gone or another one's. Asked with the titles.
    reach(DesktopWindows::Stage::AskingForWindows);
    const bool withNames = wmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE;
    Reply checkOfCheck;
    asked = { { askProperty(c, checkWindow.front(), wmCheck, XCB_ATOM_WINDOW, 1), &checkOfCheck } };
    for (ClientWindow& client : clients)
        asked.emplace_back(withNames ? askProperty(c, client.id, wmName, utf8, kTitleLength)
                                     : askProperty(c, client.id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kTitleLength),
                           withNames ? &client.name : &client.plainName);
    if (!awaitReplies(c, asked, deadline))
        return std::nullopt;
    const std::vector<uint32_t> named = values32(checkOfCheck);
    if (named.empty() || named.front() != checkWindow.front())
        return std::nullopt;

    // A window closed meanwhile answers every request with an error. WM_NAME is Latin-1 as STRING;
    // clients that write UTF-8 there say so by its type.
    const auto plainTitle = [utf8](ClientWindow& client) {
        if (!client.plainName) {
            client.gone = true;
            return;
        }
        const QByteArrayView text = bytes(client.plainName);
        client.title = utf8 != XCB_ATOM_NONE && property(client.plainName)->type == utf8 ? QString::fromUtf8(text)
                                                                                         : QString::fromLatin1(text);
        client.titled = true;
    };
    const auto askPidIfWanted = [&](ClientWindow& client, Asked* next) {
        client.wanted = !client.gone && (!wanted || wanted(client.title));
        if (client.wanted && wmPid != XCB_ATOM_NONE)
            next->emplace_back(askProperty(c, client.id, wmPid, XCB_ATOM_CARDINAL, 1), &client.pid);
    };
    // The windows without a _NET_WM_NAME are asked for their WM_NAME, and the wanted ones of those with
    // a title for their pid; then the wanted ones of those titled by their WM_NAME for their pid.
    asked.clear();
    for (ClientWindow& client : clients) {
        if (!withNames) {
            plainTitle(client);
            askPidIfWanted(client, &asked);
        } else if (!client.name) {
            client.gone = true;
        } else if (property(client.name)->type == utf8) {
            client.title = QString::fromUtf8(bytes(client.name));
            client.titled = true;
            askPidIfWanted(client, &asked);
        } else {
            asked.emplace_back(askProperty(c, client.id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kTitleLength),
                               &client.plainName);
        }
    }
    if (!asked.empty() && !awaitReplies(c, asked, deadline))
        return std::nullopt;
    asked.clear();
    for (ClientWindow& client : clients) {
        if (withNames && !client.gone && !client.titled) {
            plainTitle(client);
            askPidIfWanted(client, &asked);
        }
    }
    if (!asked.empty() && !awaitReplies(c, asked, deadline))
        return std::nullopt;

    QList<DesktopWindow> windows;
    for (const ClientWindow& client : clients) {
        if (!client.wanted)
            continue;
        DesktopWindow window;
        window.id = client.id;
        window.title = client.title;
        if (wmPid != XCB_ATOM_NONE) {
            if (!client.pid)
                continue;
            if (const std::vector<uint32_t> pids = values32(client.pid); !pids.empty())
                window.pid = qint64(pids.front());
        }
        windows.append(window);
    }
    return windows;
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
    // One conversation at a time: a caller waits for the running one within its own time, and gives
    // up at once when that one waits for a stalled server.
    if (!gate.changed.wait_until(lock, until, [&] { return !gate.talking || gate.stuck; }) || gate.stuck)
        return std::nullopt;
    gate.talking = true;
    const auto outcome = std::make_shared<ConversationOutcome>();
    lock.unlock();
    try {
        std::thread([outcome, display, wanted = std::move(wanted), until] {
            Listing windows = converse(display, wanted, QDeadlineTimer(until - kConversationMargin, Qt::PreciseTimer));
            ConversationGate& gate = ConversationGate::instance();
            const std::lock_guard lock(gate.mutex);
            outcome->windows = std::move(windows);
            outcome->finished = true;
            gate.talking = false;
            gate.stuck = false;
            gate.changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        lock.lock();
        gate.talking = false;
        gate.changed.notify_all();
        return std::nullopt;
    }
    lock.lock();
    if (!gate.changed.wait_until(lock, until, [&] { return outcome->finished; })) {
        gate.stuck = true;
        gate.changed.notify_all();
        return std::nullopt;
    }
    return std::move(outcome->windows);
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
