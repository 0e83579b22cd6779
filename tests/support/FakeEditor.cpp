// A stand-in for a desktop editor in document tests. Started as
//   velmora_fake_editor PATH [DELAY_MS [MODE [INSTANCE_SOCKET]]]
// it waits DELAY_MS milliseconds, opens PATH and obeys one command per line on standard input,
// answering "ok" or "failed" on standard output:
//   inplace TEXT   rewrite the file in place
//   rename TEXT    write a temporary file beside it and rename it over the file
//   recreate TEXT  delete the file and create it anew
//   close          let go of the file and exit (the whole application quits)
//   leave          let go of the file and keep running (a document closed, the application not)
// It prints "open" each time it has opened a file. The modes behave like the editors people use:
//   hold    (default) holds the file open while it runs
//   office  like LibreOffice: holds the file open and keeps a lock file ".~lock.NAME#" beside it
//   gedit   like gedit: reads the file and closes it, keeps running, and is one instance per
//           INSTANCE_SOCKET: a second launch hands its file to the running one, prints "handed over"
//           and exits at once; the running one takes that file as its current document
//   vim     like vim: reads the file and closes it, keeps a swap file ".NAME.swp" beside it
//   single  like emacs behind "emacsclient -n", or VS Code behind "code": one instance per
//           INSTANCE_SOCKET as in gedit mode, and, where DISPLAY is set, an X window whose title names
//           the host and never the file ("emacs@HOST")
//   frames  like "emacs --daemon" behind "emacsclient -c": one instance per INSTANCE_SOCKET; a second
//           launch hands its file over, prints "handed over" and waits until the running one closes
//           that file's frame; the running one shows each file handed to it in a frame, where DISPLAY
//           is set an X window titled by the file's name alone (the buffer's name); "leave" closes
//           the current frame and the instance runs on
// Commands act on the current document (the last one opened).
#include "TestWindow.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool writeWhole(const std::string& path, const std::string& text, int flags)
{
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

bool readWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
    return true;
}

// Run as root (test containers), the editor would ignore file modes; like a user's program it must
// not. Drops the capabilities that override file permissions.
void dropPermissionOverrides()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    const unsigned mask = ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    data[0].effective &= mask;
    data[0].permitted &= mask;
    data[0].inheritable &= mask;
    ::syscall(SYS_capset, &header, data);
}

std::string sibling(const std::string& path, const std::string& prefix, const std::string& suffix)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + prefix + name + suffix;
}

sockaddr_un socketAddress(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

class Editor {
public:
    Editor(std::string mode)
        : m_mode(std::move(mode))
    {
    }

    bool holds() const { return m_mode == "hold" || m_mode == "office"; }

    bool open(const std::string& path)
    {
        leave();
        m_path = path;
        if (holds()) {
            m_held = ::open(path.c_str(), O_RDONLY);
            if (m_held < 0)
                return false;
        } else if (!readWhole(path)) {
            return false;
        }
        if (m_mode == "office")
            writeWhole(sibling(path, ".~lock.", "#"), "fake,editor\n", O_WRONLY | O_CREAT | O_TRUNC);
        if (m_mode == "vim")
            writeWhole(sibling(path, ".", ".swp"), "swap\n", O_WRONLY | O_CREAT | O_TRUNC);
        std::cout << "open" << std::endl;
        return true;
    }

    bool save(const std::string& command, const std::string& text)
    {
        bool ok = false;
        if (command == "inplace") {
            ok = writeWhole(m_path, text, O_WRONLY | O_TRUNC);
        } else if (command == "rename") {
            const std::string temporary = m_path + ".~saving";
            ok = writeWhole(temporary, text, O_WRONLY | O_CREAT | O_TRUNC) && ::rename(temporary.c_str(), m_path.c_str()) == 0;
            ::unlink(temporary.c_str());
        } else if (command == "recreate") {
            ok = ::unlink(m_path.c_str()) == 0 && writeWhole(m_path, text, O_WRONLY | O_CREAT | O_EXCL);
        }
        if (ok && command != "inplace" && m_held >= 0) {
            // Editors keep the file they saved open, not the one they replaced.
            ::close(m_held);
            m_held = ::open(m_path.c_str(), O_RDONLY);
        }
        return ok;
    }

    // Lets go of the current document and what it keeps beside it.
    void leave()
    {
        if (m_held >= 0)
            ::close(m_held);
        m_held = -1;
        if (m_path.empty())
            return;
        if (m_mode == "office")
            ::unlink(sibling(m_path, ".~lock.", "#").c_str());
        if (m_mode == "vim")
            ::unlink(sibling(m_path, ".", ".swp").c_str());
    }

private:
    std::string m_mode;
    std::string m_path;
    int m_held = -1;
};

// A second launch of a single-instance editor: hands the file to the running one; with `waitForFrame`
// says so and waits until the running one closes the connection (it closed the file's frame).
bool handOver(const std::string& socketPath, const std::string& path, bool waitForFrame)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_un address = socketAddress(socketPath);
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::write(fd, (path + "\n").data(), path.size() + 1) == ssize_t(path.size() + 1);
    if (sent && waitForFrame) {
        std::cout << "handed over" << std::endl;
        for (char c;;) {
            const ssize_t got = ::read(fd, &c, 1);
            if (got == 0 || (got < 0 && errno != EINTR))
                break;
        }
    }
    ::close(fd);
    return sent;
}

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int listenOn(const std::string& socketPath)
{
    ::unlink(socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(socketPath);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        return -1;
    return fd;
}

std::string readLineFrom(int fd)
{
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string path = argv[1];
    const std::string mode = argc > 3 ? argv[3] : "hold";
    const std::string socketPath = argc > 4 ? argv[4] : std::string();
    dropPermissionOverrides();
    if (argc > 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
    const bool frames = mode == "frames";
    const bool oneInstance = (mode == "gedit" || mode == "single" || frames) && !socketPath.empty();
    if (oneInstance && handOver(socketPath, path, frames)) {
        if (!frames)
            std::cout << "handed over" << std::endl;
        return 0;
    }
    const int listening = oneInstance ? listenOn(socketPath) : -1;
    std::unique_ptr<TestWindow> window;
    if (mode == "single")
        window = std::make_unique<TestWindow>("emacs@" + TestWindow::hostName(), "Emacs");
    Editor editor(mode);
    if (!editor.open(path))
        return 3;
    // The frame of the file handed over last, and the launch that waits for it to close.
    int frameClient = -1;
    const auto closeFrame = [&] {
        if (!frames)
            return;
        window.reset();
        if (frameClient >= 0)
            ::close(frameClient);
        frameClient = -1;
    };

    std::string pending;
    for (;;) {
        std::vector<pollfd> watched { { 0, POLLIN, 0 }, { listening, POLLIN, 0 } };
        if (window && window->shown())
            watched.push_back({ window->descriptor(), POLLIN, 0 });
        if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (window)
            window->dropEvents();
        if (listening >= 0 && (watched[1].revents & POLLIN)) {
            const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const std::string handed = readLineFrom(client);
                if (frames && !handed.empty()) {
                    closeFrame();
                    frameClient = client;
                    window = std::make_unique<TestWindow>(fileNameOf(handed), "Emacs");
                } else {
                    ::close(client);
                }
                if (!handed.empty())
                    editor.open(handed);
            }
        }
        if (!(watched[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0)
            break;
        pending.append(buffer, std::size_t(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const std::size_t space = line.find(' ');
            const std::string command = line.substr(0, space);
            const std::string text = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (command == "close") {
                editor.leave();
                if (listening >= 0)
                    ::unlink(socketPath.c_str());
                std::cout << "ok" << std::endl;
                return 0;
            }
            if (command == "leave") {
                editor.leave();
                closeFrame();
                std::cout << "ok" << std::endl;
                continue;
            }
            std::cout << (editor.save(command, text) ? "ok" : "failed") << std::endl;
        }
    }
    editor.leave();
    if (listening >= 0)
        ::unlink(socketPath.c_str());
    return 0;
}
