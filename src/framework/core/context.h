#pragma once
// The compiled-in application context that the builder turns into a running application.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/page_table.h"
#include "framework/core/semver.h"
#include "framework/core/window_definition.h"

namespace harrowdeck::fw {

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;  // false: the framework may add to every directive
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    std::string pattern = "brownfield";  // the plain pattern: pages talk to the IPC directly
    std::map<std::string, std::string> headers;
    std::vector<std::string> capabilities;
};

struct BuildConfig {
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> icons;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
    std::vector<WindowDefinition> windows;
    SecurityConfig security;
    bool with_global_api = true;
    // Facility settings by facility name; JSON objects keep their keys in byte order.
    std::map<std::string, nlohmann::json> plugins;
    BuildConfig build;
};

// Where a calling page lives: the local origin, or a remote page with its full URL.
struct PageOrigin {
    bool local = false;
    std::string url;
};

// Decides whether a page may call a command. Implementations are immutable after
// construction and safe to call from any thread.
class AccessCheck {
public:
    virtual ~AccessCheck() = default;
    virtual bool admits(std::string_view command, std::string_view window_label, std::string_view webview_label,
                        const PageOrigin& origin) const = 0;
};

struct AppContext {
    AppConfig config;
    EmbeddedPageTable pages;
    Icon default_window_icon;
    PackageInfo package;
    std::shared_ptr<const AccessCheck> access;  // null: every call is refused
    std::vector<std::string> global_scripts;    // injected into every page before its scripts
};

}  // namespace harrowdeck::fw
