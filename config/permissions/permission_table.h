#pragma once
// The resolved permission table: for every IPC command key the grants that say which
// windows, from which kind of page, may call it, and the access check of one call.
// Built once from constants before any window exists; read-only afterwards, so the
// check may run on any thread once the table is built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "config/window_table.h"
#include "framework/core/result.h"
#include "framework/url/url.h"
#include "framework/url/url_pattern.h"
#include "permissions/app_commands.h"
#include "permissions/manifests.h"

namespace harrowdeck::permissions {

// Framework-internal command with which a page fetches data queued for one of the
// framework's streaming channels. It passes the check without a grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__harrowdeck|fetch_channel_data";

// A wildcard pattern over window or webview labels, matched against the whole label,
// case-sensitive: "*" matches any run of characters (also none), "?" exactly one.
class LabelPattern {
public:
    // Fails for "[", "]" and "\", glob syntax that this matcher does not interpret.
    static Result<LabelPattern> compile(std::string_view text);

    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    explicit LabelPattern(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// A grant for pages of the client's local origin.
struct LocalContext {};

// A grant for remote pages whose URL matches `pattern` (compiled once, shared by the
// grants of all commands that use it).
struct RemoteContext {
    std::shared_ptr<const url::UrlPattern> pattern;
};

using GrantContext = std::variant<LocalContext, RemoteContext>;

// One way of calling one command.
struct CommandGrant {
    GrantContext context;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<std::uint64_t> scope;  // key into PermissionTable::command_scopes

    bool is_local() const { return std::holds_alternative<LocalContext>(context); }
    // The URL pattern's text; null for a local grant.
    const std::string* url_pattern_text() const;
};

// Command key -> grants, ordered and compared byte by byte.
using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct PermissionTable {
    GrantMap allowed;  // every list non-empty
    GrantMap denied;
    std::map<std::uint64_t, nlohmann::json> command_scopes;
    std::map<std::string, nlohmann::json> global_scopes;
    // True: the client's own commands (keys without "plugin:") are listed here and go
    // through the check exactly like the framework's.
    bool covers_own_commands = true;
};

// The three host names of the service's remote origins.
struct HostSettings {
    std::string web_host = build::kWebHost;
    std::string www_host = build::kWwwHost;
    std::string service_host = build::kServiceHost;
};

// The ten URL pattern texts of window `main`'s remote grants, in grant order.
std::vector<std::string> main_window_url_patterns(const HostSettings& hosts);

// Window labels of the two caller groups.
inline constexpr std::string_view kMainWindowLabel = "main";
// The local windows: the overlays in creation order, then the update window.
inline constexpr auto kLocalWindowLabels = [] {
    std::array<std::string_view, std::size(config::kOverlayWindows) + 1> labels{};
    std::size_t next = 0;
    for (const config::LocalWindow& overlay : config::kOverlayWindows) labels[next++] = overlay.label;
    labels[next] = config::kUpdateWindow.label;
    return labels;
}();

// Builds the table, compiling every pattern once. Its keys are the commands that the
// caller groups' permissions allow in `manifests`: for the six local windows the default
// set of `core`, seven further window permissions, the default set of `updater`,
// `allow-restart` of `process` and the application's commands of `app_commands` granted
// to them; for `main` event listen and unlisten and the application's commands granted to
// it. Fails when a window or URL pattern does not compile or a permission is missing from
// `manifests` (they must be built from the same `app_commands`).
Result<PermissionTable> build_permission_table(const ManifestMap& manifests, std::span<const AppCommand> app_commands,
                                               const HostSettings& hosts = {});

// Where the calling page lies: on the client's local origin, or remote at `url`.
struct PageOrigin {
    std::optional<url::Url> remote_url;  // empty for a local page

    static PageOrigin local() { return {}; }
    static PageOrigin remote(url::Url url) { return PageOrigin{std::move(url)}; }
    bool is_local() const { return !remote_url.has_value(); }
};

struct AccessDecision {
    bool admitted = false;
    // The grants that admit the call; they point into the table, which must outlive
    // the decision. Empty for the channel-fetch command, which needs no grant.
    std::vector<const CommandGrant*> grants;

    explicit operator bool() const { return admitted; }
};

// Decides one IPC call. Command keys compare byte by byte. The window label and the
// page origin must come from the native side, never from the page.
AccessDecision check_command_access(const PermissionTable& table, std::string_view command_key,
                                    std::string_view window_label,
                                    std::string_view webview_label, const PageOrigin& origin);

}  // namespace harrowdeck::permissions
