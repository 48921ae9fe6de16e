// The command table: every row is found by its exact name and by no other, and the
// permission manifests and table grant exactly what the rows and the framework's
// manifests say.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/url/url.h"
#include "lib/shell/command_table.h"
#include "permissions/manifests.h"
#include "permissions/permission_table.h"

namespace harrowdeck::shell {
namespace {

using permissions::Callers;
using permissions::PageOrigin;

// Returns the changed copy; the caller's text stays as it was. The cast to unsigned char is needed
// because std::toupper is undefined for a negative value, which a plain char may hold.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Compares addresses, not names, so the lookup must return the table's own row. Two rows with one
// name would fail too, since one name can lead to only one address.
TEST(CommandTable, FindsEveryRowByItsExactNameOnly) {
    ASSERT_FALSE(command_table().empty());
    for (const CommandRow& row : command_table()) {
        const std::string name(row.name);
        SCOPED_TRACE(name);
        EXPECT_EQ(find_command(name), &row);
        // Near misses of the name: for `toggle_radio_overlay` they include `toggle_radio_overla`,
        // `toggle_radio_overlayy` and `xoggle_radio_overlay`. The list needs a name that holds a
        // lower-case letter and neither starts nor ends with x; otherwise a variant would equal
        // the name itself.
        const std::vector<std::string> others = {
            name + " ", " " + name, name.substr(0, name.size() - 1), name + name.back(), upper(name),
            "x" + name.substr(1), name.substr(0, name.size() - 1) + "x", "plugin:" + name,
        };
        for (const std::string& other : others) {
            const CommandRow* found = find_command(other);
            EXPECT_NE(found, &row) << other;
            // Another row only when the text is exactly that row's name.
            if (found != nullptr) {
                EXPECT_EQ(found->name, other);
            }
        }
    }
    EXPECT_EQ(find_command(""), nullptr);
    EXPECT_EQ(find_command(std::string(1000, 'a')), nullptr);
}

TEST(CommandTable, AppCommandsAreTheRowsNamesAndCallers) {
    // The loop indexes both lists by one position, so the sizes must agree first. The order has to
    // agree as well: command i is checked against row i.
    ASSERT_EQ(app_commands().size(), command_table().size());
    for (std::size_t i = 0; i < command_table().size(); ++i) {
        EXPECT_EQ(app_commands()[i].name, command_table()[i].name);
        EXPECT_EQ(app_commands()[i].callers, command_table()[i].callers) << command_table()[i].name;
    }
}

// A helper that returns a value cannot use ASSERT, so a text that does not parse is recorded as a
// failure and the test goes on with a placeholder. That placeholder is parsed on every call,
// because value_or takes an evaluated argument, so it must itself be a valid address.
PageOrigin remote(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return PageOrigin::remote(parsed.value_or(*url::parse("https://unparsed.invalid/")));
}

TEST(CommandTable, ThePermissionsGrantExactlyWhatTheRowsAndTheManifestsSay) {
    const permissions::HostSettings hosts{"harrowdeck.example", "www.harrowdeck.example",
                                          "voduviz.harrowdeck.example"};
    const permissions::ManifestMap manifests = permissions::build_permission_manifests(app_commands());
    auto table = permissions::build_permission_table(manifests, app_commands(), hosts);
    // The table is dereferenced below, so a failed build ends the test here with its error text.
    ASSERT_TRUE(table.ok()) << table.error();

    // The application's manifest: the allow and the deny permission of every row, nothing else.
    std::set<std::string> names, expected_ids, ids;
    for (const CommandRow& row : command_table()) {
        names.emplace(row.name);
        expected_ids.insert(permissions::allow_permission_id(row.name));
        expected_ids.insert(permissions::deny_permission_id(row.name));
    }
    for (const auto& [id, permission] : manifests.at(std::string(permissions::kAppManifestKey)).permissions) {
        ids.insert(id);
    }
    EXPECT_EQ(ids, expected_ids);

    // The table's keys: the rows' names, and framework commands that a framework manifest declares.
    std::set<std::string> framework_commands;
    for (const auto& [manifest_key, manifest] : manifests) {
        if (manifest_key == permissions::kAppManifestKey) continue;
        for (const auto& [id, permission] : manifest.permissions) {
            for (const std::string& command : permission.allowed_commands) {
                framework_commands.insert(permissions::command_key(manifest_key, command));
            }
        }
    }
    std::set<std::string> own_keys;
    for (const auto& [key, grants] : table->allowed) {
        if (!key.starts_with("plugin:")) {
            own_keys.insert(key);
        } else {
            // This check runs one way: a framework key must be declared by a manifest, but a
            // declared command may be absent from the table. The application's own keys are
            // compared as whole sets.
            EXPECT_TRUE(framework_commands.contains(key)) << key;
        }
    }
    EXPECT_EQ(own_keys, names);

    // Every row is granted to the callers its row names, from the pages they call from.
    struct Caller {
        std::string window;
        PageOrigin origin;
        std::optional<Callers> group;  // none: nobody is granted anything there
    };
    // Window label and origin must fit together: `main` on a foreign host, `overlay` on the
    // service host and an unknown label on a local page are each granted nothing.
    std::vector<Caller> callers = {
        {"main", PageOrigin::local(), Callers::kMain},
        {"main", remote("https://harrowdeck.example/app?x#y"), Callers::kMain},
        {"main", remote("https://www.harrowdeck.example/"), Callers::kMain},
        {"main", remote("https://voduviz.harrowdeck.example/a"), Callers::kMain},
        {"main", remote("http://127.0.0.1:8000/"), Callers::kMain},
        {"main", remote("http://localhost:8000/fixture.html"), Callers::kMain},
        {"main", remote("https://elsewhere.test/"), std::nullopt},
        {"overlay", remote("https://harrowdeck.example/"), std::nullopt},
        {"elsewhere", PageOrigin::local(), std::nullopt},
    };
    for (std::string_view window : permissions::kLocalWindowLabels) {
        callers.push_back({std::string(window), PageOrigin::local(), Callers::kLocal});
    }
    for (const CommandRow& row : command_table()) {
        for (const Caller& caller : callers) {
            // The group is tested before it is dereferenced. A kBoth row is granted to main and to
            // the local windows, a kMain row only where the caller's group is kMain.
            const bool granted = caller.group && (row.callers == *caller.group || row.callers == Callers::kBoth);
            EXPECT_EQ(bool(permissions::check_command_access(*table, row.name, caller.window, caller.window,
                                                             caller.origin)),
                      granted)
                << row.name << " from " << caller.window << " "
                << (caller.origin.is_local() ? "local" : caller.origin.remote_url->href());
        }
    }
}

}  // namespace
}  // namespace harrowdeck::shell
