#pragma once
// The handle of the audio-session branding thread.

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "framework/core/record_lock.h"

namespace harrowdeck::audio_session {

struct AudioSessionBranding {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    RecordLock<std::optional<std::thread>> worker;
};

// Starts branding and returns its handle, first thing at start. Without a branding thread
// on this platform yet, the handle holds no worker and the run goes on without branding.
std::shared_ptr<AudioSessionBranding> start_audio_session_branding();

}  // namespace harrowdeck::audio_session
