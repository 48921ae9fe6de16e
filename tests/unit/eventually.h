#pragma once
// Polling for what another thread does, in unit tests.

#include <chrono>
#include <thread>

namespace harrowdeck::testing_support {

// Polls `condition` until it holds; answers false after a generous bound instead of hanging.
template <class F>
bool eventually(F condition) {
    using namespace std::chrono_literals;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

}  // namespace harrowdeck::testing_support
