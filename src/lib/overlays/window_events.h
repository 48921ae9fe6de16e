#pragma once
// The page-load and window-event handlers of the overlays. Event-loop thread.

#include <string>

#include "framework/core/app.h"

namespace harrowdeck::overlays {

// On a finished load of an overlay page: sizes the window to the stored record where the
// overlay has a height rule, sends the record to every page and re-applies the overlay's
// flag (false hides it through its set-visible body; true shows and focuses only the
// search overlay). On a finished load of `update` while that window is visible: emits
// `tqh://check-for-updates`. Every error is dropped.
void on_page_loaded(const fw::AppHandle& app, const std::string& label, fw::PageLoadPhase phase,
                    const std::string& url);

// Refuses the close of every client window and hides it instead; an overlay's flag is
// cleared and the main page is told that the overlay is hidden.
void on_close_requested(const fw::AppHandle& app, const std::string& label, bool& refuse);

}  // namespace harrowdeck::overlays
