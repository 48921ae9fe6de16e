#pragma once
// One detached thread that runs tasks in the order they were posted. It starts with the
// first task and serves until the process ends. Every member: any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace harrowdeck::fw {

class SerialWorker {
public:
    // Queues `task`; an exception that leaves it is dropped. The thread holds `self`.
    static void post(const std::shared_ptr<SerialWorker>& self, std::function<void()> task);

    // Waits until no task is queued or running, at most `limit`; answers whether it came to that.
    bool wait_idle_for(std::chrono::milliseconds limit);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool started_ = false;
};

}  // namespace harrowdeck::fw
