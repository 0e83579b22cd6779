#pragma once

#include <string>

struct xcb_connection_t;

// A top-level window on the X display of $DISPLAY, as a desktop program shows one: mapped, with its
// title (_NET_WM_NAME and WM_NAME), its process (_NET_WM_PID, the calling process) with the host
// (WM_CLIENT_MACHINE), and its class (WM_CLASS). For the stand-ins of desktop programs in tests
// (FakeEditor.cpp, FakeBrowser.cpp); plain xcb, no Qt. The window goes with the object.
class TestWindow {
public:
    TestWindow(const std::string& title, const std::string& windowClass);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    // Whether the window was made and shown (false without a display that takes the connection).
    bool shown() const { return m_window != 0; }
    // The connection's descriptor, to wait on beside others (-1 when not shown).
    int descriptor() const;
    // Reads and drops the events that came (none are asked for; the server may send some anyway).
    void dropEvents();
    // Gives the window another title.
    void setTitle(const std::string& title);

    // The host name, as WM_CLIENT_MACHINE names it.
    static std::string hostName();

private:
    void setText(const char* property, const char* type, const std::string& text);

    xcb_connection_t* m_connection = nullptr;
    unsigned int m_window = 0;
};
