#pragma once
// Showing and hiding the radio, role, route and simulator overlays. Showing maps the window
// without activating it, tells the main page and pushes the stored record again; hiding
// takes the window off screen and tells the main page. Event-loop thread only (the
// dispatcher, the tray, the hotkeys and the page-load hook call them there).

#include <string>

#include "framework/core/app.h"
#include "framework/core/result.h"
#include "lib/bridge/commands.h"

namespace harrowdeck::overlays {

// The notice that an overlay was shown or hidden.
struct OverlayVisibilityEvent {
    bool visible = false;
};

// {"visible":true} or {"visible":false}.
std::string serialize_overlay_visibility(const OverlayVisibilityEvent& event);

// Each answers `visible`, the overlay's fixed text when its window is missing (nothing
// changes), or the display text of a failed show or hide (the flag keeps its value and
// the main page is not told).
Result<bool> set_radio_overlay_visible(const fw::AppHandle& app, bool visible);
Result<bool> set_role_overlay_visible(const fw::AppHandle& app, bool visible);
Result<bool> set_route_overlay_visible(const fw::AppHandle& app, bool visible);
Result<bool> set_simulator_overlay_visible(const fw::AppHandle& app, bool visible);

// The set-visible body with the negation of the overlay's flag (one atomic load).
Result<bool> toggle_radio_overlay(const fw::AppHandle& app);
Result<bool> toggle_role_overlay(const fw::AppHandle& app);
Result<bool> toggle_route_overlay(const fw::AppHandle& app);
Result<bool> toggle_simulator_overlay(const fw::AppHandle& app);

// Tells the main page that the overlay window `label` is shown or hidden (its framework
// event and DOM event); nothing for a label that is not an overlay. Errors are dropped.
void tell_main_page_overlay_visibility(const fw::AppHandle& app, const std::string& label, bool visible);

// Every overlay's visibility flag as the bridge's status reports it; false for a flag that
// is not managed. Any thread (one atomic load per flag).
bridge::OverlayFlags overlay_flags(const fw::AppHandle& app);

}  // namespace harrowdeck::overlays
