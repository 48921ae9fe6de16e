#pragma once
// A small pool of worker threads for asynchronous tasks. Thread-safe.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace harrowdeck::fw {

class TaskRuntime {
public:
    // The workers start with the first task.
    explicit TaskRuntime(unsigned workers = 2);
    // Stops taking tasks; the workers finish what is queued and end on their own. The
    // runtime may be destroyed from one of its own tasks (when that task held the last
    // reference to its owner), so the workers are never joined.
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void spawn(std::function<void()> task);
    // Blocks until every task spawned so far has finished.
    void wait_idle();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<std::function<void()>> queue;
        unsigned running = 0;
        bool stopping = false;
    };
    static void work(std::shared_ptr<Shared> shared);

    const unsigned workers_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::vector<std::thread> threads_;  // guarded by shared_->mutex
};

}  // namespace harrowdeck::fw
