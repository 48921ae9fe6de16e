#pragma once
// The setup step, run once when the event loop is ready and every window exists.

#include "framework/core/app.h"

namespace harrowdeck::shell {

// Event-loop thread, once. Hands deep links of the start to the login callback, shows the
// search overlay for "--search-overlay", listens for later deep links, registers the four
// hotkeys (a failure is one line on standard error), starts the background input service
// on the main window and builds the tray. Any other failure is answered and ends start-up.
Status setup_app(const fw::AppHandle& app);

}  // namespace harrowdeck::shell
