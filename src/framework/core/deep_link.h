#pragma once
// Deep links: URLs of the configured desktop schemes handed to the program as its one
// argument, at its own start or at a second start. The schemes come from the facility
// settings ("deep-link": {"desktop": {"schemes": [...]}}). New links are handed to the
// native listeners directly, as the JSON array text of a `deep-link://new-url`
// publication; nothing a page emits reaches them.

#include <functional>
#include <string>
#include <vector>

#include "framework/core/app.h"

namespace harrowdeck::fw::deep_link {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

Plugin plugin();

// The deep link the process was started with: [url] when the only argument after the
// program path is a URL of a configured scheme, otherwise none. Fails only when the
// facility is not set up.
Result<std::vector<std::string>> current(const AppHandle& app);

// Any thread. `listener` receives the payload text of each later publication, on the
// thread that publishes, for the rest of the run.
Status on_open_url(const AppHandle& app, std::function<void(const std::string& payload)> listener);

// Publishes [url] when `arguments` (program path first) hold exactly one argument after
// the program path and it is a URL of a configured scheme; otherwise nothing. The
// listeners run before this returns.
void handle_cli_arguments(const AppHandle& app, const std::vector<std::string>& arguments);

// The rule of both: the URL (its serialization) or nothing.
std::optional<std::string> deep_link_argument(const std::vector<std::string>& schemes,
                                              const std::vector<std::string>& arguments);

// The schemes of the facility settings; none when they are missing or malformed.
std::vector<std::string> configured_schemes(const AppContext& context);

}  // namespace harrowdeck::fw::deep_link
