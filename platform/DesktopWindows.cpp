#include "DesktopWindows.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long one look at the desktop may take, the X server's own answers included.
constexpr int kBudgetMs = 2000;
// Property lengths asked for, in 32-bit units: far more windows and title than any desktop has.
constexpr uint32_t kListLength = 1u << 16;
constexpr uint32_t kTitleLength = 1024;

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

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

// Starts a non-blocking connect of a new socket to `address`; the socket, or -1.
int startConnect(int family, int type, int protocol, const sockaddr* address, socklen_t length)
{
    const int fd = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, address, length) == 0 || errno == EINPROGRESS || errno == EAGAIN)
        return fd;
    ::close(fd);
    return -1;
}

// A socket connecting to the X server of `host`:`display` as libxcb reaches it: the local socket
// (the abstract one first) for an empty host or "unix", the path itself for a host that is a path,
// else TCP to port 6000 + display.
int connectToServer(const QByteArray& host, int display)
{
    if (host.isEmpty() || host == "unix" || host.startsWith('/')) {
        const QByteArray path = host.startsWith('/') ? host : "/tmp/.X11-unix/X" + QByteArray::number(display);
        for (const bool abstract : { true, false }) {
            if (abstract && host.startsWith('/'))
                continue;
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const qsizetype offset = abstract ? 1 : 0;
            if (path.size() + offset >= qsizetype(sizeof address.sun_path))
                return -1;
            std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
            const int fd = startConnect(AF_UNIX, SOCK_STREAM, 0, reinterpret_cast<const sockaddr*>(&address), length);
            if (fd >= 0)
                return fd;
        }
        return -1;
    }
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(6000 + display).constData(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (const addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next)
        fd = startConnect(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol, candidate->ai_addr,
                          candidate->ai_addrlen);
    ::freeaddrinfo(found);
    return fd;
}

// Whether the X server of $DISPLAY answers a connection's opening before the deadline. libxcb waits
// for that answer without bound when it connects, so a server that is stopped or hangs is found out
// here first: any answer, a refusal included, shows that it serves.
bool serverAnswers(const QDeadlineTimer& deadline)
{
    char* host = nullptr;
    int display = 0;
    if (!xcb_parse_display(nullptr, &host, &display, nullptr))
        return false;
    const QByteArray hostName(host);
    std::free(host);
    Descriptor socket { connectToServer(hostName, display) };
    if (socket.fd < 0 || !waitReady(socket.fd, POLLOUT, deadline))
        return false;
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0)
        return false;
    // Protocol 11.0 in this machine's byte order, no authorization: the server answers with a status.
    const uint16_t major = 11;
    const uint16_t minor = 0;
    char opening[12] = {};
    const uint16_t probe = 1;
    opening[0] = *reinterpret_cast<const char*>(&probe) == 1 ? 'l' : 'B';
    std::memcpy(opening + 2, &major, 2);
    std::memcpy(opening + 4, &minor, 2);
    if (::send(socket.fd, opening, sizeof opening, MSG_NOSIGNAL) != ssize_t(sizeof opening))
        return false;
    if (!waitReady(socket.fd, POLLIN, deadline))
        return false;
    char status = 0;
    return ::recv(socket.fd, &status, 1, 0) >= 0;
}

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using Reply = std::unique_ptr<void, FreeDeleter>;

// Collects the replies of the requests `sequences` (sent, checked ones, in the order sent) before the
// deadline, without blocking in libxcb: a request answered with an error gets no reply. Whether all
// were answered. The server answers in the order of the requests, and a look for one reply reads what
// has arrived of the later ones too: so they are taken in that order, and the socket is waited on only
// while the earliest one missing has not arrived.
bool awaitReplies(xcb_connection_t* connection, const std::vector<unsigned int>& sequences,
                  std::vector<Reply>* replies, const QDeadlineTimer& deadline)
{
    replies->clear();
    replies->resize(sequences.size());
    if (xcb_flush(connection) <= 0)
        return false;
    for (std::size_t i = 0; i < sequences.size();) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(connection, sequences[i], &reply, &error)) {
            if (!waitReady(xcb_get_file_descriptor(connection), POLLIN, deadline))
                return false;
            continue;
        }
        std::free(error);
        if (xcb_connection_has_error(connection)) {
            std::free(reply);
            return false;
        }
        (*replies)[i++].reset(reply);
    }
    return true;
}

unsigned int askProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                         uint32_t length)
{
    return xcb_get_property(connection, 0, window, property, type, 0, length).sequence;
}

// The values of a property reply of format 32; empty when the property was missing or of another type.
std::vector<uint32_t> values32(const Reply& reply)
{
    const auto* property = static_cast<const xcb_get_property_reply_t*>(reply.get());
    if (!property || property->format != 32 || property->type == XCB_ATOM_NONE)
        return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(property));
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(property) / 4);
}

// Whether the property reply holds a value at all.
bool present(const Reply& reply)
{
    const auto* property = static_cast<const xcb_get_property_reply_t*>(reply.get());
    return property && property->type != XCB_ATOM_NONE;
}

QByteArray bytes(const Reply& reply)
{
    const auto* property = static_cast<const xcb_get_property_reply_t*>(reply.get());
    if (!property || property->format != 8 || property->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(property)),
                      xcb_get_property_value_length(property));
}

} // namespace

std::optional<QList<DesktopWindow>> DesktopWindows::list()
{
    const QDeadlineTimer deadline(kBudgetMs);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !serverAnswers(deadline))
        return std::nullopt;
    int screenNumber = 0;
    const Connection connection(xcb_connect(nullptr, &screenNumber));
    xcb_connection_t* const c = connection.get();
    if (xcb_connection_has_error(c))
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
    std::vector<unsigned int> sequences;
    for (const char* name : kNames)
        sequences.push_back(xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name).sequence);
    std::vector<Reply> replies;
    if (!awaitReplies(c, sequences, &replies, deadline))
        return std::nullopt;
    xcb_atom_t atoms[std::size(kNames)] = {};
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (replies[i])
            atoms[i] = static_cast<const xcb_intern_atom_reply_t*>(replies[i].get())->atom;
    const xcb_atom_t wmCheck = atoms[0];
    const xcb_atom_t clientList = atoms[1];
    const xcb_atom_t wmName = atoms[2];
    const xcb_atom_t wmPid = atoms[3];
    const xcb_atom_t utf8 = atoms[4];
    if (wmCheck == XCB_ATOM_NONE || clientList == XCB_ATOM_NONE)
        return std::nullopt;

    sequences = { askProperty(c, root, wmCheck, XCB_ATOM_WINDOW, 1),
                  askProperty(c, root, clientList, XCB_ATOM_WINDOW, kListLength) };
    if (!awaitReplies(c, sequences, &replies, deadline))
        return std::nullopt;
    const std::vector<uint32_t> check = values32(replies[0]);
    if (check.empty() || !present(replies[1]))
        return std::nullopt;
    const std::vector<uint32_t> clients = values32(replies[1]);

    // The manager's check window names itself while the manager runs; a manager that has gone leaves
    // its root properties behind, with a window that is gone or another one's.
    sequences = { askProperty(c, check.front(), wmCheck, XCB_ATOM_WINDOW, 1) };
    const bool withNames = wmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE;
    for (const uint32_t window : clients) {
        sequences.push_back(withNames ? askProperty(c, window, wmName, utf8, kTitleLength) : 0);
        sequences.push_back(askProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kTitleLength));
        sequences.push_back(wmPid != XCB_ATOM_NONE ? askProperty(c, window, wmPid, XCB_ATOM_CARDINAL, 1) : 0);
    }
    std::vector<unsigned int> asked;
    for (const unsigned int sequence : sequences)
        if (sequence != 0)
            asked.push_back(sequence);
    std::vector<Reply> answers;
    if (!awaitReplies(c, asked, &answers, deadline))
        return std::nullopt;
    replies.clear();
    replies.resize(sequences.size());
    for (std::size_t i = 0, next = 0; i < sequences.size(); ++i)
        if (sequences[i] != 0)
            replies[i] = std::move(answers[next++]);
    const std::vector<uint32_t> checkOfCheck = values32(replies[0]);
    if (checkOfCheck.empty() || checkOfCheck.front() != check.front())
        return std::nullopt;

    QList<DesktopWindow> windows;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const Reply& name = replies[1 + 3 * i];
        const Reply& plainName = replies[2 + 3 * i];
        const Reply& pid = replies[3 + 3 * i];
        // A window closed meanwhile answers every request with an error.
        if (!plainName)
            continue;
        DesktopWindow window;
        window.id = clients[i];
        if (const std::vector<uint32_t> pids = values32(pid); !pids.empty())
            window.pid = qint64(pids.front());
        if (const auto* netName = static_cast<const xcb_get_property_reply_t*>(name.get());
            netName && netName->type == utf8) {
            window.title = QString::fromUtf8(bytes(name));
        } else {
            const auto* property = static_cast<const xcb_get_property_reply_t*>(plainName.get());
            const QByteArray text = bytes(plainName);
            // WM_NAME is Latin-1 as STRING; clients that write UTF-8 there say so by its type.
            window.title = property->type == utf8 && utf8 != XCB_ATOM_NONE ? QString::fromUtf8(text)
                                                                            : QString::fromLatin1(text);
        }
        windows.append(window);
    }
    return windows;
}
