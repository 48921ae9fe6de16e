/*
 * Holds the command lists of the framework and its facilities, turns them into permission
 * manifests, and resolves permission references into the command keys that index the permission
 * table. `build_permission_manifests` gives each command an allow and a deny permission and stores
 * the default sets as unresolved text. `expand_permission` later follows a reference through an
 * `Expander`, which walks sets recursively and collects the keys made by `command_key`. A misspelt
 * set member therefore goes unnoticed while the manifests are built and fails only when a set
 * containing it is expanded.
 */
#include "permissions/manifests.h"

#include <algorithm>
#include <span>
#include <utility>

namespace harrowdeck::permissions {
namespace {

using Names = std::span<const std::string_view>;

// The command table uses the constant, but the default set spells the permission id out. If the
// two drifted apart, expanding `core:default` would fail on an unknown permission, and with it the
// permission table build.
static_assert(kFrameworkVersionCommand == "toolkit_version",
              "rename allow-toolkit-version in the core:app default set as well");

// ---- core ---------------------------------------------------------------------------

constexpr std::string_view kCoreDefault[] = {
    "core:path:default",  "core:event:default", "core:window:default",
    "core:webview:default", "core:app:default", "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default",
};

// Command tables hold names with underscores, default tables hold permission ids with hyphens. An
// id in a default table needs its command in the table of the same manifest, because the
// permissions are generated from the commands.
constexpr std::string_view kAppQueryCommands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    kFrameworkVersionCommand,
    "version",
};
// Eight of the fifteen commands. The others, such as `app_hide` or `set_app_theme`, have to be
// granted by their own reference.
constexpr std::string_view kAppQueryDefault[] = {
    "allow-version",
    "allow-name",
    "allow-toolkit-version",  // allow permission of kFrameworkVersionCommand
    "allow-identifier",
    "allow-bundle-type",
    "allow-register-listener",
    "allow-remove-listener",
    "allow-supports-multiple-windows",
};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// Covers all four event commands. Window `main` is not given this set; its grants name the listen
// and unlisten permissions directly.
constexpr std::string_view kEventDefault[] = {
    "allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

// `new` is also a menu and a tray command. The names do not clash, since permissions are stored
// per manifest and the key carries the namespace: `plugin:image|new` against `plugin:menu|new`.
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"};

constexpr std::string_view kMenuCommands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// Lists all 22 menu commands. A command added to the table above still stays out of `core:default`
// until its id is added here too.
constexpr std::string_view kMenuDefault[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

constexpr std::string_view kPathCommands[] = {
    "basename", "dirname", "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefault[] = {"allow-close"};

constexpr std::string_view kTrayCommands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
// Also complete: twelve commands, twelve ids.
constexpr std::string_view kTrayDefault[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Four of the eighteen commands: three queries and the devtools toggle. Creating, closing,
// resizing or moving a webview needs a reference of its own.
constexpr std::string_view kWebviewDefault[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

constexpr std::string_view kWindowCommands[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Queries plus `internal_toggle_maximize`. Commands such as `hide`, `show` and `set_focus` are
// absent, which is why the local windows' permission list names them one by one.
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows",
    "allow-scale-factor",
    "allow-inner-position",
    "allow-outer-position",
    "allow-inner-size",
    "allow-outer-size",
    "allow-is-fullscreen",
    "allow-is-minimized",
    "allow-is-maximized",
    "allow-is-focused",
    "allow-is-decorated",
    "allow-is-resizable",
    "allow-is-maximizable",
    "allow-is-minimizable",
    "allow-is-closable",
    "allow-is-visible",
    "allow-is-enabled",
    "allow-title",
    "allow-current-monitor",
    "allow-primary-monitor",
    "allow-monitor-from-point",
    "allow-available-monitors",
    "allow-cursor-position",
    "allow-theme",
    "allow-is-always-on-top",
    "allow-activity-name",
    "allow-scene-identifier",
    "allow-internal-toggle-maximize",
};

// ---- Facilities ---------------------------------------------------------------------

constexpr std::string_view kDeepLinkCommands[] = {"get_current", "is_registered", "register",
                                                  "unregister"};
// `register`, `unregister` and `is_registered` stay outside the default and need their own
// reference.
constexpr std::string_view kDeepLinkDefault[] = {"allow-get-current"};

// There is no default table to go with this one. The source entry passes an empty list, so
// `global-shortcut:default` resolves to no keys instead of failing as unknown.
constexpr std::string_view kGlobalShortcutCommands[] = {
    "is_registered", "register", "register_all", "unregister", "unregister_all"};

constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// `allow-default-urls` has no command behind it; `build_permission_manifests` adds that permission
// separately. Without that step, expanding `opener:default` would end in an error. `open_path` is
// not part of the set.
constexpr std::string_view kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};
constexpr std::string_view kOpenerDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

constexpr std::string_view kProcessCommands[] = {"exit", "restart"};
constexpr std::string_view kProcessDefault[] = {"allow-exit", "allow-restart"};

constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install",
                                                 "install"};
// Names all four updater commands, so `updater:default` yields four keys, `plugin:updater|check`
// among them.
constexpr std::string_view kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install",
                                                "allow-download-and-install"};

// Every one of these manifests has a default set, possibly without members.
struct ManifestSource {
    std::string_view key;
    // Views, not copies: they must refer to tables with static storage, like the ones above.
    Names commands;
    Names default_members;
};

// The manifests of the framework and its facilities; the application's own manifest is
// made from the command list the client passes in.
const ManifestSource kManifestSources[] = {
    {"core", {}, kCoreDefault},
    {"core:app", kAppQueryCommands, kAppQueryDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"deep-link", kDeepLinkCommands, kDeepLinkDefault},
    {"global-shortcut", kGlobalShortcutCommands, {}},
    {"opener", kOpenerCommands, kOpenerDefault},
    {"process", kProcessCommands, kProcessDefault},
    {"updater", kUpdaterCommands, kUpdaterDefault},
};

// `set_icon` with the prefix `allow-` becomes `allow-set-icon`. The mapping cannot be reversed,
// since `a_b` and `a-b` give the same id, so each permission keeps the original command name
// beside its identifier.
std::string hyphenated(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    for (char c : command) id.push_back(c == '_' ? '-' : c);
    return id;
}

// The command's allow permission (allows it alone) and deny permission (denies it alone).
void add_command_permissions(PermissionManifest& manifest, std::string_view command) {
    PermissionDefinition allow;
    allow.identifier = allow_permission_id(command);
    allow.allowed_commands = {std::string(command)};
    PermissionDefinition deny;
    deny.identifier = deny_permission_id(command);
    deny.denied_commands = {std::string(command)};
    // The map key is copied from `identifier` before the definition is moved, because a pair
    // builds its first member before its second. If a command name occurs twice, `emplace` keeps
    // the first entry.
    manifest.permissions.emplace(allow.identifier, std::move(allow));
    manifest.permissions.emplace(deny.identifier, std::move(deny));
}

std::vector<std::string> to_strings(Names names) {
    return {names.begin(), names.end()};
}

// Resolves one reference to (manifest key, identifier).
Result<std::pair<std::string, std::string>> split_reference(std::string_view reference,
                                                             std::string_view manifest_key) {
    // Splits at the last colon because manifest keys can contain one themselves:
    // `core:window:allow-hide` gives `core:window` and `allow-hide`, while `updater:default` gives
    // `updater` and `default`.
    const auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) {
        if (manifest_key.empty()) {
            return make_error("permission reference \"" + std::string(reference) +
                              "\" names no manifest");
        }
        return std::pair{std::string(manifest_key), std::string(reference)};
    }
    return std::pair{std::string(reference.substr(0, colon)),
                     std::string(reference.substr(colon + 1))};
}

// Collects the keys of one reference. An error returns early and leaves `open_sets_` partly
// filled, so an expander must not be used again after a failure; `expand_permission` makes a new
// one per call.
class Expander {
public:
    // Keeps a reference only, so the manifests must outlive the expander.
    explicit Expander(const ManifestMap& manifests) : manifests_(manifests) {}

    // Recurses through `expand_set`. For example, `core:default` is a set of manifest `core`; its
    // member `core:event:default` leads to the set of `core:event`; the bare member `allow-listen`
    // is resolved there and adds `plugin:event|listen`.
    Status expand(std::string_view reference, std::string_view manifest_key) {
        auto split = split_reference(reference, manifest_key);
        if (!split) return Error{split.error()};
        const auto& [key, id] = *split;

        const auto manifest = manifests_.find(key);
        if (manifest == manifests_.end()) {
            return make_error("unknown permission manifest \"" + key + "\"");
        }
        const PermissionSetDefinition* set = nullptr;
        // Because sets are tried first, a permission with the same identifier as a set of its
        // manifest could not be reached by reference.
        if (manifest->second.default_set && manifest->second.default_set->identifier == id) {
            set = &*manifest->second.default_set;
        } else if (auto named = manifest->second.permission_sets.find(id);
                   named != manifest->second.permission_sets.end()) {
            set = &named->second;
        }
        if (set != nullptr) return expand_set(key, *set);

        const auto permission = manifest->second.permissions.find(id);
        if (permission == manifest->second.permissions.end()) {
            return make_error("unknown permission \"" + id + "\" in manifest \"" + key + "\"");
        }
        // Deny permissions and `allow-default-urls` have no allowed commands; they resolve without
        // error and add no key.
        for (const auto& command : permission->second.allowed_commands) {
            commands_.insert(command_key(key, command));
        }
        return {};
    }

    // Moves the result out, so this has to be the last call on the expander.
    std::set<std::string> take() { return std::move(commands_); }

private:
    Status expand_set(const std::string& key, const PermissionSetDefinition& set) {
        const std::string qualified = key + ":" + set.identifier;
        // Only sets on the current path count as a cycle. A set reached twice by separate routes
        // is accepted, since it was popped after the first visit, and `commands_` drops the
        // repeated keys.
        if (std::find(open_sets_.begin(), open_sets_.end(), qualified) != open_sets_.end()) {
            return make_error("permission set \"" + qualified + "\" contains itself");
        }
        open_sets_.push_back(qualified);
        for (const auto& member : set.members) {
            // Passes the key of the manifest that declares the set, so bare members resolve there
            // and not in the manifest where the walk began.
            if (auto status = expand(member, key); !status) return status;
        }
        open_sets_.pop_back();
        return {};
    }

    const ManifestMap& manifests_;
    std::set<std::string> commands_;
    std::vector<std::string> open_sets_;  // sets being expanded, to catch cycles
};

}  // namespace

std::string allow_permission_id(std::string_view command) { return hyphenated("allow-", command); }

std::string deny_permission_id(std::string_view command) { return hyphenated("deny-", command); }

std::string command_key(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == kAppManifestKey) return std::string(command);
    constexpr std::string_view kCorePrefix = "core:";
    std::string_view facility = manifest_key;
    // Only the prefix including its colon is cut: `core:window` with `set_size` gives
    // `plugin:window|set_size`, and `updater` with `check` gives `plugin:updater|check`. The
    // facility part must match the namespace that callers put in the command name.
    if (facility.starts_with(kCorePrefix)) facility.remove_prefix(kCorePrefix.size());
    std::string key = "plugin:";
    key.append(facility).append("|").append(command);
    return key;
}

ManifestMap build_permission_manifests(std::span<const AppCommand> app_commands) {
    ManifestMap manifests;
    PermissionManifest app_manifest;
    for (const AppCommand& command : app_commands) add_command_permissions(app_manifest, command.name);
    // This manifest gets no default set, so `__app-acl__:default` is an unknown permission and the
    // application's commands have to be granted one by one.
    manifests.emplace(std::string(kAppManifestKey), std::move(app_manifest));

    for (const auto& source : kManifestSources) {
        PermissionManifest manifest;
        for (std::string_view command : source.commands) add_command_permissions(manifest, command);
        // Set even when the source has no default members, so that a `default` reference finds an
        // empty set.
        manifest.default_set = PermissionSetDefinition{"default", "", to_strings(source.default_members)};
        manifests.emplace(std::string(source.key), std::move(manifest));
    }

    PermissionDefinition default_urls;
    default_urls.identifier = "allow-default-urls";
    // Puts an empty vector into the optional; `->push_back` below needs one to be there.
    default_urls.allowed_scope_values.emplace();
    for (std::string_view url : kOpenerDefaultUrls) {
        // Each pattern becomes an object such as {"url": "mailto:*"}.
        default_urls.allowed_scope_values->push_back(nlohmann::json{{"url", url}});
    }
    // Has to follow the loop that creates the `opener` manifest, since `at` throws when the key is
    // missing.
    manifests.at("opener").permissions.emplace(default_urls.identifier, std::move(default_urls));
    return manifests;
}

Result<std::set<std::string>> expand_permission(const ManifestMap& manifests,
                                                std::string_view reference,
                                                std::string_view manifest_key) {
    Expander expander(manifests);
    if (auto status = expander.expand(reference, manifest_key); !status) {
        return Error{status.error()};
    }
    return expander.take();
}

}  // namespace harrowdeck::permissions
