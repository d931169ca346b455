// Waits for a condition that other threads (the network's, a server's) make true: true once it
// holds, false when the bound passed first. The bound only guards against a hang; a busy machine
// may take long.
#pragma once

#include <chrono>
#include <thread>

namespace nettest {

template <class Condition>
bool eventually(Condition done, double hang_bound_seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(hang_bound_seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace nettest
