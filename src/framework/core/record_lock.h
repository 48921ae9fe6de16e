#pragma once
// A mutual-exclusion lock around one record that remembers when a holder failed.
// The poisoned mark is set when an exception leaves a holder and is never cleared.
// Thread-safe: every member may be called from any thread.

#include <atomic>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace harrowdeck {

template <class T>
class RecordLock {
public:
    explicit RecordLock(T initial = T{}) : value_(std::move(initial)) {}
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

    // Runs `fn(T&)` under the lock. Answers false without running it when the lock is
    // poisoned. An exception thrown by `fn` poisons the lock and propagates.
    template <class Fn>
    bool with(Fn&& fn) {
        std::lock_guard guard(mutex_);
        if (poisoned()) return false;
        try {
            std::forward<Fn>(fn)(value_);
        } catch (...) {
            poisoned_.store(true, std::memory_order_release);
            throw;
        }
        return true;
    }

    // Replaces the record; false (nothing stored) when poisoned.
    bool replace(T value) {
        return with([&](T& slot) { slot = std::move(value); });
    }

    // A copy of the record, or nothing when poisoned.
    std::optional<T> snapshot() {
        std::optional<T> copy;
        with([&](T& slot) { copy = slot; });
        return copy;
    }

    // Marks the lock poisoned as a failed holder would; for failure injection in tests.
    void poison_for_test() {
        std::lock_guard guard(mutex_);
        poisoned_.store(true, std::memory_order_release);
    }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace harrowdeck
