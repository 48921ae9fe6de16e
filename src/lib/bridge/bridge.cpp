#include "lib/bridge/bridge.h"

#include "config/app_config.h"
#include "framework/core/standard_error.h"
#include "lib/bridge/addresses.h"
#include "lib/bridge/commands.h"
#include "lib/bridge/failure_texts.h"
#include "shared/json_writer.h"
#include "shared/main_page.h"

namespace harrowdeck::bridge {
namespace {

constexpr const char* kMainLabel = "main";
constexpr const char* kUpdateLabel = "update";
constexpr const char* kSearchLabel = "search-overlay";

}  // namespace

void focus_main_window(const fw::AppHandle& app) {
    auto main = app.window(kMainLabel);
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

std::string serialize_main_resource_request(const std::string& url) {
    shared::JsonWriter writer;
    writer.begin_object();
    writer.key("url");
    writer.string(url);
    writer.end_object();
    return writer.take();
}

Status open_main_resource(const fw::AppHandle& app, const std::string& url) {
    auto address = read_address(url);
    if (!address) return make_error("Ungueltige Zieladresse.");
    if (!main_resource_allowed(*address, config::build_host_settings()))
        return make_error("Die Zieladresse gehoert nicht zum Torvane Harrowdeck.");
    focus_main_window(app);
    const std::string request = serialize_main_resource_request(address->href());
    // A failed emission is answered and raises no DOM event.
    if (Status emitted = app.emit_to(kMainLabel, "tqh://open-main-resource", fw::JsonText{request}); !emitted)
        return emitted;
    shared::dispatch_main_page_event(app, "tqh-desktop-open-main-resource", request);
    return {};
}

Status open_external_url(const fw::AppHandle& app, const std::string& url) {
    auto address = read_address(url);
    std::string serialised = address ? address->href() : std::string();
    if (!address || serialised.size() > kMaxExternalAddressLength) return make_error("Ungueltige externe Zieladresse.");
    if (!external_url_allowed(*address)) return make_error("Die externe Zieladresse ist nicht erlaubt.");
    return in_client_words(app.open_url(serialised));
}

std::string installer_address(const std::string& web_host) {
#ifdef _WIN32
    return "https://" + web_host + "/downloads/Torvane-Harrowdeck-Windows-Setup.exe";
#else
    return "https://" + web_host + "/downloads/Torvane-Harrowdeck-Linux-Setup.run";
#endif
}

Status open_desktop_download(const fw::AppHandle& app) {
    return in_client_words(app.open_url(installer_address(config::build_host_settings().web_host)));
}

void request_manual_update_check(const fw::AppHandle& app) {
    auto update = app.window(kUpdateLabel);
    if (!update) {
        fw::write_standard_error_line(
            "Update-Fenster konnte nicht geoeffnet werden: Das vorbereitete Update-Fenster ist nicht verfügbar.");
        (void)open_desktop_download(app);
        return;
    }
    (void)update->show();
    (void)update->unminimize();
    (void)update->set_focus();
    (void)update->emit("tqh://check-for-updates", nullptr);
    (void)update->eval("window.dispatchEvent(new CustomEvent('tqh-request-manual-update-check'));");
}

DesktopBridgeStatus get_desktop_bridge_status(const fw::AppHandle& app, const OverlayFlags& overlays) {
    DesktopBridgeStatus status;
    status.overlay_visible = overlays.radio;
    status.role_overlay_visible = overlays.role;
    status.route_overlay_visible = overlays.route;
    status.search_overlay_visible = overlays.search;
    status.simulator_overlay_visible = overlays.simulator;
    if (auto search = app.window(kSearchLabel)) {
        status.search_overlay_available = true;
        auto visible = search->is_visible();
        status.search_overlay_native_visible = visible && *visible;
    }
    status.version = config::kVersion;
    return status;
}

std::string serialize_desktop_bridge_status(const DesktopBridgeStatus& s) {
    shared::JsonWriter w;
    w.begin_object();
    const std::pair<const char*, bool> flags[] = {
        {"ready", s.ready},
        {"nativeInput", s.native_input},
        {"overlayVisible", s.overlay_visible},
        {"roleOverlayVisible", s.role_overlay_visible},
        {"routeOverlayVisible", s.route_overlay_visible},
        {"searchOverlayVisible", s.search_overlay_visible},
        {"simulatorOverlayVisible", s.simulator_overlay_visible},
        {"searchOverlayAvailable", s.search_overlay_available},
        {"searchOverlayNativeVisible", s.search_overlay_native_visible},
    };
    for (const auto& [key, value] : flags) {
        w.key(key);
        w.boolean(value);
    }
    w.key("version");
    w.string(s.version);
    w.end_object();
    return w.take();
}

}  // namespace harrowdeck::bridge
