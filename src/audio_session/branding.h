#pragma once
// Audio-session branding: the thread `voduviz-audio-session` gives the audio sessions of the
// embedded browser's processes the display name "TQH VODUVIZ" and the client's icon, once
// every 2 seconds for the whole run, and the handle that owns that thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "audio_session/system.h"
#include "framework/core/record_lock.h"

namespace harrowdeck::audio_session {

inline constexpr const char* kBrandingThreadName = "voduviz-audio-session";
inline constexpr std::chrono::milliseconds kBrandingInterval{2000};
// How long a stop waits for the thread before it lets it end on its own.
inline constexpr std::chrono::milliseconds kStopBound{3000};

// Shared by the owner and the thread: the wake-up that ends a wait between rounds, and the
// mark that the thread has finished. Thread-safe.
class BrandingSignals {
public:
    // Ends the running wait at once, or the next one when none runs.
    void wake();
    // Parks for at most `timeout`; true when woken.
    bool wait(std::chrono::milliseconds timeout);
    void mark_finished();
    // True once the thread has finished, false after `bound` without.
    bool wait_finished(std::chrono::milliseconds bound);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool finished_ = false;
};

// The branding thread's handle, or none. Dropped while still joinable (the stop found its
// slot's lock poisoned and left it there), it lets the thread run on to its end instead of
// ending the process.
class BrandingThread {
public:
    BrandingThread() = default;
    explicit BrandingThread(std::thread thread) : thread_(std::move(thread)) {}
    BrandingThread(BrandingThread&& other) noexcept : thread_(std::move(other.thread_)) {}
    BrandingThread& operator=(BrandingThread&& other) noexcept {
        release();
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~BrandingThread() { release(); }

    // A thread that was started and neither joined nor let go.
    bool present() const { return thread_.joinable(); }
    void join() { thread_.join(); }
    void detach() { thread_.detach(); }

private:
    void release() {
        if (thread_.joinable()) thread_.detach();
    }
    std::thread thread_;
};

// The owner of the branding thread. Destroying it stops the thread (see
// `stop_audio_session_branding`).
struct AudioSessionBranding {
    AudioSessionBranding() = default;
    AudioSessionBranding(const AudioSessionBranding&) = delete;
    AudioSessionBranding& operator=(const AudioSessionBranding&) = delete;
    ~AudioSessionBranding();

    // False at start; set once, by the stop; never cleared.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<BrandingSignals> signals = std::make_shared<BrandingSignals>();
    // Empty when the thread could not be started, and after the stop took it.
    RecordLock<BrandingThread> worker;
};

// Starts the branding thread on the platform's services, first thing at start on the main
// thread. Never fails: without a thread (or where the platform has no renaming round) the
// run goes on without one.
std::shared_ptr<AudioSessionBranding> start_audio_session_branding();
// The same on the given services, with rounds `interval` apart (tests).
std::shared_ptr<AudioSessionBranding> start_audio_session_branding(std::unique_ptr<BrandingSystem> system,
                                                                   std::chrono::milliseconds interval = kBrandingInterval);

// Sets the stop flag, takes the thread out of the worker slot (nothing more when its lock is
// poisoned), wakes it and joins it, holding the slot's lock meanwhile. A thread that has not
// ended after `bound` is left to end on its own. Any thread but the branding thread.
void stop_audio_session_branding(AudioSessionBranding& branding, std::chrono::milliseconds bound = kStopBound);

// The thread's entry: names the thread, runs the worker, then marks itself finished.
void audio_session_thread_main(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<BrandingSignals> signals,
                               std::unique_ptr<BrandingSystem> system,
                               std::chrono::milliseconds interval = kBrandingInterval);

// Opens the audio system (ends at once when it cannot be opened), then runs a round and
// waits `interval` until the stop flag is seen at the start of a cycle.
void audio_session_worker(const std::atomic<bool>& stop, BrandingSignals& signals, BrandingSystem& system,
                          std::chrono::milliseconds interval = kBrandingInterval);

}  // namespace harrowdeck::audio_session
