// A stand-in for a desktop editor in document tests. Started with the document's path (and an
// optional delay in milliseconds before it opens the file), it holds the file open and obeys one
// command per line on standard input, answering "ok" or "failed" on standard output:
//   inplace TEXT   rewrite the file in place
//   rename TEXT    write a temporary file beside it and rename it over the file
//   recreate TEXT  delete the file and create it anew
//   close          let go of the file and exit
// It prints "open" once it holds the file.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <thread>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string path = argv[1];
    dropPermissionOverrides();
    if (argc > 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
    int held = ::open(path.c_str(), O_RDONLY);
    if (held < 0)
        return 3;
    std::cout << "open" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        const std::size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string text = space == std::string::npos ? std::string() : line.substr(space + 1);
        bool ok = false;
        if (command == "inplace") {
            ok = writeWhole(path, text, O_WRONLY | O_TRUNC);
        } else if (command == "rename") {
            const std::string temporary = path + ".~saving";
            ok = writeWhole(temporary, text, O_WRONLY | O_CREAT | O_TRUNC)
                && ::rename(temporary.c_str(), path.c_str()) == 0;
            ::unlink(temporary.c_str());
        } else if (command == "recreate") {
            ok = ::unlink(path.c_str()) == 0 && writeWhole(path, text, O_WRONLY | O_CREAT | O_EXCL);
        } else if (command == "close") {
            ::close(held);
            std::cout << "ok" << std::endl;
            return 0;
        }
        if (ok && command != "inplace") {
            // Editors keep the file they saved open, not the one they replaced.
            ::close(held);
            held = ::open(path.c_str(), O_RDONLY);
        }
        std::cout << (ok ? "ok" : "failed") << std::endl;
    }
    return 0;
}
