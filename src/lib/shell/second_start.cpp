/*
 * Handles the arguments of a second start and the payload of deep-link events. A second start
 * first offers its arguments to the deep-link facility, then shows the search overlay if the flag
 * is present, or else focuses the main window.
 */
#include "lib/shell/second_start.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "framework/core/deep_link.h"
#include "framework/url/url.h"
#include "lib/bridge/bridge.h"
#include "lib/overlays/command_search.h"
#include "lib/shell/error_line.h"

namespace harrowdeck::shell {

bool has_search_overlay_flag(const std::vector<std::string>& arguments) {
    // Compares whole arguments, so the flag with anything appended does not count.
    return std::find(arguments.begin(), arguments.end(), kSearchOverlayFlag) != arguments.end();
}

void on_single_instance_callback(const fw::AppHandle& app, std::vector<std::string> arguments,
                                 std::string working_directory) {
    fw::deep_link::handle_cli_arguments(app, arguments);
    on_second_instance(app, arguments);
}

void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& arguments) {
    if (!has_search_overlay_flag(arguments)) {
        bridge::focus_main_window(app);
        return;
    }
    auto shown = overlays::set_search_overlay_visible(app, true);
    if (!shown) write_error_line("Such-Overlay konnte nicht geoeffnet werden: ", shown.error());
}

std::optional<std::vector<std::string>> deep_link_urls(const std::string& payload) {
    // With exceptions off, malformed text gives a discarded value, which is not an array and ends
    // as nullopt.
    auto parsed = nlohmann::json::parse(payload, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& element : parsed) {
        if (!element.is_string()) return std::nullopt;
        std::string text = element.get<std::string>();
        // One bad element rejects the whole list, including URLs already collected.
        if (!url::parse(text)) return std::nullopt;
        urls.push_back(std::move(text));
    }
    return urls;
}

void on_deep_link_event(const fw::AppHandle& app, const std::string& payload) {
    // An empty array yields an empty list, not nullopt, so the login callback still runs.
    if (auto urls = deep_link_urls(payload)) bridge::handle_login_callback(app, *urls);
}

}  // namespace harrowdeck::shell
