// The compiled-in configuration: identity, windows, security and facility settings.

#include <gtest/gtest.h>

#include <sodium.h>

#include "build_settings.h"
#include "config/app_config.h"
#include "config/page_table.h"
#include "lib/shell/command_table.h"

namespace harrowdeck::config {
namespace {


// The start page tests change a copy of these hosts, so one test's start page does not reach the
// next.
const HostSettings kServiceHosts{"harrowdeck.example", "www.harrowdeck.example", "voduviz.harrowdeck.example", ""};

TEST(WindowDefinitions, LabelsPagesTitlesAndSizes) {
    struct Row {
        std::string label, url, title;
        double w, h, min_w, min_h;
    };
    // The order counts, because window i is compared with row i. `main` has to stay first: the
    // start page tests read its address from the front of the window list.
    const Row rows[] = {
        {"main", "https://harrowdeck.example/", "Torvane Harrowdeck", 1440, 920, 1080, 700},
        {"overlay", "overlay.html", "TQH VODUVIZ", 460, 132, 460, 132},
        {"role-overlay", "role-overlay.html", "TQH Rollenlage", 430, 200, 430, 150},
        {"route-overlay", "route-overlay.html", "TQH Navigation", 470, 280, 470, 200},
        {"search-overlay", "search-overlay.html", "TQH Command-Suche", 76, 76, 64, 64},
        // The collapsed simulator view (76 x 76) must fit: its minimum is the search window's.
        {"simulator-overlay", "simulator-overlay.html", "TQH Simulatoren", 500, 390, 64, 64},
        {"update", "update.html", "Torvane Harrowdeck Update", 560, 410, 560, 410},
    };
    auto windows = window_definitions(kServiceHosts);
    // Stops before the loop, which would otherwise read past the end of `rows` if a window were
    // added.
    ASSERT_EQ(windows.size(), std::size(rows));
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& w = windows[i];
        const auto& r = rows[i];
        EXPECT_EQ(w.label, r.label);
        EXPECT_EQ(w.url, r.url);
        EXPECT_EQ(w.title, r.title);
        EXPECT_EQ(w.width, r.w) << r.label;
        EXPECT_EQ(w.height, r.h) << r.label;
        EXPECT_EQ(w.minWidth, r.min_w) << r.label;
        EXPECT_EQ(w.minHeight, r.min_h) << r.label;
        // One expectation covers the whole group, so a failure names the window but not the member
        // that was set.
        EXPECT_FALSE(w.x || w.y || w.maxWidth || w.maxHeight || w.preventOverflow) << r.label;
        EXPECT_FALSE(w.userAgent || w.theme || w.parent || w.devtools || w.backgroundThrottling) << r.label;
        ASSERT_TRUE(w.additionalBrowserArgs);
        EXPECT_EQ(*w.additionalBrowserArgs, kBrowserArguments);
    }
    // The loop compares each window with this same constant, so a changed constant would pass
    // there. The length is the one value here that is written down independently.
    EXPECT_EQ(std::string(kBrowserArguments).size(), 217u);
}

TEST(WindowDefinitions, FlagMatrix) {
    // Flags that differ between main, the overlays and update; the rest keep their defaults.
    struct Flags {
        bool center, resizable, focus, transparent, maximized, visible, decorations, alwaysOnTop, skipTaskbar, shadow;
    };
    const Flags main{true, true, true, false, true, true, true, false, false, true};
    const Flags overlay{true, false, false, true, false, false, false, true, true, false};
    // Differs from the overlays in two flags: it is not transparent and it has a shadow.
    const Flags update{true, false, false, false, false, false, false, true, true, true};
    for (const auto& w : window_definitions(build_host_settings())) {
        // A label other than `main` and `update` is held to the overlay row, so a newly added
        // window is expected to behave as an overlay until it gets a row of its own.
        const Flags& f = w.label == "main" ? main : w.label == "update" ? update : overlay;
        EXPECT_EQ(w.center, f.center) << w.label;
        EXPECT_EQ(w.resizable, f.resizable) << w.label;
        EXPECT_EQ(w.focus, f.focus) << w.label;
        EXPECT_EQ(w.transparent, f.transparent) << w.label;
        EXPECT_EQ(w.maximized, f.maximized) << w.label;
        EXPECT_EQ(w.visible, f.visible) << w.label;
        EXPECT_EQ(w.decorations, f.decorations) << w.label;
        EXPECT_EQ(w.alwaysOnTop, f.alwaysOnTop) << w.label;
        EXPECT_EQ(w.skipTaskbar, f.skipTaskbar) << w.label;
        EXPECT_EQ(w.shadow, f.shadow) << w.label;
        // Same in every window.
        EXPECT_TRUE(w.create && w.dragDropEnabled && w.maximizable && w.minimizable && w.closable && w.focusable &&
                    w.allowLinkPreview && w.generalAutofillEnabled)
            << w.label;
        EXPECT_FALSE(w.fullscreen || w.alwaysOnBottom || w.visibleOnAllWorkspaces || w.contentProtected ||
                     w.hiddenTitle || w.acceptFirstMouse || w.incognito || w.zoomHotkeysEnabled ||
                     w.browserExtensionsEnabled || w.useHttpsScheme || w.javascriptDisabled ||
                     w.disableInputAccessoryView)
            << w.label;
    }
}

TEST(AppContext, IdentitySecurityAndFacilitySettings) {
    // No hosts are passed, so the build's own settings apply; that is why the update address below
    // is put together from build::kWebHost and not from kServiceHosts.
    fw::AppContext ctx = make_app_context(pages::compiled_page_table(), shell::app_commands());
    EXPECT_EQ(ctx.config.product_name, "Torvane Harrowdeck");
    EXPECT_EQ(ctx.config.version, build::kVersion);
    EXPECT_EQ(ctx.config.identifier, build::kIdentifier);
    EXPECT_EQ(ctx.package.version.to_string(), ctx.config.version);
    // Joining the three numbers must give the full version text again. A version such as
    // 1.2.3-beta would fail here, because its suffix is in none of the numbers.
    EXPECT_EQ(std::to_string(ctx.package.version.major) + "." + std::to_string(ctx.package.version.minor) + "." +
                  std::to_string(ctx.package.version.patch),
              build::kVersion);
    EXPECT_EQ(ctx.package.authors, "Torvane Quillmoor");
    EXPECT_EQ(ctx.package.description, "Desktop-Client des Torvane Harrowdeck");
    EXPECT_EQ(ctx.package.package_name, "torvane-harrowdeck");

    ASSERT_TRUE(ctx.config.security.csp);
    EXPECT_EQ(*ctx.config.security.csp,
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'");
    EXPECT_EQ(ctx.config.security.csp->size(), 97u);
    EXPECT_FALSE(ctx.config.security.dev_csp);
    EXPECT_FALSE(ctx.config.security.freeze_prototype);
    EXPECT_FALSE(ctx.config.security.asset_protocol_enabled);
    EXPECT_TRUE(ctx.config.security.headers.empty());

    ASSERT_EQ(ctx.config.plugins.size(), 2u);
    EXPECT_EQ(ctx.config.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["hollbrack"]}})");
    const auto& updater = ctx.config.plugins.at("updater");
    // The double braces are expected literally: the configuration carries the placeholders
    // unfilled.
    EXPECT_EQ(updater.at("endpoints").dump(), "[\"https://" + std::string(build::kWebHost) +
                                                  "/desktop/update/{{target}}/{{arch}}/{{current_version}}\"]");
    EXPECT_EQ(updater.at("windows").dump(), R"({"installMode":"passive"})");
    // Collects every key, so an additional updater setting fails the comparison as well as an
    // absent one.
    std::vector<std::string> keys;
    for (const auto& [k, v] : updater.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    EXPECT_EQ(ctx.config.build.dev_url, "http://127.0.0.1:1420/");
    EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
    EXPECT_EQ(ctx.config.build.icons.size(), 3u);
}

TEST(StartPage, TheServiceStartPageUnlessTheBuildSetsAnother) {
    struct Row {
        std::string web_host, start_page, expected;
    };
    // The first two rows derive the address from the web host, as https with the path `/`. The
    // last two show that a given start page is taken as it stands, with its scheme, port and path,
    // and that the web host then plays no part.
    const Row rows[] = {
        {"harrowdeck.example", "", "https://harrowdeck.example/"},
        {"service.test", "", "https://service.test/"},
        {"harrowdeck.example", "http://127.0.0.1:8000/", "http://127.0.0.1:8000/"},
        {"harrowdeck.example", "https://staging.service.test/start", "https://staging.service.test/start"},
    };
    for (const auto& r : rows) {
        HostSettings hosts = kServiceHosts;
        hosts.web_host = r.web_host;
        hosts.start_page = r.start_page;
        // The address is checked twice: from the function itself and, below, as the `main` window
        // receives it through the whole configuration build.
        EXPECT_EQ(start_page_url(hosts), r.expected) << r.start_page;
        fw::AppContext ctx = make_app_context(pages::compiled_page_table(), shell::app_commands(), hosts);
        ASSERT_EQ(ctx.config.windows.front().label, "main");
        EXPECT_EQ(ctx.config.windows.front().url, r.expected) << r.start_page;
    }
}

TEST(StartPage, AStartPageThatIsNoAddressFailsTheConfigurationBuild) {
    // The first text has no scheme, the second neither scheme nor host, and the third has a space
    // inside the host. A base class is expected, so the kind of exception is left open.
    for (const char* start_page : {"127.0.0.1:8000", "/index.html", "http://exa mple/"}) {
        HostSettings hosts = kServiceHosts;
        hosts.start_page = start_page;
        EXPECT_THROW(make_app_context(pages::compiled_page_table(), shell::app_commands(), hosts), std::exception)
            << start_page;
    }
}

// The stand-in's start page changes the start page only: main on it may call main's commands.
TEST(StartPage, TheStandInStartPageIsAnOriginMainMayCallFrom) {
    HostSettings hosts = kServiceHosts;
    hosts.start_page = "http://127.0.0.1:8000/";
    fw::AppContext ctx = make_app_context(pages::compiled_page_table(), shell::app_commands(), hosts);
    // The origin uses the address the configuration gave to `main`, so the checks follow whatever
    // the build made of the start page.
    const fw::PageOrigin start{false, ctx.config.windows.front().url};
    EXPECT_TRUE(ctx.access->admits("update_radio_state", "main", "main", start));
    EXPECT_TRUE(ctx.access->admits("plugin:event|listen", "main", "main", start));
    // The start page does not open every command: this one stays refused to `main` there. The next
    // line shows that the service's own address is still admitted beside the start page.
    EXPECT_FALSE(ctx.access->admits("open_main_resource", "main", "main", start));
    EXPECT_TRUE(ctx.access->admits("update_radio_state", "main", "main", {false, "https://harrowdeck.example/"}));
}

// The configuration this build compiled in: a build that leaves the start page unset (the
// default) starts at the service's start page.
TEST(StartPage, BuiltConfiguration) {
    // A first character other than the terminator means that a start address was compiled in. The
    // expectation below cannot hold for such a build, so the test is skipped instead of failed.
    if (*build::kStartUrl) GTEST_SKIP() << "this build sets HARROWDECK_START_URL=" << build::kStartUrl;
    fw::AppContext ctx = make_app_context(pages::compiled_page_table(), shell::app_commands());
    EXPECT_EQ(ctx.config.windows.front().url, "https://" + std::string(build::kWebHost) + "/");
}

// The key is encoded twice: the outer Base64 holds the whole two-line key file, and the second
// line of that file is Base64 again, holding the raw key.
TEST(AppContext, UpdatePublicKeyIsAMinisignPublicKeyFile) {
    std::string key = build::kUpdatePublicKey;
    // 152 Base64 characters decode to at most 152 / 4 * 3 = 114 bytes, which fits the 200-byte
    // buffer below.
    ASSERT_EQ(key.size(), 152u);
    // sodium_init returns 0 the first time and 1 when the library is already initialised; only a
    // negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    unsigned char file[200];
    std::size_t len = 0;
    // No characters are given to be ignored and no end pointer is passed, so a stray space or line
    // break, or text left over after the key, makes the decoding fail.
    ASSERT_EQ(sodium_base642bin(file, sizeof file, key.data(), key.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    std::string text(reinterpret_cast<char*>(file), len);
    ASSERT_EQ(text.rfind("untrusted comment: minisign public key ", 0), 0u);
    // The pop_back below relies on a line feed at the end of the file. Without one it would cut a
    // character of the key, and the decoding would then fail on the incomplete text.
    auto line = text.substr(text.find('\n') + 1);
    line.pop_back();  // final line feed
    unsigned char raw[64];
    std::size_t raw_len = 0;
    ASSERT_EQ(sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &raw_len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key; in Base64
    // they take 42 / 3 * 4 = 56 characters.
    EXPECT_EQ(raw_len, 42u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 2), "Ed");
}

TEST(AppContext, DefaultWindowIconIs16By16Rgba) {
    auto icon = default_window_icon();
    EXPECT_EQ(icon.width, 16u);
    EXPECT_EQ(icon.height, 16u);
    // Four bytes for each pixel: 16 * 16 * 4 = 1024.
    EXPECT_EQ(icon.rgba.size(), 1024u);
}

}  // namespace
}  // namespace harrowdeck::config
