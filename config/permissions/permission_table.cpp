/*
 * Builds the table that says which window may call which command from which page, and answers
 * calls against it. `build_permission_table` compiles the label and URL patterns, expands the
 * permissions of both caller groups into command keys and gives each key the grants of the groups
 * that hold it; the first error ends the build. `check_command_access` then only looks up the key
 * and tests page context and labels. Its decisions point into the table, which must outlive them
 * unchanged.
 */
#include "permissions/permission_table.h"

#include <set>
#include <span>
#include <utility>

namespace harrowdeck::permissions {
namespace {

// What the two caller groups may call besides the application's own commands, as
// references to permissions and sets of the manifests.
constexpr std::string_view kLocalWindowPermissions[] = {
    "core:default",
    "core:window:allow-hide",
    "core:window:allow-show",
    "core:window:allow-set-focus",
    "core:window:allow-set-position",
    "core:window:allow-set-size",
    "core:window:allow-set-resizable",
    "core:window:allow-start-dragging",
    "updater:default",
    "process:allow-restart",
};
// Resolves to two keys, `plugin:event|listen` and `plugin:event|unlisten`; `main` gets no emit
// command from this list.
constexpr std::string_view kMainWindowPermissions[] = {"core:event:allow-listen", "core:event:allow-unlisten"};

// The command keys that `permissions` allow, and the application's commands that `group`
// may call, each through its allow permission.
Result<std::set<std::string>> granted_keys(const ManifestMap& manifests, std::span<const std::string_view> permissions,
                                           std::span<const AppCommand> app_commands, Callers group) {
    std::set<std::string> keys;
    auto add = [&](std::string_view reference, std::string_view manifest_key) -> Status {
        auto expanded = expand_permission(manifests, reference, manifest_key);
        if (!expanded) return make_error("permission table: " + expanded.error());
        // Permissions may overlap: `merge` takes over only keys not yet present.
        keys.merge(*expanded);
        return {};
    };
    for (std::string_view reference : permissions) {
        if (Status added = add(reference, {}); !added) return Error{added.error()};
    }
    for (const AppCommand& command : app_commands) {
        if (command.callers != group && command.callers != Callers::kBoth) continue;
        // Looks the command up in the application's manifest, so `manifests` must have been built
        // from the same command list; a name missing there is an error.
        if (Status added = add(allow_permission_id(command.name), kAppManifestKey); !added) {
            return Error{added.error()};
        }
    }
    return keys;
}

// Advances `pos` past one UTF-8 encoded character of `text`.
std::size_t next_char(std::string_view text, std::size_t pos) {
    // Steps over the lead byte, then over continuation bytes of the form 10xxxxxx. For the bytes
    // C3 A4 at position 0 the result is 2. `pos` must be inside `text`.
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

// Window `main`'s ten URL patterns, compiled once and shared by the grants of all its commands.
Result<std::vector<std::shared_ptr<const url::UrlPattern>>> compile_url_patterns(const HostSettings& hosts) {
    std::vector<std::shared_ptr<const url::UrlPattern>> url_patterns;
    for (const std::string& text : main_window_url_patterns(hosts)) {
        auto pattern = url::UrlPattern::compile(text);
        if (!pattern) {
            return make_error("permission table: " + pattern.error());
        }
        // Shared ownership keeps copying a grant cheap: the copies for all keys of `main` point to
        // the same ten compiled patterns.
        url_patterns.push_back(std::make_shared<const url::UrlPattern>(std::move(*pattern)));
    }
    return url_patterns;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
    // Only `*` and `?` are wildcards. Brackets and backslashes are refused instead of being
    // matched literally.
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
            // With pattern `a*c` and label `abcc`, `star` becomes 2 and `star_label` 1. The
            // mismatch on `b` moves both label positions to 2; the first `c` then matches but
            // leaves label text over, so a second retry from 3 matches the last `c`.
            star = ++p;
            star_label = l;
        } else if (p < pattern.size() && pattern[p] == '?') {
            // `?` consumes a whole UTF-8 character, while literals are compared byte by byte.
            ++p;
            l = next_char(label, l);
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Remembering the last `*` is enough: what stands before it has already matched as
            // early as possible, leaving the most label text for the rest.
            p = star;
            star_label = next_char(label, star_label);
            l = star_label;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern text left over after trailing `*` means the label was too short.
    return p == pattern.size();
}

const std::string* CommandGrant::url_pattern_text() const {
    // Points into the pattern the grant shares, so it is valid only while that pattern lives. A
    // local grant gives null.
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

Result<PermissionTable> build_permission_table(const ManifestMap& manifests,
                                               std::span<const AppCommand> app_commands,
                                               const HostSettings& hosts) {
    constexpr std::string_view kMainLabels[] = {kMainWindowLabel};
    auto main_windows = compile_labels(kMainLabels);
    if (!main_windows) return Error{main_windows.error()};
    auto local_windows = compile_labels(kLocalWindowLabels);
    if (!local_windows) return Error{local_windows.error()};

    auto url_patterns = compile_url_patterns(hosts);
    if (!url_patterns) return Error{url_patterns.error()};

    auto local_keys = granted_keys(manifests, kLocalWindowPermissions, app_commands, Callers::kLocal);
    if (!local_keys) return Error{local_keys.error()};
    auto main_keys = granted_keys(manifests, kMainWindowPermissions, app_commands, Callers::kMain);
    if (!main_keys) return Error{main_keys.error()};

    // The grants of a key: the local windows' grant first, then `main` locally and on
    // each remote pattern in order.
    std::vector<CommandGrant> local_grants{CommandGrant{LocalContext{}, *local_windows, {}, {}}};
    // One local grant plus ten remote ones: each key of `main` carries eleven grants, and a key
    // that both groups hold carries twelve.
    std::vector<CommandGrant> main_grants{CommandGrant{LocalContext{}, *main_windows, {}, {}}};
    for (const auto& pattern : *url_patterns) {
        main_grants.push_back(CommandGrant{RemoteContext{pattern}, *main_windows, {}, {}});
    }

    // The union of both groups, so a shared key is handled once and gets its grants in a single
    // entry.
    std::set<std::string> keys = *local_keys;
    keys.insert(main_keys->begin(), main_keys->end());
    PermissionTable table;
    for (const std::string& key : keys) {
        std::vector<CommandGrant> grants;
        if (local_keys->contains(key)) grants.insert(grants.end(), local_grants.begin(), local_grants.end());
        if (main_keys->contains(key)) grants.insert(grants.end(), main_grants.begin(), main_grants.end());
        table.allowed.emplace(key, std::move(grants));
    }
    return table;
}

AccessDecision check_command_access(const PermissionTable& table, std::string_view command_key,
                                    std::string_view window_label,
                                    std::string_view webview_label, const PageOrigin& origin) {
    // Admitted before any lookup, for every window and origin, and with an empty grant list. An
    // admitted decision therefore need not contain a grant.
    if (command_key == kChannelFetchCommand) return AccessDecision{true, {}};

    // Checked before the grants, so a denied key is refused whatever `allowed` holds for it.
    if (table.denied.contains(command_key)) return {};
    const auto entry = table.allowed.find(command_key);
    if (entry == table.allowed.end()) return {};

    AccessDecision decision;
    for (const CommandGrant& grant : entry->second) {
        bool context_matches = false;
        if (const auto* remote = std::get_if<RemoteContext>(&grant.context)) {
            // The order matters: `remote_url` is dereferenced only once the origin is known not to
            // be local.
            context_matches = !origin.is_local() && remote->pattern->test(*origin.remote_url);
        } else {
            context_matches = origin.is_local();
        }
        if (!context_matches) continue;

        // Either label is enough: a matching window label admits the call whatever the webview
        // label is, and the reverse. An empty pattern list matches nothing.
        bool label_matches = false;
        for (const LabelPattern& pattern : grant.webviews) {
            if (pattern.matches(webview_label)) label_matches = true;
        }
        for (const LabelPattern& pattern : grant.windows) {
            if (pattern.matches(window_label)) label_matches = true;
        }
        // Goes on after the first match, so the decision lists every grant that applies, in table
        // order.
        if (label_matches) decision.grants.push_back(&grant);
    }
    decision.admitted = !decision.grants.empty();
    return decision;
}

}  // namespace harrowdeck::permissions
