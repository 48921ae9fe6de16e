#pragma once
// The permission manifests: one per namespace of IPC commands, each declaring the
// permissions of its namespace and its default set. Compiled in; data only at run
// time (the access check reads the resolved permission table, never a manifest).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/result.h"
#include "permissions/app_commands.h"

namespace harrowdeck::permissions {

// Key of the manifest that holds the client's own commands. Its commands are keyed
// by their bare names in the permission table.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// The `core:app` command that answers the version of the webview framework.
inline constexpr std::string_view kFrameworkVersionCommand = "toolkit_version";

struct PermissionDefinition {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<nlohmann::json>> allowed_scope_values;
    // Unset in every compiled-in permission; kept for the framework's record shape.
    std::optional<std::vector<nlohmann::json>> denied_scope_values;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint32_t> format_version;
};

struct PermissionSetDefinition {
    std::string identifier;
    std::string description;
    // Permission references: a bare identifier names a permission or set of the same
    // manifest, "<manifest key>:<identifier>" one of another manifest.
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionSetDefinition> default_set;
    std::map<std::string, PermissionDefinition> permissions;        // by identifier
    std::map<std::string, PermissionSetDefinition> permission_sets;  // named sets
    std::optional<nlohmann::json> global_scope_schema;
};

// Manifest key -> manifest, ordered by the bytes of the key.
using ManifestMap = std::map<std::string, PermissionManifest>;

// Builds the 16 compiled-in manifests; `__app-acl__` holds the allow and deny permission of
// every command of `app_commands`. Pure; callable from any thread.
ManifestMap build_permission_manifests(std::span<const AppCommand> app_commands);

// "allow-" / "deny-" followed by the command with every "_" written as "-".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The permission-table key of `command` of manifest `manifest_key`: the bare name for
// the client's own manifest, "plugin:<rest>|<command>" for a "core:<rest>" manifest,
// "plugin:<manifest_key>|<command>" for any other.
std::string command_key(std::string_view manifest_key, std::string_view command);

// The command keys that a permission or permission set allows, with every set expanded
// into its members (recursively, across manifests). `reference` is either qualified
// ("core:window:default", "updater:default", "process:allow-restart") or a bare
// identifier ("allow-hide", "default") resolved within `manifest_key`. A set identifier
// is looked up before a permission identifier. Deny permissions contribute nothing.
// Errors: an unknown manifest, permission or set, a bare reference without a manifest,
// or a set that contains itself.
Result<std::set<std::string>> expand_permission(const ManifestMap& manifests,
                                                std::string_view reference,
                                                std::string_view manifest_key = {});

}  // namespace harrowdeck::permissions
