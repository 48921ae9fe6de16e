#include "framework/core/task_runtime.h"

namespace harrowdeck::fw {

TaskRuntime::TaskRuntime(unsigned workers) : workers_(workers) {}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard guard(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    std::lock_guard guard(shared_->mutex);
    for (auto& t : threads_) t.detach();
}

void TaskRuntime::spawn(std::function<void()> task) {
    // Once the task is queued, a worker may run it and it may destroy this runtime: from
    // then on only the shared part, kept by this copy, is touched.
    std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard guard(shared->mutex);
        shared->queue.push_back(std::move(task));
        // The workers start with the first task: most runs never spawn one.
        while (threads_.size() < workers_) threads_.emplace_back(&TaskRuntime::work, shared);
    }
    shared->wake.notify_one();
}

void TaskRuntime::wait_idle() {
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [&] { return shared_->queue.empty() && shared_->running == 0; });
}

void TaskRuntime::work(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    while (true) {
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        if (shared->queue.empty()) return;
        auto task = std::move(shared->queue.front());
        shared->queue.pop_front();
        ++shared->running;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A failing task ends alone; the runtime keeps serving.
        }
        task = nullptr;  // its captures are released outside the lock
        lock.lock();
        --shared->running;
        if (shared->queue.empty() && shared->running == 0) shared->idle.notify_all();
    }
}

}  // namespace harrowdeck::fw
