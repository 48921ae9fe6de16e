#include "audio_session/branding.h"

namespace harrowdeck::audio_session {

std::shared_ptr<AudioSessionBranding> start_audio_session_branding() {
    return std::make_shared<AudioSessionBranding>();
}

}  // namespace harrowdeck::audio_session
