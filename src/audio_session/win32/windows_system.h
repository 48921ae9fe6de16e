#pragma once
// The branding's system services on Windows: the toolhelp process snapshot and the Core
// Audio sessions of the active playback endpoints.

#include <memory>
#include <string_view>

#include "audio_session/system.h"

namespace harrowdeck::audio_session::win32 {

// The engine's helper executable, lower-cased.
inline constexpr std::string_view kBrowserProcessName = "qtwebengineprocess.exe";

// The services, looking for helper processes named `browser_process_name` (lower-cased).
std::unique_ptr<BrandingSystem> make_windows_branding_system(std::string_view browser_process_name = kBrowserProcessName);

}  // namespace harrowdeck::audio_session::win32
