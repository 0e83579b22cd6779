#pragma once

#include <functional>

// Runs work on the GUI (main) thread, from any thread. Work posted from the main thread itself runs
// later, from the event loop, never inline. Worker threads must never wait for the main thread.
class MainQueue {
public:
    static void post(std::function<void()> work);

    // Whether the calling thread is the main thread.
    static bool isCurrent();
};
