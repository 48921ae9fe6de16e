/*
 * Runs posted tasks one at a time on a detached thread. post fills the queue and run drains it
 * under one mutex; busy_ covers the task already taken off the queue, which wait_idle_for would
 * otherwise miss.
 */
#include "framework/core/serial_worker.h"

#include <thread>

namespace harrowdeck::fw {

void SerialWorker::post(const std::shared_ptr<SerialWorker>& self, std::function<void()> task) {
    std::lock_guard guard(self->mutex_);
    self->queue_.push_back(std::move(task));
    if (!self->started_) {
        self->started_ = true;
        std::thread([self] { self->run(); }).detach();
    }
    self->wake_.notify_one();
}

void SerialWorker::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return !queue_.empty(); });
        auto task = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            task();
        } catch (...) {
        }
        // Releases the captures while unlocked, so a destructor among them can post again without
        // deadlock.
        task = nullptr;
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

bool SerialWorker::wait_idle_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return queue_.empty() && !busy_; });
}

}  // namespace harrowdeck::fw
