#pragma once
// One round of the branding: which processes belong to the client's embedded browser, and
// the renaming of their audio sessions. Portable; the system comes in through system.h.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio_session/system.h"

namespace harrowdeck::audio_session {

// The name the sessions get; the icon is the client executable's first icon resource.
inline constexpr std::string_view kSessionDisplayName = "TQH VODUVIZ";
inline constexpr std::u16string_view kSessionDisplayNameUtf16 = u"TQH VODUVIZ";
inline constexpr std::u16string_view kIconResourceSuffix = u",0";

// Lower-cases the ASCII letters A to Z only.
std::string lower_ascii(std::string text);

// An executable name from a fixed-size UTF-16 name field: up to the first NUL (the whole
// field when there is none), decoded, lower-cased.
std::string process_name_from_field(const char16_t* field, std::size_t units);

using CreationTimeReader = std::function<std::optional<std::uint64_t>(std::uint32_t pid)>;

// The own process and all its descendants of any depth, whatever the order of `processes`.
// A process counts as a child only when it was created no earlier than the process that now
// holds its parent id, so a process left over from an earlier holder of a reused id is not
// taken for one; a process whose creation time (or whose parent's) cannot be read is not
// counted.
std::set<std::uint32_t> descendant_pids(const std::vector<ProcessEntry>& processes, std::uint32_t own_pid,
                                        const CreationTimeReader& creation_time);

// The ids of the listed processes in `descendants` whose name equals `browser_name`.
std::set<std::uint32_t> webview_descendant_pids(const std::vector<ProcessEntry>& processes,
                                                const std::set<std::uint32_t>& descendants,
                                                std::string_view browser_name);

// Gives every session of every active playback endpoint whose process is in `targets` the
// display name and, when there is one, the icon path. A failing endpoint or session is
// skipped; the setters' results are ignored.
void brand_sessions(AudioSystem& audio, const std::set<std::uint32_t>& targets,
                    const std::optional<std::u16string>& icon_path);

// One cycle without its wait: snapshot, descendants, targets and, only when there is a
// target, the sessions.
void run_branding_round(BrandingSystem& system, AudioSystem& audio);

}  // namespace harrowdeck::audio_session
