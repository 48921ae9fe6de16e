/*
 * Runs branding rounds on a background thread until told to stop, and takes that thread down
 * within a bounded time. The owner and the thread share just the stop flag and the signals, both
 * held by shared_ptr, so a detached thread can go on using them after the owner is gone. A stop
 * sets the flag, wakes the thread and waits for its finished mark before it joins.
 */
#include "audio_session/branding.h"

#include "audio_session/session_round.h"

namespace harrowdeck::audio_session {

void BrandingSignals::wake() {
    {
        std::lock_guard guard(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

bool BrandingSignals::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const bool woken = changed_.wait_for(lock, timeout, [this] { return woken_; });
    // Clearing under the same lock consumes the wake: one sent during a round makes the next wait
    // return at once, and several sent before that wait count as one.
    woken_ = false;
    return woken;
}

void BrandingSignals::mark_finished() {
    {
        std::lock_guard guard(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

bool BrandingSignals::wait_finished(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return finished_; });
}

AudioSessionBranding::~AudioSessionBranding() { stop_audio_session_branding(*this); }

std::shared_ptr<AudioSessionBranding> start_audio_session_branding() {
    return start_audio_session_branding(make_platform_branding_system());
}

std::shared_ptr<AudioSessionBranding> start_audio_session_branding(std::unique_ptr<BrandingSystem> system,
                                                                   std::chrono::milliseconds interval) {
    auto branding = std::make_shared<AudioSessionBranding>();
    if (!system) return branding;
    try {
        BrandingThread thread(
            std::thread(audio_session_thread_main, branding->stop, branding->signals, std::move(system), interval));
        (void)branding->worker.replace(std::move(thread));
    } catch (...) {
        // No thread: no branding for this run.
    }
    return branding;
}

void stop_audio_session_branding(AudioSessionBranding& branding, std::chrono::milliseconds bound) {
    branding.stop->store(true);
    (void)branding.worker.with([&](BrandingThread& slot) {
        BrandingThread thread = std::move(slot);
        // A second stop, such as the destructor's after an explicit one, finds the slot emptied by
        // the move and ends here.
        if (!thread.present()) return;
        branding.signals->wake();
        // join() has no time limit, so the finished mark is awaited first; once it is set, the
        // thread has little left but to return.
        if (branding.signals->wait_finished(bound))
            thread.join();
        else
            thread.detach();  // still in a system call; it ends with the process
    });
}

void audio_session_thread_main(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<BrandingSignals> signals,
                               std::unique_ptr<BrandingSystem> system, std::chrono::milliseconds interval) {
    name_current_thread(kBrandingThreadName);
    try {
        audio_session_worker(*stop, *signals, *system, interval);
    } catch (...) {
        // An abnormal end of the thread goes unreported.
    }
    // Destroyed before the mark is set, so a stop that sees the mark knows the services are
    // already gone.
    system.reset();
    signals->mark_finished();
}

void audio_session_worker(const std::atomic<bool>& stop, BrandingSignals& signals, BrandingSystem& system,
                          std::chrono::milliseconds interval) {
    const std::unique_ptr<AudioSystem> audio = system.open_audio();
    if (!audio) return;
    while (!stop.load()) {
        run_branding_round(system, *audio);
        signals.wait(interval);
    }
}

}  // namespace harrowdeck::audio_session
