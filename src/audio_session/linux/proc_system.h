#pragma once
// The branding's system services on Linux: the process tree from /proc, and stream names
// set in the environment before the engine starts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio_session/system.h"

namespace harrowdeck::audio_session::linux_proc {

// The engine's helper executable, lower-cased.
inline constexpr std::string_view kBrowserProcessName = "qtwebengineprocess";

// The sound server's client library takes this variable as a property that overrides what
// the program itself sets; the engine's audio process inherits it, so every stream it opens
// carries the display name. Programs the client starts for anything else (the system
// browser, an installer) must not inherit it, or their sound would carry the name as well.
inline constexpr const char* kStreamNameVariable = "PULSE_PROP_OVERRIDE_application.name";

// The fields of /proc/<pid>/stat that the branding reads.
struct StatFields {
    std::string comm;
    std::uint32_t parent_pid = 0;
    std::uint64_t start_time = 0;  // clock ticks after boot
};

// Nothing when the text is not a stat line.
std::optional<StatFields> parse_stat(std::string_view text);

// The file name of an executable link's target, without the " (deleted)" mark the kernel
// adds once the file was replaced.
std::string executable_name_from_link(std::string_view target);

// The services on the process tree under `proc_root`.
std::unique_ptr<BrandingSystem> make_proc_branding_system(std::string proc_root = "/proc");

}  // namespace harrowdeck::audio_session::linux_proc
