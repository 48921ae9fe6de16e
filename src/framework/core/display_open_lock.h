#pragma once
// Opening a connection to the X server looks up the user's authority file through a routine
// of the X libraries that keeps its answer in one static buffer, so two connections opened at
// once race on it. Every X connection the client opens beside the toolkit's is opened while
// this lock is held; the toolkit opens its own before any thread that opens one exists.

#include <mutex>

namespace harrowdeck::fw {

// Any thread; held only for the opening call itself.
inline std::mutex& display_open_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace harrowdeck::fw
