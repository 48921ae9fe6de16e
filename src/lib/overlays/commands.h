#pragma once
// The overlays' update commands: sanitize the record a page sent, store it, size its
// window and send it to the overlay's page. Event-loop thread (the dispatcher runs them
// there); each holds its record's lock only to swap or change the record.

#include <cstdint>
#include <string>

#include "framework/core/app.h"
#include "framework/core/record_lock.h"
#include "framework/core/result.h"
#include "lib/overlays/overlay_records.h"

namespace harrowdeck::overlays {

// Sets the size of the window labelled `label` in logical pixels; nothing when there is
// no such window, and a failure is dropped. A hidden window is resized too.
void resize_overlay_window(const fw::AppHandle& app, const std::string& label, double width, double height);

// Each answers nothing, the fixed text when the record's lock is poisoned (nothing stored,
// resized or sent), or the display text of a failed emit (the record stays stored).
Status update_radio_state(const fw::AppHandle& app, RecordLock<RadioOverlayState>& state, RadioOverlayState payload);
Status update_role_state(const fw::AppHandle& app, RecordLock<RoleOverlayState>& state, RoleOverlayState payload);
Status update_route_state(const fw::AppHandle& app, RecordLock<RouteOverlayState>& state, RouteOverlayState payload);
Status update_search_state(const fw::AppHandle& app, RecordLock<SearchOverlayState>& state,
                           SearchOverlayState payload);
Status update_simulator_state(const fw::AppHandle& app, RecordLock<SimulatorOverlayState>& state,
                              SimulatorOverlayState payload);

// Stores `size` clamped to 13..22 as the radio record's message font size, resizes window
// `overlay` and sends it the record. Answers the stored size, the fixed text when the lock
// is poisoned, or the display text of a failed emit (the size stays stored).
Result<std::uint8_t> set_radio_overlay_message_font_size(const fw::AppHandle& app,
                                                         RecordLock<RadioOverlayState>& state, std::uint8_t size);

}  // namespace harrowdeck::overlays
