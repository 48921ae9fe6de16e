#pragma once
// The page-load and window-event handlers of the overlays.

#include <string>

#include "framework/core/app.h"

namespace harrowdeck::overlays {

void on_page_loaded(const fw::AppHandle& app, const std::string& label, fw::PageLoadPhase phase,
                    const std::string& url);

// Refuses the close of every client window and hides it instead; an overlay's flag is cleared.
void on_close_requested(const fw::AppHandle& app, const std::string& label, bool& refuse);

}  // namespace harrowdeck::overlays
