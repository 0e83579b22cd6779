/*
 * Makes a bare X11 window through xcb and sets the properties a desktop program's window carries.
 * Any early return in the constructor leaves m_window at 0, so shown() is false and the other
 * methods do nothing. The constructor sets the properties before mapping the window and flushes at
 * the end. The destructor disconnects, and the server then drops the client's window.
 */
#include "TestWindow.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Interns the atom by name, creating it if needed, and blocks for the reply. It gives
// XCB_ATOM_NONE when no reply comes, and frees the reply with free() as xcb requires.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

TestWindow::TestWindow(const std::string& title, const std::string& windowClass)
{
    // Without DISPLAY no connection is tried: m_connection stays null and the destructor skips it.
    if (!std::getenv("DISPLAY"))
        return;
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even on error, so m_connection is set and the destructor still
    // disconnects it.
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // xcb_connect parsed the screen from DISPLAY (":0.1" gives 1), and the roots are walked to it.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return;
    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t background = screens.data->white_pixel;
    // The window is 400×300 at the origin, with a white background pixel and no border.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, XCB_CW_BACK_PIXEL, &background);
    // m_window must be set before setTitle, which returns early while shown() is false.
    m_window = window;
    setTitle(title);
    setText("WM_CLIENT_MACHINE", "STRING", hostName());
    // WM_CLASS: the instance and the class, each ending in a NUL.
    const std::string classes = windowClass + '\0' + windowClass + '\0';
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(classes.size()), classes.data());
    // _NET_WM_PID is one 32-bit CARDINAL holding this process's id.
    const uint32_t pid = uint32_t(::getpid());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(m_connection, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(m_connection, window);
    // The flush sends the queued requests before the constructor returns.
    xcb_flush(m_connection);
}

TestWindow::~TestWindow()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

int TestWindow::descriptor() const
{
    return shown() ? xcb_get_file_descriptor(m_connection) : -1;
}

void TestWindow::dropEvents()
{
    if (!shown())
        return;
    // The poll does not block. Each event comes malloc'd and must be freed.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
        std::free(event);
}

void TestWindow::setTitle(const std::string& title)
{
    if (!shown())
        return;
    setText("_NET_WM_NAME", "UTF8_STRING", title);
    setText("WM_NAME", "STRING", title);
    // The flush makes the new title reach the server without waiting for other traffic.
    xcb_flush(m_connection);
}

std::string TestWindow::hostName()
{
    char name[256] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so a truncated name still
    // ends in NUL. A failing call gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

void TestWindow::setText(const char* property, const char* type, const std::string& text)
{
    // Both atoms are looked up on every call, one round trip each. Format 8 makes the length a
    // byte count.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom(m_connection, property),
                        atom(m_connection, type), 8, uint32_t(text.size()), text.data());
}
