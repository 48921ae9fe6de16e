#pragma once
// The bodies of the desktop bridge's IPC commands (the shell-facing operations are in
// bridge.h, the login in login.h). Each runs on the event-loop thread.

#include <string>

#include "framework/core/app.h"

namespace harrowdeck::bridge {

// The reply of `get_desktop_bridge_status`.
struct DesktopBridgeStatus {
    bool ready = true;
    bool native_input = true;
    bool overlay_visible = false;
    bool role_overlay_visible = false;
    bool route_overlay_visible = false;
    bool search_overlay_visible = false;
    bool simulator_overlay_visible = false;
    bool search_overlay_available = false;
    bool search_overlay_native_visible = false;
    std::string version;
};

// The overlays' visibility flags as the status reports them.
struct OverlayFlags {
    bool radio = false;
    bool role = false;
    bool route = false;
    bool search = false;
    bool simulator = false;
};

// The status with the overlays' flags as given; reads the search window's presence and
// visibility.
DesktopBridgeStatus get_desktop_bridge_status(const fw::AppHandle& app, const OverlayFlags& overlays);

// One compact JSON object with the ten keys in field order.
std::string serialize_desktop_bridge_status(const DesktopBridgeStatus& status);

// Checks the address against the service's hosts, brings `main` forward and asks the main
// page to navigate ("tqh://open-main-resource", then its DOM event).
Status open_main_resource(const fw::AppHandle& app, const std::string& url);

// Opens an allowed external address in the default browser.
Status open_external_url(const fw::AppHandle& app, const std::string& url);

// {"url":"<address>"}.
std::string serialize_main_resource_request(const std::string& url);

// The installer download on the service's web host, for this platform.
std::string installer_address(const std::string& web_host);

}  // namespace harrowdeck::bridge
