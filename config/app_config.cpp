/*
 * Assembles the `fw::AppContext` the client starts with, from build constants and a
 * `HostSettings`. `make_app_context` fills the configuration and the windows first, checks the
 * addresses and the version, then has the permission manifests and the table built and hands both
 * to a shared `PermissionAccessCheck`. A failed address, version or table build becomes a
 * `std::runtime_error`, so the caller gets a complete context or none.
 */
#include "config/app_config.h"

#include <stdexcept>

#include "build_settings.h"
#include "config/access_check.h"
#include "config/window_table.h"
#include "framework/page-api/facility_bindings.h"
#include "framework/core/facilities.h"
#include "framework/url/url.h"

namespace harrowdeck::config {
namespace {

const std::uint8_t kWindowIcon[] = {
#include "config/window_icon.inc"
};
// 16 x 16 pixels at four bytes each make 1024 bytes. Icon data of another size stops the build,
// because `default_window_icon` states 16 by 16 without looking at the data.
static_assert(sizeof kWindowIcon == 16 * 16 * 4);

// Settings shared by the frameless local windows. They are created hidden and without focus, so
// each has to be shown explicitly later.
fw::WindowDefinition overlay_window(const LocalWindow& window) {
    fw::WindowDefinition w;
    w.label = window.label;
    w.url = window.page;
    w.title = window.title;
    w.width = window.width;
    w.height = window.height;
    w.minWidth = window.min_width;
    w.minHeight = window.min_height;
    w.center = true;
    w.resizable = false;
    w.focus = false;
    w.transparent = true;
    w.visible = false;
    w.decorations = false;
    w.alwaysOnTop = true;
    w.skipTaskbar = true;
    w.shadow = false;
    w.additionalBrowserArgs = kBrowserArguments;
    return w;
}

// Returns the parser's rendering of the address, not `text` itself.
std::string parsed_address(const std::string& text) {
    auto parsed = url::parse(text);
    if (!parsed) throw std::runtime_error("invalid compiled-in address: " + text);
    return parsed->href();
}

}  // namespace

HostSettings build_host_settings() {
    return {build::kWebHost, build::kWwwHost, build::kServiceHost, build::kStartUrl};
}

std::string start_page_url(const HostSettings& hosts) {
    if (!hosts.start_page.empty()) return hosts.start_page;
    return "https://" + hosts.web_host + "/";
}

std::vector<fw::WindowDefinition> window_definitions(const HostSettings& hosts) {
    fw::WindowDefinition main;
    main.label = "main";
    main.url = start_page_url(hosts);
    main.title = kProductName;
    main.width = 1440;
    main.height = 920;
    main.minWidth = 1080;
    main.minHeight = 700;
    main.center = true;
    main.maximized = true;
    main.additionalBrowserArgs = kBrowserArguments;

    // Starts from the overlay settings but is opaque and has a shadow. It is appended after the
    // overlays and so comes last in creation order.
    auto update = overlay_window(kUpdateWindow);
    update.transparent = false;
    update.shadow = true;

    // `main` must stay first: `make_app_context` takes `front()` as the window whose address it
    // checks.
    std::vector<fw::WindowDefinition> windows{main};
    for (const LocalWindow& overlay : kOverlayWindows) windows.push_back(overlay_window(overlay));
    windows.push_back(std::move(update));
    return windows;
}

fw::Icon default_window_icon() {
    return fw::Icon{16, 16, std::vector<std::uint8_t>(std::begin(kWindowIcon), std::end(kWindowIcon))};
}

fw::AppContext make_app_context(fw::EmbeddedPageTable pages, std::span<const permissions::AppCommand> app_commands) {
    return make_app_context(std::move(pages), app_commands, build_host_settings());
}

fw::AppContext make_app_context(fw::EmbeddedPageTable pages, std::span<const permissions::AppCommand> app_commands,
                                const HostSettings& hosts) {
    fw::AppContext ctx;

    fw::AppConfig& c = ctx.config;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = build::kIdentifier;
    c.windows = window_definitions(hosts);
    // Called only for its exception; the window keeps its URL as written.
    parsed_address(c.windows.front().url);
    c.security.csp = kContentSecurityPolicy;
    c.build.dev_url = parsed_address("http://127.0.0.1:1420/");
    c.build.frontend_dist = "../dist";
    c.build.icons = {"../../public/assets/brand/favicon-32.png", "../../public/assets/brand/favicon-192.png",
                     "../../public/assets/brand/favicon.ico"};

    // A braced list of string-led pairs becomes a JSON object, and a single value in braces an
    // array, so `schemes` and `endpoints` are arrays of one.
    c.plugins["deep-link"] = nlohmann::json{{"desktop", {{"schemes", {kDeepLinkScheme}}}}};
    c.plugins["updater"] = nlohmann::json{
        {"endpoints", {build::kUpdateEndpoint}},
        {"pubkey", build::kUpdatePublicKey},
        {"windows", {{"installMode", "passive"}}},
    };

    auto version = fw::parse_semver(kVersion);
    if (!version) throw std::runtime_error(version.error());
    ctx.package = fw::PackageInfo{kProductName, *version, "Torvane Quillmoor", "Desktop-Client des Torvane Harrowdeck",
                                  "torvane-harrowdeck"};
    ctx.default_window_icon = default_window_icon();

    permissions::ManifestMap manifests = permissions::build_permission_manifests(app_commands);
    // The URL patterns use the three hosts but not the start page, so a start page on some other
    // host adds no pattern for `main`.
    auto table = permissions::build_permission_table(manifests, app_commands,
                                                     {hosts.web_host, hosts.www_host, hosts.service_host});
    if (!table) throw std::runtime_error(table.error());
    // The manifests may be moved only now, because the table build above reads them through a
    // reference.
    ctx.access = std::make_shared<PermissionAccessCheck>(std::move(manifests), std::move(*table));
    ctx.pages = std::move(pages);
    // The facilities' page bindings, after the framework's page API: deep link, global
    // hotkeys, then the opener, process and updater bindings.
    ctx.global_scripts = {std::string(fw::page_api::kDeepLinkBinding),
                          std::string(fw::page_api::kGlobalShortcutBinding)};
    for (auto& script : fw::facility_page_bindings()) ctx.global_scripts.push_back(std::move(script));
    return ctx;
}

}  // namespace harrowdeck::config
