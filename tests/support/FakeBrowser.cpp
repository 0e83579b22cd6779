// A stand-in for a web browser in document tests: one X window titled as given, as a browser's tab of
// the CRM page is titled ("Notes.txt - CRM - Web Browser"). Started as
//   velmora_fake_browser TITLE
// it shows the window on the display of $DISPLAY, prints "shown" and runs until its standard input
// ends or reads "close"; "title TEXT" gives the window that title (a tab that loads another page) and
// prints "titled". Without a display it prints "no display" and exits with status 2.
#include "TestWindow.h"

#include <cerrno>
#include <iostream>
#include <string>

#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    TestWindow window(argv[1], "Web-Browser");
    if (!window.shown()) {
        std::cout << "no display" << std::endl;
        return 2;
    }
    std::cout << "shown" << std::endl;
    std::string pending;
    for (;;) {
        pollfd watched[2] { { 0, POLLIN, 0 }, { window.descriptor(), POLLIN, 0 } };
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        window.dropEvents();
        if (!(watched[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[256];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0)
            return 0;
        pending.append(buffer, std::size_t(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "close")
                return 0;
            if (line.rfind("title ", 0) == 0) {
                window.setTitle(line.substr(6));
                std::cout << "titled" << std::endl;
            }
        }
    }
}
