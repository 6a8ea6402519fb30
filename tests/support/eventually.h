#pragma once

#include <chrono>
#include <thread>

namespace sorvanel::testing {

// Polls check until it holds or the deadline passes, for state that another thread or process
// changes: generous, since a loaded machine is slow, and a passing test never waits it out.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace sorvanel::testing
