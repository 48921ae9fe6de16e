/*
 * Shows and hides the overlay windows and keeps their visibility flags and the main page in step.
 * The per-overlay functions only pick a table row; one shared template does the work in a fixed
 * order: window, flag, main page, stored record. Toggling negates the flag and takes the same
 * path, and the status query reads those same flags.
 */
#include "lib/overlays/visibility.h"

#include <type_traits>

#include "lib/overlays/overlay_table.h"
#include "lib/platform/native_windows.h"
#include "shared/json_writer.h"

namespace harrowdeck::overlays {

std::string serialize_overlay_visibility(const OverlayVisibilityEvent& event) {
    shared::JsonWriter writer;
    writer.begin_object();
    writer.key("visible");
    writer.boolean(event.visible);
    writer.end_object();
    return writer.take();
}

namespace {

using detail::Audience;

// The framework's show without activation or its hide, then, on a Win32 window, the
// system's own show above every window without activation, or its hide.
Status set_overlay_native_visible(const fw::Window& window, bool visible) {
    // The framework goes first, and its failure ends the call before the system window is touched.
    if (Status s = visible ? window.show_inactive() : window.hide(); !s) return s;
    auto handle = window.native_handle();
    if (!handle || handle->kind != fw::NativeHandle::Kind::Win32) return {};
    // Created on the first call that gets this far and then shared by all overlays. Without it the
    // framework's show or hide alone counts as success.
    static const auto native = platform::system_native_windows();
    if (!native) return {};
    if (!visible) {
        native->hide(handle->value);
        return {};
    }
    return native->show_topmost_without_activation(handle->value);
}

// Every step that can fail comes before the flag is stored, so an error leaves the flag and the
// main page as they were. The record is pushed only on showing, and only to the overlay window.
template <class Row>
Result<bool> set_overlay_visible(const fw::AppHandle& app, const Row& row, bool visible) {
    auto window = app.window(row.label);
    if (!window) return make_error(std::string(row.missing_text));
    if (Status s = set_overlay_native_visible(*window, visible); !s) return make_error(s.error());
    detail::flag_of(app, row).store(visible);
    detail::tell_main_page_visibility(app, row, visible);
    if (visible) detail::push_stored_state(app, row, Audience::OverlayWindow);
    return visible;
}

// The load here and the store in the call are separate steps, so two toggles running at once could
// both read the same value; keeping to the event-loop thread rules that out.
template <class Row>
Result<bool> toggle_overlay(const fw::AppHandle& app, const Row& row) {
    return set_overlay_visible(app, row, !detail::flag_of(app, row).load());
}

}  // namespace

Result<bool> set_radio_overlay_visible(const fw::AppHandle& app, bool visible) {
    return set_overlay_visible(app, detail::kRadioRow, visible);
}
Result<bool> set_role_overlay_visible(const fw::AppHandle& app, bool visible) {
    return set_overlay_visible(app, detail::kRoleRow, visible);
}
Result<bool> set_route_overlay_visible(const fw::AppHandle& app, bool visible) {
    return set_overlay_visible(app, detail::kRouteRow, visible);
}
Result<bool> set_simulator_overlay_visible(const fw::AppHandle& app, bool visible) {
    return set_overlay_visible(app, detail::kSimulatorRow, visible);
}

Result<bool> toggle_radio_overlay(const fw::AppHandle& app) { return toggle_overlay(app, detail::kRadioRow); }
Result<bool> toggle_role_overlay(const fw::AppHandle& app) { return toggle_overlay(app, detail::kRoleRow); }
Result<bool> toggle_route_overlay(const fw::AppHandle& app) { return toggle_overlay(app, detail::kRouteRow); }
Result<bool> toggle_simulator_overlay(const fw::AppHandle& app) {
    return toggle_overlay(app, detail::kSimulatorRow);
}

// Only passes on the given value; neither the flag nor the window changes.
void tell_main_page_overlay_visibility(const fw::AppHandle& app, const std::string& label, bool visible) {
    detail::for_each_row([&](const auto& row) {
        if (row.label == label) detail::tell_main_page_visibility(app, row, visible);
    });
}

bridge::OverlayFlags overlay_flags(const fw::AppHandle& app) {
    bridge::OverlayFlags flags;
    // The rows differ in flag type, so the lambda is generic and looks each flag up by its type.
    // The row's member pointer then picks the field of the result to fill.
    detail::for_each_row([&](const auto& row) {
        const auto* flag = app.try_state<typename std::decay_t<decltype(row)>::FlagType>();
        flags.*row.status_flag = flag && flag->value.load();
    });
    return flags;
}

}  // namespace harrowdeck::overlays
