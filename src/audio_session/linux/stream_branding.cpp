/*
 * Sets the display name and icon as environment variables before any sound stream exists, and
 * offers no renaming system.
 */
#include "audio_session/linux/stream_branding.h"

#include <pthread.h>

#include <cstdlib>
#include <string>

#include "audio_session/session_round.h"
#include "audio_session/system.h"

namespace harrowdeck::audio_session {

std::unique_ptr<BrandingSystem> make_platform_branding_system() { return nullptr; }

// The final 1 replaces values already in the environment; setenv copies both texts, so the
// temporary strings may end here.
void brand_streams_at_creation(std::string_view icon_name) {
    ::setenv(linux_streams::kStreamNameVariable, std::string(kSessionDisplayName).c_str(), 1);
    ::setenv(linux_streams::kStreamIconVariable, std::string(icon_name).c_str(), 1);
}

void name_current_thread(const char* name) {
    // Linux keeps 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), std::string(name).substr(0, 15).c_str());
}

}  // namespace harrowdeck::audio_session
