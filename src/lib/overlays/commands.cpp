/*
 * Carries a record from a page to its overlay window: sanitize, store, resize, send. The five
 * update commands differ in record type, sanitizer, table row and error text, and share
 * update_overlay_state for the rest. The font-size command follows the same path but edits the
 * stored radio record in place.
 */
#include "lib/overlays/commands.h"

#include <string_view>

#include "lib/overlays/overlay_table.h"

namespace harrowdeck::overlays {
namespace {

using detail::OverlayRow;

template <class Record, class Flag>
Status update_overlay_state(const fw::AppHandle& app, RecordLock<Record>& state, Record sanitized,
                            const OverlayRow<Record, Flag>& row, std::string_view poisoned_text) {
    // Storing comes first, so a poisoned lock ends the command before the window or its page
    // changes. The record is passed as an lvalue because it is still needed for the height and the
    // JSON.
    if (!state.replace(sanitized)) return make_error(std::string(poisoned_text));
    const std::string label(row.label);
    // A row without a height function leaves the window's size alone; otherwise the height follows
    // from the sanitized record.
    if (row.height) resize_overlay_window(app, label, row.width, row.height(sanitized));
    return app.emit_to(label, std::string(row.state_event), fw::JsonText{to_json(sanitized)});
}

}  // namespace

void resize_overlay_window(const fw::AppHandle& app, const std::string& label, double width, double height) {
    if (auto window = app.window(label)) (void)window->set_size({width, height});
}

Status update_radio_state(const fw::AppHandle& app, RecordLock<RadioOverlayState>& state, RadioOverlayState payload) {
    return update_overlay_state(app, state, sanitize_radio_overlay_state(std::move(payload)), detail::kRadioRow,
                                "Funkstatus konnte nicht gespeichert werden.");
}

Status update_role_state(const fw::AppHandle& app, RecordLock<RoleOverlayState>& state, RoleOverlayState payload) {
    return update_overlay_state(app, state, sanitize_role_overlay_state(std::move(payload)), detail::kRoleRow,
                                "Rollenlage konnte nicht gespeichert werden.");
}

Status update_route_state(const fw::AppHandle& app, RecordLock<RouteOverlayState>& state, RouteOverlayState payload) {
    return update_overlay_state(app, state, sanitize_route_overlay_state(std::move(payload)), detail::kRouteRow,
                                "Routenstatus konnte nicht gespeichert werden.");
}

Status update_search_state(const fw::AppHandle& app, RecordLock<SearchOverlayState>& state,
                           SearchOverlayState payload) {
    return update_overlay_state(app, state, sanitize_search_overlay_state(std::move(payload)), detail::kSearchRow,
                                "Suchstatus konnte nicht gespeichert werden.");
}

Status update_simulator_state(const fw::AppHandle& app, RecordLock<SimulatorOverlayState>& state,
                              SimulatorOverlayState payload) {
    return update_overlay_state(app, state, sanitize_simulator_overlay_state(std::move(payload)),
                                detail::kSimulatorRow, "Simulatorstatus konnte nicht gespeichert werden.");
}

Result<std::uint8_t> set_radio_overlay_message_font_size(const fw::AppHandle& app,
                                                         RecordLock<RadioOverlayState>& state, std::uint8_t size) {
    RadioOverlayState copy;
    // Only the font size changes under the lock, so the rest of the stored record survives. The
    // copy lets resizing and sending run after the lock is released.
    const bool stored = state.with([&](RadioOverlayState& record) {
        // A size of 30 is stored as 22 and a size of 5 as 13.
        record.messageFontSize = clamp_radio_message_font_size(size);
        copy = record;
    });
    if (!stored) return make_error("Overlay-Textgroesse konnte nicht gespeichert werden.");
    const std::string label(detail::kRadioRow.label);
    resize_overlay_window(app, label, kRadioOverlayWidth, radio_overlay_height(copy));
    Status emitted = app.emit_to(label, std::string(detail::kRadioRow.state_event), fw::JsonText{to_json(copy)});
    if (!emitted) return make_error(emitted.error());
    // Answers the clamped value, so the caller learns the size in effect and not the one it asked
    // for.
    return copy.messageFontSize;
}

}  // namespace harrowdeck::overlays
