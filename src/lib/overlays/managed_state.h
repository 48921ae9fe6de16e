#pragma once
// The overlays' managed state and kept events, as start-up registers them: one record
// and one visibility flag per overlay, in the order of the overlay windows.

#include "framework/core/app.h"
#include "framework/core/result.h"

namespace harrowdeck::overlays {

// Registers each overlay's record lock with its initial record; answers the first
// failure.
Status manage_overlay_records(fw::AppBuilder& builder);

// Registers each overlay's visibility flag (false); answers the first failure.
Status manage_overlay_flags(fw::AppBuilder& builder);

// Keeps the last state event of each overlay for a page that starts to listen late.
void keep_latest_overlay_states(fw::AppBuilder& builder);

}  // namespace harrowdeck::overlays
