#include "permissions/permission_table.h"

#include <array>
#include <span>
#include <utility>

namespace harrowdeck::permissions {
namespace {

enum class Callers {
    kMain,   // window `main`, from its local page and the ten remote patterns
    kLocal,  // the six local windows, from local pages
    kBoth,
};

struct GrantRow {
    std::string_view key;
    Callers callers;
};

constexpr Callers M = Callers::kMain;
constexpr Callers L = Callers::kLocal;
constexpr Callers B = Callers::kBoth;

// The resolved grants: 126 command keys.
constexpr GrantRow kGrantRows[] = {
    // The client's own commands.
    {"begin_desktop_login", M},
    {"get_desktop_bridge_status", M},
    {"open_desktop_download", L},
    {"open_external_url", M},
    {"open_main_resource", L},
    {"request_command_search", L},
    {"set_radio_overlay_message_font_size", M},
    {"set_radio_overlay_visible", B},
    {"set_role_overlay_visible", B},
    {"set_route_overlay_visible", B},
    {"set_search_overlay_visible", B},
    {"set_simulator_overlay_visible", B},
    {"toggle_radio_overlay", M},
    {"toggle_role_overlay", M},
    {"toggle_route_overlay", M},
    {"toggle_search_overlay", M},
    {"toggle_simulator_overlay", M},
    {"update_radio_state", M},
    {"update_role_state", M},
    {"update_route_state", M},
    {"update_search_state", M},
    {"update_simulator_state", M},
    // Events.
    {"plugin:event|listen", B},
    {"plugin:event|unlisten", B},
    {"plugin:event|emit", L},
    {"plugin:event|emit_to", L},
    // Application queries.
    {"plugin:app|bundle_type", L},
    {"plugin:app|identifier", L},
    {"plugin:app|name", L},
    {"plugin:app|register_listener", L},
    {"plugin:app|remove_listener", L},
    {"plugin:app|supports_multiple_windows", L},
    {"plugin:app|toolkit_version", L},
    {"plugin:app|version", L},
    // Images.
    {"plugin:image|from_bytes", L},
    {"plugin:image|from_path", L},
    {"plugin:image|new", L},
    {"plugin:image|rgba", L},
    {"plugin:image|size", L},
    // Menus.
    {"plugin:menu|append", L},
    {"plugin:menu|create_default", L},
    {"plugin:menu|get", L},
    {"plugin:menu|insert", L},
    {"plugin:menu|is_checked", L},
    {"plugin:menu|is_enabled", L},
    {"plugin:menu|items", L},
    {"plugin:menu|new", L},
    {"plugin:menu|popup", L},
    {"plugin:menu|prepend", L},
    {"plugin:menu|remove", L},
    {"plugin:menu|remove_at", L},
    {"plugin:menu|set_accelerator", L},
    {"plugin:menu|set_as_app_menu", L},
    {"plugin:menu|set_as_help_menu_for_nsapp", L},
    {"plugin:menu|set_as_window_menu", L},
    {"plugin:menu|set_as_windows_menu_for_nsapp", L},
    {"plugin:menu|set_checked", L},
    {"plugin:menu|set_enabled", L},
    {"plugin:menu|set_icon", L},
    {"plugin:menu|set_text", L},
    {"plugin:menu|text", L},
    // Paths.
    {"plugin:path|basename", L},
    {"plugin:path|dirname", L},
    {"plugin:path|extname", L},
    {"plugin:path|is_absolute", L},
    {"plugin:path|join", L},
    {"plugin:path|normalize", L},
    {"plugin:path|resolve", L},
    {"plugin:path|resolve_directory", L},
    // Process.
    {"plugin:process|restart", L},
    // Resources.
    {"plugin:resources|close", L},
    // Tray.
    {"plugin:tray|get_by_id", L},
    {"plugin:tray|new", L},
    {"plugin:tray|remove_by_id", L},
    {"plugin:tray|set_icon", L},
    {"plugin:tray|set_icon_as_template", L},
    {"plugin:tray|set_icon_with_as_template", L},
    {"plugin:tray|set_menu", L},
    {"plugin:tray|set_show_menu_on_left_click", L},
    {"plugin:tray|set_temp_dir_path", L},
    {"plugin:tray|set_title", L},
    {"plugin:tray|set_tooltip", L},
    {"plugin:tray|set_visible", L},
    // Updater.
    {"plugin:updater|check", L},
    {"plugin:updater|download", L},
    {"plugin:updater|download_and_install", L},
    {"plugin:updater|install", L},
    // Webviews.
    {"plugin:webview|get_all_webviews", L},
    {"plugin:webview|internal_toggle_devtools", L},
    {"plugin:webview|webview_position", L},
    {"plugin:webview|webview_size", L},
    // Windows.
    {"plugin:window|activity_name", L},
    {"plugin:window|available_monitors", L},
    {"plugin:window|current_monitor", L},
    {"plugin:window|cursor_position", L},
    {"plugin:window|get_all_windows", L},
    {"plugin:window|hide", L},
    {"plugin:window|inner_position", L},
    {"plugin:window|inner_size", L},
    {"plugin:window|internal_toggle_maximize", L},
    {"plugin:window|is_always_on_top", L},
    {"plugin:window|is_closable", L},
    {"plugin:window|is_decorated", L},
    {"plugin:window|is_enabled", L},
    {"plugin:window|is_focused", L},
    {"plugin:window|is_fullscreen", L},
    {"plugin:window|is_maximizable", L},
    {"plugin:window|is_maximized", L},
    {"plugin:window|is_minimizable", L},
    {"plugin:window|is_minimized", L},
    {"plugin:window|is_resizable", L},
    {"plugin:window|is_visible", L},
    {"plugin:window|monitor_from_point", L},
    {"plugin:window|outer_position", L},
    {"plugin:window|outer_size", L},
    {"plugin:window|primary_monitor", L},
    {"plugin:window|scale_factor", L},
    {"plugin:window|scene_identifier", L},
    {"plugin:window|set_focus", L},
    {"plugin:window|set_position", L},
    {"plugin:window|set_resizable", L},
    {"plugin:window|set_size", L},
    {"plugin:window|show", L},
    {"plugin:window|start_dragging", L},
    {"plugin:window|theme", L},
    {"plugin:window|title", L},
};

static_assert(std::size(kGrantRows) == 126);

// Advances `pos` past one UTF-8 encoded character of `text`.
std::size_t next_char(std::string_view text, std::size_t pos) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

Result<std::vector<LabelPattern>> compile_labels(std::span<const std::string_view> labels) {
    std::vector<LabelPattern> patterns;
    for (std::string_view label : labels) {
        auto pattern = LabelPattern::compile(label);
        if (!pattern) return Error{pattern.error()};
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
    if (text.find_first_of("[]\\") != std::string_view::npos) {
        return make_error("window pattern \"" + std::string(text) +
                          "\" uses unsupported wildcard syntax");
    }
    return LabelPattern(std::string(text));
}

// Linear wildcard match with one backtrack point: on a mismatch after a "*", the "*"
// absorbs one more character of the label and matching resumes behind it.
bool LabelPattern::matches(std::string_view label) const {
    const std::string_view pattern = text_;
    std::size_t p = 0;
    std::size_t l = 0;
    std::size_t star = std::string_view::npos;  // position after the last "*"
    std::size_t star_label = 0;                 // label position that "*" resumes from
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_label = l;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            l = next_char(label, l);
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star;
            star_label = next_char(label, star_label);
            l = star_label;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

const std::string* CommandGrant::url_pattern_text() const {
    if (const auto* remote = std::get_if<RemoteContext>(&context)) return &remote->pattern->text();
    return nullptr;
}

std::vector<std::string> main_window_url_patterns(const HostSettings& hosts) {
    std::vector<std::string> texts;
    for (const std::string& origin : {"https://" + hosts.web_host, "https://" + hosts.www_host,
                                      "https://" + hosts.service_host,
                                      std::string("http://127.0.0.1:8000"),
                                      std::string("http://localhost:8000")}) {
        texts.push_back(origin);
        texts.push_back(origin + "/*");
    }
    return texts;
}

Result<PermissionTable> build_permission_table(const HostSettings& hosts) {
    constexpr std::string_view kMainLabels[] = {kMainWindowLabel};
    auto main_windows = compile_labels(kMainLabels);
    if (!main_windows) return Error{main_windows.error()};
    auto local_windows = compile_labels(kLocalWindowLabels);
    if (!local_windows) return Error{local_windows.error()};

    std::vector<std::shared_ptr<const url::UrlPattern>> url_patterns;
    for (const std::string& text : main_window_url_patterns(hosts)) {
        auto pattern = url::UrlPattern::compile(text);
        if (!pattern) {
            return make_error("permission table: " + pattern.error());
        }
        url_patterns.push_back(std::make_shared<const url::UrlPattern>(std::move(*pattern)));
    }

    // The grants of a key: the local windows' grant first, then `main` locally and on
    // each remote pattern in order.
    std::vector<CommandGrant> local_grants{CommandGrant{LocalContext{}, *local_windows, {}, {}}};
    std::vector<CommandGrant> main_grants{CommandGrant{LocalContext{}, *main_windows, {}, {}}};
    for (const auto& pattern : url_patterns) {
        main_grants.push_back(CommandGrant{RemoteContext{pattern}, *main_windows, {}, {}});
    }

    PermissionTable table;
    for (const GrantRow& row : kGrantRows) {
        std::vector<CommandGrant> grants;
        if (row.callers != Callers::kMain) {
            grants.insert(grants.end(), local_grants.begin(), local_grants.end());
        }
        if (row.callers != Callers::kLocal) {
            grants.insert(grants.end(), main_grants.begin(), main_grants.end());
        }
        table.allowed.emplace(std::string(row.key), std::move(grants));
    }
    return table;
}

AccessDecision check_command_access(const PermissionTable& table, std::string_view command_key,
                                    std::string_view window_label,
                                    std::string_view webview_label, const PageOrigin& origin) {
    if (command_key == kChannelFetchCommand) return AccessDecision{true, {}};

    if (table.denied.contains(command_key)) return {};
    const auto entry = table.allowed.find(command_key);
    if (entry == table.allowed.end()) return {};

    AccessDecision decision;
    for (const CommandGrant& grant : entry->second) {
        bool context_matches = false;
        if (const auto* remote = std::get_if<RemoteContext>(&grant.context)) {
            context_matches = !origin.is_local() && remote->pattern->test(*origin.remote_url);
        } else {
            context_matches = origin.is_local();
        }
        if (!context_matches) continue;

        bool label_matches = false;
        for (const LabelPattern& pattern : grant.webviews) {
            if (pattern.matches(webview_label)) label_matches = true;
        }
        for (const LabelPattern& pattern : grant.windows) {
            if (pattern.matches(window_label)) label_matches = true;
        }
        if (label_matches) decision.grants.push_back(&grant);
    }
    decision.admitted = !decision.grants.empty();
    return decision;
}

}  // namespace harrowdeck::permissions
