#pragma once

#include <functional>

// Concurrent background work on the shared thread pool.
class GlobalQueue {
public:
    static void async(std::function<void()> work);
};
