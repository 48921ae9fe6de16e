#pragma once
// What the running client does with a second start, and the listener through which deep
// links received while running reach the login callback.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.h"

namespace harrowdeck::shell {

inline constexpr std::string_view kSearchOverlayFlag = "--search-overlay";

// Whether an argument (the program path included) is exactly "--search-overlay".
bool has_search_overlay_flag(const std::vector<std::string>& arguments);

// Event-loop thread. Lets the deep-link facility publish a lone deep link among the
// arguments (its listener runs first), then runs `on_second_instance`.
void on_single_instance_callback(const fw::AppHandle& app, std::vector<std::string> arguments,
                                 std::string working_directory);

// Shows the search overlay when an argument is exactly "--search-overlay", otherwise
// brings the main window to the front.
void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& arguments);

// The URLs of a `deep-link://new-url` payload: a JSON array of texts that each parse as
// an absolute URL; nothing for any other payload.
std::optional<std::vector<std::string>> deep_link_urls(const std::string& payload);

// The listener of `deep-link://new-url`: hands the URLs of a JSON array of absolute URLs
// to the login callback; any other payload is ignored.
void on_deep_link_event(const fw::AppHandle& app, const std::string& payload);

}  // namespace harrowdeck::shell
