/*
 * Pins the client's permission data and the check that decides on a command call. The data runs
 * through three stages: manifests are built from the command table, permission references are
 * expanded into command keys, and the keys become a table of grants, each tied to window patterns
 * and to local or remote pages. The tests follow that path and end with decisions for a command, a
 * window, a webview and a page origin. Many expected values are exact totals that depend on one
 * another, so a new command or grant changes several of them at once.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/url/url.h"
#include "lib/shell/command_table.h"
#include "permissions/manifests.h"
#include "permissions/permission_table.h"

namespace harrowdeck::permissions {
namespace {

// The client's manifests and permission table: the application's commands are the rows of
// its command table.
ManifestMap client_manifests() { return build_permission_manifests(shell::app_commands()); }

// Builds the manifests anew on each call, so no test sees another's changes. Without an argument
// the hosts come from the build settings; tests that name concrete URLs pass kHosts instead, which
// keeps their expectations independent of the build's configuration.
Result<PermissionTable> client_table(const HostSettings& hosts = {}) {
    return build_permission_table(client_manifests(), shell::app_commands(), hosts);
}

// The order matters: the exact grant lists below are compared with this vector element by element,
// so it has to match the order of the patterns in the grant.
const std::vector<std::string> kLocalWindows = {"overlay",        "role-overlay",      "route-overlay",
                                                "search-overlay", "simulator-overlay", "update"};
const std::vector<std::string> kAllWindows = {"main",           "overlay",
                                              "role-overlay",   "route-overlay",
                                              "search-overlay", "simulator-overlay",
                                              "update"};

// ---- Manifests ----------------------------------------------------------------------

struct ManifestShape {
    std::string key;
    std::size_t commands;
    std::size_t permissions;
    // An absent set and an empty one are different states. The application's manifest has none,
    // and expanding its default is an error; global-shortcut has one with 0 members, which expands
    // successfully to nothing.
    std::optional<std::size_t> default_members;  // nullopt: no default set
};

TEST(PermissionManifests, KeysCountsAndOrder) {
    const std::vector<ManifestShape> expected = {
        {"__app-acl__", 22, 44, std::nullopt},
        {"core", 0, 0, 9},
        {"core:app", 15, 30, 8},
        {"core:event", 4, 8, 4},
        {"core:image", 5, 10, 5},
        {"core:menu", 22, 44, 22},
        {"core:path", 8, 16, 8},
        {"core:resources", 1, 2, 1},
        {"core:tray", 12, 24, 12},
        {"core:webview", 18, 36, 4},
        {"core:window", 78, 156, 28},
        {"deep-link", 4, 8, 1},
        {"global-shortcut", 5, 10, 0},
        {"opener", 3, 7, 3},
        {"process", 2, 4, 2},
        {"updater", 4, 8, 4},
    };
    const ManifestMap manifests = client_manifests();
    // Has to stop the test on a mismatch, because the loop below indexes expected by position and
    // would run past its end if there were more manifests than rows.
    ASSERT_EQ(manifests.size(), expected.size());

    std::size_t index = 0, permissions = 0, commands = 0, default_sets = 0;
    for (const auto& [key, manifest] : manifests) {
        const ManifestShape& shape = expected[index++];
        SCOPED_TRACE(key);
        EXPECT_EQ(key, shape.key);
        EXPECT_EQ(manifest.permissions.size(), shape.permissions);
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.global_scope_schema.has_value());
        // Also guards the access to default_members below: once both sides agree, a set in the
        // manifest means that the row holds a number.
        ASSERT_EQ(manifest.default_set.has_value(), shape.default_members.has_value());
        if (manifest.default_set) {
            ++default_sets;
            EXPECT_EQ(manifest.default_set->identifier, "default");
            EXPECT_EQ(manifest.default_set->description, "");
            EXPECT_EQ(manifest.default_set->members.size(), *shape.default_members);
        }

        // Every command has exactly its allow and deny permission, built by the naming rule.
        std::size_t manifest_commands = 0;
        for (const auto& [id, permission] : manifest.permissions) {
            EXPECT_EQ(id, permission.identifier);
            EXPECT_FALSE(permission.description.has_value());
            EXPECT_FALSE(permission.denied_scope_values.has_value());
            EXPECT_FALSE(permission.platforms.has_value());
            EXPECT_FALSE(permission.format_version.has_value());
            // This id has the allow prefix but names no command and has no deny twin. It carries
            // scope values instead, so it would fail both the one-command check and the scope
            // check at the end of the loop body.
            if (id == "allow-default-urls") continue;
            if (id.starts_with("allow-")) {
                ++manifest_commands;
                ASSERT_EQ(permission.allowed_commands.size(), 1u) << id;
                EXPECT_TRUE(permission.denied_commands.empty());
                const std::string& command = permission.allowed_commands[0];
                // The rule turns underscores into dashes behind the prefix:
                // set_radio_overlay_visible gives allow-set-radio-overlay-visible. Comparing the
                // rebuilt id with the map's key ties the name to the command it really allows.
                EXPECT_EQ(allow_permission_id(command), id);
                ASSERT_TRUE(manifest.permissions.contains(deny_permission_id(command)));
                EXPECT_EQ(manifest.permissions.at(deny_permission_id(command)).denied_commands,
                          std::vector<std::string>{command});
            } else {
                ASSERT_TRUE(id.starts_with("deny-")) << id;
                EXPECT_TRUE(permission.allowed_commands.empty()) << id;
                EXPECT_EQ(permission.denied_commands.size(), 1u) << id;
            }
            EXPECT_FALSE(permission.allowed_scope_values.has_value()) << id;
        }
        EXPECT_EQ(manifest_commands, shape.commands);
        commands += manifest_commands;
        permissions += manifest.permissions.size();
    }
    // The totals follow from the rows. Each command brings an allow and a deny permission, 2 * 203
    // = 406, and opener's allow-default-urls makes 407. Of the 16 manifests one has no default
    // set, which leaves 15.
    EXPECT_EQ(commands, 203u);
    EXPECT_EQ(permissions, 407u);
    EXPECT_EQ(default_sets, 15u);
}

// Iterating the permissions must give the 22 allow ids first and the 22 deny ids after them. The
// spot checks fix positions at both ends and in the middle, so a command added to the table shifts
// the bounds as well as some of these indices.
TEST(PermissionManifests, AppManifestListsAllowsBeforeDenies) {
    const ManifestMap manifests = client_manifests();
    const auto& permissions = manifests.at("__app-acl__").permissions;
    std::vector<std::string> ids;
    for (const auto& [id, permission] : permissions) ids.push_back(id);
    ASSERT_EQ(ids.size(), 44u);
    for (std::size_t i = 0; i < 22; ++i) EXPECT_TRUE(ids[i].starts_with("allow-")) << ids[i];
    for (std::size_t i = 22; i < 44; ++i) EXPECT_TRUE(ids[i].starts_with("deny-")) << ids[i];
    EXPECT_EQ(ids[0], "allow-begin-desktop-login");
    EXPECT_EQ(ids[6], "allow-set-radio-overlay-message-font-size");
    EXPECT_EQ(ids[7], "allow-set-radio-overlay-visible");
    EXPECT_EQ(ids[43], "deny-update-simulator-state");
    EXPECT_EQ(permissions.at("allow-set-radio-overlay-message-font-size").allowed_commands,
              std::vector<std::string>{"set_radio_overlay_message_font_size"});
}

// Shows a permission that allows no command by itself. It is a member of opener's default set next
// to two command permissions, so that set has 3 members but expands to 2 keys, as the expansion
// cases below confirm.
TEST(PermissionManifests, OpenerDefaultUrlsCarriesScopeOnly) {
    const ManifestMap manifests = client_manifests();
    const PermissionDefinition& urls = manifests.at("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.allowed_commands.empty());
    EXPECT_TRUE(urls.denied_commands.empty());
    ASSERT_TRUE(urls.allowed_scope_values.has_value());
    const std::vector<nlohmann::json> expected = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    EXPECT_EQ(*urls.allowed_scope_values, expected);
    EXPECT_EQ(manifests.at("opener").default_set->members,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                        "allow-default-urls"}));
}

TEST(PermissionManifests, DefaultSetMembersResolve) {
    // Every member of every default set names an existing permission or set.
    const ManifestMap manifests = client_manifests();
    for (const auto& [key, manifest] : manifests) {
        if (!manifest.default_set) continue;
        for (const std::string& member : manifest.default_set->members) {
            // The manifest's own key goes along as the context, because a member may be a bare
            // name that has a meaning only inside its manifest. A misspelt member would otherwise
            // show up first when something expands the set.
            auto expanded = expand_permission(manifests, member, key);
            EXPECT_TRUE(expanded.ok()) << key << " " << member << ": "
                                       << (expanded ? "" : expanded.error());
        }
    }
}

struct ExpansionCase {
    std::string reference;
    std::string manifest;  // for bare references
    std::set<std::string> keys;
};

// A qualified reference names its manifest itself, so core:window:allow-hide gives the same key
// even when updater is passed as context. The result holds allowed commands only: a deny
// permission, an empty default set and a permission with scope alone each expand to an empty set,
// and that is success, not an error. Callers therefore have to tell an empty result from a failed
// one.
TEST(PermissionManifests, ExpansionOfSingleReferences) {
    const std::vector<ExpansionCase> cases = {
        {"allow-hide", "core:window", {"plugin:window|hide"}},
        {"core:window:allow-hide", "", {"plugin:window|hide"}},
        {"core:window:allow-hide", "updater", {"plugin:window|hide"}},
        {"allow-update-radio-state", "__app-acl__", {"update_radio_state"}},
        {"deny-update-radio-state", "__app-acl__", {}},
        {"process:allow-exit", "", {"plugin:process|exit"}},
        {"updater:default",
         "",
         {"plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
          "plugin:updater|install"}},
        {"default", "core:event",
         {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
          "plugin:event|unlisten"}},
        {"global-shortcut:default", "", {}},
        {"opener:allow-default-urls", "", {}},
        {"opener:default", "", {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}},
        {"deep-link:default", "", {"plugin:deep-link|get_current"}},
        {"core:app:allow-toolkit-version", "", {"plugin:app|toolkit_version"}},
    };
    const ManifestMap manifests = client_manifests();
    for (const ExpansionCase& c : cases) {
        auto keys = expand_permission(manifests, c.reference, c.manifest);
        ASSERT_TRUE(keys.ok()) << c.reference << ": " << keys.error();
        EXPECT_EQ(*keys, c.keys) << c.reference;
    }
}

// Nested sets are followed down to single commands. The nine sets of the core manifests contribute
// 8 for app, 4 for event, 5 for image, 22 for menu, 8 for path, 1 for resources, 12 for tray, 4
// for webview and 28 for window, together 92. Hiding a window is not among them, which is why the
// local windows are granted it separately.
TEST(PermissionManifests, CoreDefaultSetYields92FrameworkKeys) {
    const ManifestMap manifests = client_manifests();
    auto keys = expand_permission(manifests, "core:default");
    ASSERT_TRUE(keys.ok()) << keys.error();
    EXPECT_EQ(keys->size(), 92u);
    for (const std::string& key : *keys) EXPECT_TRUE(key.starts_with("plugin:")) << key;
    EXPECT_TRUE(keys->contains("plugin:window|title"));
    EXPECT_TRUE(keys->contains("plugin:resources|close"));
    EXPECT_FALSE(keys->contains("plugin:window|hide"));
}

TEST(PermissionManifests, ExpansionErrors) {
    // Not const, unlike in the other tests, because the cycle at the end is made by changing this
    // copy.
    ManifestMap manifests = client_manifests();
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"allow-hide", ""},                   // bare reference without a manifest
        {"allow-hide", "core"},               // not in that manifest
        {"nowhere:default", ""},              // unknown manifest
        {"core:window:allow-fly", ""},        // unknown permission
        {"__app-acl__:default", ""},          // the app manifest has no default set
        {"core:window:Allow-Hide", ""},       // identifiers compare exactly
    };
    for (const auto& [reference, manifest] : bad) {
        EXPECT_FALSE(expand_permission(manifests, reference, manifest).ok()) << reference;
    }

    // A set that reaches itself is reported, not expanded forever.
    manifests.at("core:menu").default_set->members.push_back("core:default");
    // The expansion runs from core:default into the menu set and from there back to core:default.
    // Without a record of the sets being expanded this would recurse until the stack is exhausted.
    auto cyclic = expand_permission(manifests, "core:default");
    ASSERT_FALSE(cyclic.ok());
    EXPECT_NE(cyclic.error().find("contains itself"), std::string::npos) << cyclic.error();
}

// Keys of the application's own commands stay bare, the others get the plugin prefix and a bar
// before the command. The leading core: is dropped on the way, so core:window becomes
// plugin:window. The table and the access check use this same form, and a different spelling finds
// no entry.
TEST(PermissionManifests, CommandKeyMapping) {
    EXPECT_EQ(command_key("__app-acl__", "update_radio_state"), "update_radio_state");
    EXPECT_EQ(command_key("core:window", "hide"), "plugin:window|hide");
    EXPECT_EQ(command_key("updater", "check"), "plugin:updater|check");
    EXPECT_EQ(command_key("global-shortcut", "register"), "plugin:global-shortcut|register");
}

// ---- Label patterns -----------------------------------------------------------------

TEST(LabelPattern, MatchesWholeLabelCaseSensitive) {
    struct Case {
        std::string pattern, label;
        bool matches;
    };
    // The pattern has to cover the whole label. With *a*a*a and aaaa, letting each star take
    // nothing leaves one character over, so the matcher must go back and give a star more. A
    // question mark stands for one character and not one byte: the two bytes C3 BC are a single
    // letter, so one mark matches them and two do not.
    const std::vector<Case> cases = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main ", false},
        {"main", "mai", false},
        {"main", "xmain", false},
        {"", "", true},
        {"", "main", false},
        {"*", "", true},
        {"*", "search-overlay", true},
        {"*-overlay", "role-overlay", true},
        {"*-overlay", "overlay", false},
        {"over*", "overlay", true},
        {"?ain", "main", true},
        {"?ain", "ain", false},
        {"m??n", "main", true},
        {"m*n", "main", true},
        {"m*n", "mainx", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*a*a*a", "aaaa", true},
        {"**", "x", true},
        {"?", "\xC3\xBC", true},  // one character, two bytes
        {"??", "\xC3\xBC", false},
    };
    for (const Case& c : cases) {
        auto pattern = LabelPattern::compile(c.pattern);
        ASSERT_TRUE(pattern.ok()) << c.pattern;
        EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
        // The original text has to survive compilation, since the table tests identify grants by
        // it.
        EXPECT_EQ(pattern->text(), c.pattern);
    }
}

TEST(LabelPattern, RefusesUninterpretedGlobSyntax) {
    // Brackets and backslashes are refused with an error instead of being taken literally. A label
    // pattern that uses them would otherwise compile and silently match something other than its
    // writer expects. A lone closing bracket is refused as well.
    for (std::string_view text : {"[ab]", "main]", "ma\\in"}) {
        EXPECT_FALSE(LabelPattern::compile(text).ok()) << text;
    }
}

// ---- Permission table ---------------------------------------------------------------

const HostSettings kHosts{"harrowdeck.example", "www.harrowdeck.example",
                          "voduviz.harrowdeck.example"};

// Builds the table once for the whole suite and shares it between the tests. They get it as a
// const reference, since a change made by one test would be seen by those that run after it.
class PermissionTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto built = client_table(kHosts);
        ASSERT_TRUE(built.ok()) << built.error();
        // Moves the table out of the result into an object on the heap, which this class owns and
        // releases after the suite's last test.
        table_ = new PermissionTable(std::move(*built));
    }
    static void TearDownTestSuite() {
        delete table_;
        table_ = nullptr;
    }
    static const PermissionTable& table() { return *table_; }

    static inline PermissionTable* table_ = nullptr;
};

std::vector<std::string> window_texts(const CommandGrant& grant) {
    std::vector<std::string> texts;
    for (const LabelPattern& pattern : grant.windows) texts.push_back(pattern.text());
    return texts;
}

// Fixes the size of the whole table, so that an accidental grant is noticed even if no single case
// below happens to ask for it. It also states that the client's table uses no denials, scopes or
// webview patterns; the rules for denials and webview patterns are tested on a hand-made table at
// the end.
TEST_F(PermissionTableTest, Counts) {
    const PermissionTable& t = table();
    EXPECT_EQ(t.allowed.size(), 126u);
    EXPECT_TRUE(t.denied.empty());
    EXPECT_TRUE(t.command_scopes.empty());
    EXPECT_TRUE(t.global_scopes.empty());
    EXPECT_TRUE(t.covers_own_commands);

    std::size_t grants = 0, remote = 0, own = 0;
    std::map<std::size_t, std::size_t> keys_by_grant_count;
    for (const auto& [key, list] : t.allowed) {
        grants += list.size();
        ++keys_by_grant_count[list.size()];
        // A key without the plugin prefix belongs to the application's own commands.
        if (!key.starts_with("plugin:")) ++own;
        for (const CommandGrant& grant : list) {
            if (!grant.is_local()) ++remote;
            EXPECT_TRUE(grant.webviews.empty());
            EXPECT_FALSE(grant.scope.has_value());
        }
    }
    EXPECT_EQ(grants, 343u);
    EXPECT_EQ(remote, 210u);
    EXPECT_EQ(own, 22u);
    // The three groups explain the totals. Keys for the local windows alone have 1 grant (105
    // keys), those for main alone have 1 local and 10 remote grants (14 keys), and those for both
    // have 12 (7 keys). That gives 105 + 154 + 84 = 343 grants, of which 21 * 10 = 210 are remote.
    EXPECT_EQ(keys_by_grant_count, (std::map<std::size_t, std::size_t>{{1, 105}, {11, 14}, {12, 7}}));
}

TEST_F(PermissionTableTest, EqualsExpansionOfTheGrantedPermissions) {
    struct Ref {
        std::string manifest, reference;
    };
    std::vector<Ref> local_refs = {
        {"core", "default"},
        {"core:window", "allow-hide"},
        {"core:window", "allow-show"},
        {"core:window", "allow-set-focus"},
        {"core:window", "allow-set-position"},
        {"core:window", "allow-set-size"},
        {"core:window", "allow-set-resizable"},
        {"core:window", "allow-start-dragging"},
        {"updater", "default"},
        {"process", "allow-restart"},
        {"__app-acl__", "allow-open-desktop-download"},
        {"__app-acl__", "allow-open-main-resource"},
        {"__app-acl__", "allow-request-command-search"},
        {"__app-acl__", "allow-set-radio-overlay-visible"},
        {"__app-acl__", "allow-set-role-overlay-visible"},
        {"__app-acl__", "allow-set-route-overlay-visible"},
        {"__app-acl__", "allow-set-search-overlay-visible"},
        {"__app-acl__", "allow-set-simulator-overlay-visible"},
    };
    std::vector<Ref> main_refs = {{"core:event", "allow-listen"}, {"core:event", "allow-unlisten"}};
    const ManifestMap manifests = client_manifests();
    // The window main gets the application's commands by exclusion: 22 less these 3 leaves 19, and
    // the two event permissions make 21. A new command therefore joins main_refs by itself and
    // trips the count below until someone decides where it belongs.
    const std::set<std::string> not_main = {"allow-open-desktop-download",
                                            "allow-open-main-resource",
                                            "allow-request-command-search"};
    for (const auto& [id, permission] : manifests.at("__app-acl__").permissions) {
        if (id.starts_with("allow-") && !not_main.contains(id)) main_refs.push_back({"__app-acl__", id});
    }
    ASSERT_EQ(main_refs.size(), 21u);

    // Expands through the same function that the manifest tests cover. Failures are reported with
    // EXPECT and the reference is skipped, because a lambda that returns a set cannot use ASSERT.
    auto expand_all = [&](const std::vector<Ref>& refs) {
        std::set<std::string> keys;
        for (const Ref& ref : refs) {
            auto expanded = expand_permission(manifests, ref.reference, ref.manifest);
            EXPECT_TRUE(expanded.ok()) << ref.reference;
            if (expanded) keys.insert(expanded->begin(), expanded->end());
        }
        return keys;
    };
    const std::set<std::string> local_keys = expand_all(local_refs);
    const std::set<std::string> main_keys = expand_all(main_refs);
    // The sum is 92 from the core default, 7 window permissions, 4 for the updater, 1 for
    // restarting and 8 of the application's own. Reaching 112 shows that no two references grant
    // the same key.
    EXPECT_EQ(local_keys.size(), 112u);
    EXPECT_EQ(main_keys.size(), 21u);

    std::set<std::string> expected_keys = local_keys;
    expected_keys.insert(main_keys.begin(), main_keys.end());
    std::set<std::string> table_keys;
    for (const auto& [key, grants] : table().allowed) table_keys.insert(key);
    EXPECT_EQ(table_keys, expected_keys);

    // Exact grant lists: the local windows' grant first, then `main` locally and on the
    // ten remote patterns in order.
    const std::vector<std::string> patterns = main_window_url_patterns(kHosts);
    for (const auto& [key, grants] : table().allowed) {
        SCOPED_TRACE(key);
        // Position of the next grant not yet accounted for. For plugin:event|listen the local
        // windows' grant is at 0, main's local one at 1 and the remote ones at 2 to 11, so next
        // ends at 12. For update_radio_state the first block is skipped and next ends at 11. The
        // final comparison then finds surplus grants.
        std::size_t next = 0;
        if (local_keys.contains(key)) {
            ASSERT_GT(grants.size(), next);
            EXPECT_TRUE(grants[next].is_local());
            EXPECT_EQ(window_texts(grants[next]), kLocalWindows);
            ++next;
        }
        if (main_keys.contains(key)) {
            ASSERT_EQ(grants.size(), next + 11);
            EXPECT_TRUE(grants[next].is_local());
            EXPECT_EQ(window_texts(grants[next]), std::vector<std::string>{"main"});
            for (std::size_t i = 0; i < 10; ++i) {
                const CommandGrant& grant = grants[next + 1 + i];
                // A local grant has no URL pattern and gives a null pointer here, so this must
                // hold before the text is read.
                ASSERT_NE(grant.url_pattern_text(), nullptr);
                EXPECT_EQ(*grant.url_pattern_text(), patterns[i]);
                EXPECT_EQ(window_texts(grant), std::vector<std::string>{"main"});
            }
            next += 11;
        }
        EXPECT_EQ(grants.size(), next);
    }
}

TEST(PermissionTableHosts, UrlPatternTexts) {
    EXPECT_EQ(main_window_url_patterns(kHosts),
              (std::vector<std::string>{
                  "https://harrowdeck.example", "https://harrowdeck.example/*",
                  "https://www.harrowdeck.example", "https://www.harrowdeck.example/*",
                  "https://voduviz.harrowdeck.example", "https://voduviz.harrowdeck.example/*",
                  "http://127.0.0.1:8000", "http://127.0.0.1:8000/*", "http://localhost:8000",
                  "http://localhost:8000/*"}));
}

TEST(PermissionTableHosts, DefaultHostsComeFromTheBuildSettings) {
    const HostSettings defaults;
    EXPECT_EQ(defaults.web_host, build::kWebHost);
    EXPECT_EQ(defaults.www_host, build::kWwwHost);
    EXPECT_EQ(defaults.service_host, build::kServiceHost);
    EXPECT_TRUE(client_table().ok());
}

TEST(PermissionTableHosts, PatternThatDoesNotCompileFailsTheBuild) {
    HostSettings broken = kHosts;
    // The brace stands where a port would be and makes the URL pattern invalid. One bad host must
    // fail the whole build, not just lose its grants, and the error has to quote the text so that
    // the faulty setting can be found.
    broken.www_host = "www.harrowdeck.example:{";
    auto built = client_table(broken);
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().find("www.harrowdeck.example:{"), std::string::npos) << built.error();
}

// Turns a URL into a remote origin for the check. If the text does not parse, the failure is
// recorded and a host under the reserved .invalid domain takes its place, so the test can go on
// without reading an empty optional. The fallback is parsed on every call, as value_or evaluates
// its argument first.
PageOrigin remote(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return PageOrigin::remote(parsed.value_or(*url::parse("https://unparsed.invalid/")));
}

struct AccessCase {
    std::string command;
    std::string window;
    std::string page;  // "local" or a URL
    std::size_t grants;  // admitting grants; 0: refused
};

TEST_F(PermissionTableTest, CheckCases) {
    const std::vector<AccessCase> cases = {
        // The web host at any path, query and fragment: pattern and its "/*" twin.
        {"update_radio_state", "main", "https://harrowdeck.example", 2},
        {"update_radio_state", "main", "https://harrowdeck.example/", 2},
        {"update_radio_state", "main", "https://harrowdeck.example/funk/netz?kanal=2#oben", 2},
        {"update_radio_state", "main", "https://harrowdeck.example:443/app", 2},
        {"plugin:event|listen", "main", "https://harrowdeck.example/app", 2},
        {"set_radio_overlay_visible", "main", "https://www.harrowdeck.example/x", 2},
        {"toggle_role_overlay", "main", "https://voduviz.harrowdeck.example/?q", 2},
        {"open_main_resource", "main", "https://harrowdeck.example/app", 0},
        {"plugin:window|hide", "main", "https://harrowdeck.example/app", 0},
        {"plugin:app|version", "main", "https://harrowdeck.example/app", 0},
        // Other ports, plain http, other subdomains, look-alike hosts.
        {"update_radio_state", "main", "https://harrowdeck.example:8443/", 0},
        {"update_radio_state", "main", "http://harrowdeck.example/", 0},
        {"update_radio_state", "main", "https://api.harrowdeck.example/", 0},
        {"update_radio_state", "main", "https://harrowdeck.example.evil.test/", 0},
        {"update_radio_state", "main", "https://evilharrowdeck.example/", 0},
        {"plugin:event|listen", "main", "https://other.harrowdeck.example/", 0},
        // Loopback on port 8000 only, http only.
        {"update_radio_state", "main", "http://localhost:8000/fixture.html", 2},
        {"update_radio_state", "main", "http://127.0.0.1:8000", 2},
        {"update_radio_state", "main", "http://localhost:8001/", 0},
        {"update_radio_state", "main", "http://127.0.0.1/", 0},
        {"update_radio_state", "main", "https://localhost:8000/", 0},
        {"update_radio_state", "main", "https://127.0.0.1:8000/", 0},
        // Only `main` holds remote grants.
        {"set_radio_overlay_visible", "overlay", "https://harrowdeck.example/", 0},
        {"plugin:window|hide", "overlay", "https://harrowdeck.example/", 0},
        {"plugin:event|listen", "update", "http://localhost:8000/", 0},
        // Local pages: `main` locally, the overlay page and the update page.
        {"update_radio_state", "main", "local", 1},
        {"plugin:event|listen", "main", "local", 1},
        {"plugin:window|hide", "main", "local", 0},
        {"set_radio_overlay_visible", "overlay", "local", 1},
        {"set_role_overlay_visible", "overlay", "local", 1},
        {"plugin:window|hide", "overlay", "local", 1},
        {"toggle_radio_overlay", "overlay", "local", 0},
        {"update_radio_state", "overlay", "local", 0},
        {"begin_desktop_login", "overlay", "local", 0},
        {"plugin:app|version", "update", "local", 1},
        {"plugin:updater|check", "update", "local", 1},
        {"plugin:updater|download_and_install", "update", "local", 1},
        {"plugin:process|restart", "update", "local", 1},
        {"open_desktop_download", "update", "local", 1},
        {"request_command_search", "search-overlay", "local", 1},
        {"plugin:window|close", "overlay", "local", 0},
        {"plugin:window|minimize", "update", "local", 0},
        {"plugin:webview|create_webview", "overlay", "local", 0},
        // Unknown windows and labels that only resemble a granted one.
        {"update_radio_state", "Main", "local", 0},
        {"update_radio_state", "main ", "https://harrowdeck.example/", 0},
        {"plugin:window|hide", "overlay2", "local", 0},
        {"plugin:window|hide", "", "local", 0},
        // Keys compare exactly.
        {"Update_radio_state", "main", "local", 0},
        {"update_radio_state ", "main", "local", 0},
        {"UPDATE_RADIO_STATE", "main", "https://harrowdeck.example/", 0},
        {"plugin:Event|listen", "main", "local", 0},
        {"plugin:event|listen ", "main", "local", 0},
        {"event|listen", "main", "local", 0},
        {"", "main", "local", 0},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.command + " / " + c.window + " / " + c.page);
        const PageOrigin origin = c.page == "local" ? PageOrigin::local() : remote(c.page);
        // The window's label is passed for the webview too. No grant in this table has webview
        // patterns, so here the window label decides.
        const AccessDecision decision =
            check_command_access(table(), c.command, c.window, c.window, origin);
        EXPECT_EQ(decision.admitted, c.grants > 0);
        EXPECT_EQ(decision.grants.size(), c.grants);
        const auto& all = table().allowed;
        for (const CommandGrant* grant : decision.grants) {
            // Admitting grants point into the table entry of the key.
            const auto& list = all.find(c.command)->second;
            // The decision holds pointers into the table, not copies, so it must not be used after
            // the table is changed or destroyed. The lookup above cannot miss, since the loop body
            // runs only if the key had an admitting grant.
            EXPECT_TRUE(grant >= list.data() && grant < list.data() + list.size());
            EXPECT_EQ(grant->is_local(), c.page == "local");
        }
    }
}

TEST_F(PermissionTableTest, MainWindowGetsExactly21CommandsFromEveryAdmittedOrigin) {
    // Collects the table's keys and also the commands of all manifests. Commands that have no
    // entry in the table are thus asked for as well, and an admission without a grant would raise
    // the count.
    std::set<std::string> candidates;
    for (const auto& [key, grants] : table().allowed) candidates.insert(key);
    for (const auto& [manifest_key, manifest] : client_manifests()) {
        for (const auto& [id, permission] : manifest.permissions) {
            for (const auto& command : permission.allowed_commands) {
                candidates.insert(command_key(manifest_key, command));
            }
        }
    }
    std::vector<PageOrigin> origins = {PageOrigin::local()};
    for (const char* page :
         {"https://harrowdeck.example/a", "https://www.harrowdeck.example/b?c",
          "https://voduviz.harrowdeck.example/#d", "http://127.0.0.1:8000/e",
          "http://localhost:8000/"}) {
        origins.push_back(remote(page));
    }
    // The same 21 commands have to come out for the local page and for one page on each of the
    // five remote origins. This shows that main's local grant and its remote grants cover the same
    // set.
    for (const PageOrigin& origin : origins) {
        std::set<std::string> admitted;
        for (const std::string& key : candidates) {
            if (check_command_access(table(), key, "main", "main", origin)) admitted.insert(key);
        }
        EXPECT_EQ(admitted.size(), 21u);
        EXPECT_TRUE(admitted.contains("plugin:event|listen"));
        EXPECT_TRUE(admitted.contains("plugin:event|unlisten"));
        EXPECT_TRUE(admitted.contains("set_radio_overlay_message_font_size"));
        EXPECT_FALSE(admitted.contains("open_desktop_download"));
        EXPECT_FALSE(admitted.contains("open_main_resource"));
        EXPECT_FALSE(admitted.contains("request_command_search"));
        for (const std::string& key : admitted) {
            EXPECT_TRUE(!key.starts_with("plugin:") || key.starts_with("plugin:event|")) << key;
        }
    }
}

TEST_F(PermissionTableTest, FacilityCommandsRefusedEverywhere) {
    std::vector<std::string> refused = {"plugin:process|exit"};
    const ManifestMap manifests = client_manifests();
    for (const char* facility : {"deep-link", "global-shortcut", "opener"}) {
        for (const auto& [id, permission] : manifests.at(facility).permissions) {
            for (const auto& command : permission.allowed_commands) {
                refused.push_back(command_key(facility, command));
            }
        }
    }
    // The sum is 1 for process exit, 4 for deep-link, 5 for global-shortcut and 3 for opener. It
    // guards the loops below against an empty or shortened list, with which they would pass
    // without checking much.
    ASSERT_EQ(refused.size(), 13u);

    std::vector<PageOrigin> origins = {PageOrigin::local(), remote("https://harrowdeck.example/"),
                                       remote("http://localhost:8000/"),
                                       remote("https://elsewhere.test/")};
    for (const std::string& key : refused) {
        // These commands exist in the manifests but were granted to nobody. A command without an
        // entry is refused for each window and origin tried here, whether the page is local,
        // admitted elsewhere or unknown.
        EXPECT_FALSE(table().allowed.contains(key)) << key;
        for (const std::string& window : kAllWindows) {
            for (const PageOrigin& origin : origins) {
                EXPECT_FALSE(check_command_access(table(), key, window, window, origin))
                    << key << " " << window;
            }
        }
    }
}

TEST_F(PermissionTableTest, LocalWindowsShareOneGrantSet) {
    // Every local window may call the same 112 keys from a local page, none from a remote one.
    for (const std::string& window : kLocalWindows) {
        // Counts afresh for each window. Equal totals are expected because one grant lists the
        // local windows together, so a permission added for one of them reaches the others too.
        std::size_t admitted = 0;
        for (const auto& [key, grants] : table().allowed) {
            if (check_command_access(table(), key, window, window, PageOrigin::local())) ++admitted;
        }
        EXPECT_EQ(admitted, 112u) << window;
    }
}

// The one command here that is admitted without a table entry, even for a page whose origin no
// pattern names. The decision is positive while its grant list is empty, so callers have to look
// at admitted and must not infer a refusal from missing grants.
TEST_F(PermissionTableTest, ChannelFetchPassesWithoutGrant) {
    EXPECT_FALSE(table().allowed.contains(std::string(kChannelFetchCommand)));
    for (const PageOrigin& origin : {PageOrigin::local(), remote("https://elsewhere.test/")}) {
        const AccessDecision decision =
            check_command_access(table(), kChannelFetchCommand, "overlay", "overlay", origin);
        EXPECT_TRUE(decision.admitted);
        EXPECT_TRUE(decision.grants.empty());
    }
    // The exception is compared exactly. With a trailing blank the name is an ordinary key again,
    // finds no entry and is refused.
    EXPECT_FALSE(check_command_access(table(), "plugin:__harrowdeck|fetch_channel_data ", "main",
                                      "main", PageOrigin::local()));
}

TEST(PermissionCheckRules, DeniedGrantsAndWebviewPatterns) {
    // A hand-made table: the webview patterns admit as an alternative to the window
    // patterns, and a denied key is refused whatever its allowed grants say.
    auto label = [](std::string_view text) { return *LabelPattern::compile(text); };
    PermissionTable t;
    // The fields are context, window patterns, webview patterns and scope. The calls below pass
    // window and webview labels separately: win with other matches by window, other with view-1 by
    // webview, and other with other by neither.
    t.allowed["cmd"].push_back(CommandGrant{LocalContext{}, {label("win")}, {label("view-*")}, {}});
    t.allowed["blocked"].push_back(CommandGrant{LocalContext{}, {label("*")}, {}, {}});
    // Mirrors the allowed grant exactly, so the refusal can come only from the denial taking
    // precedence.
    t.denied["blocked"].push_back(CommandGrant{LocalContext{}, {label("*")}, {}, {}});

    const PageOrigin local = PageOrigin::local();
    EXPECT_TRUE(check_command_access(t, "cmd", "win", "other", local));
    EXPECT_TRUE(check_command_access(t, "cmd", "other", "view-1", local));
    EXPECT_FALSE(check_command_access(t, "cmd", "other", "other", local));
    EXPECT_FALSE(check_command_access(t, "cmd", "win", "win", remote("https://x.test/")));
    EXPECT_FALSE(check_command_access(t, "blocked", "any", "any", local));
}

}  // namespace
}  // namespace harrowdeck::permissions
