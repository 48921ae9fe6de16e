#pragma once
// Window properties that Qt has no API for on X11.

#include <cstdint>

namespace harrowdeck::fw::x11 {

// Adds _NET_WM_STATE_SKIP_TASKBAR to an unmapped window's state, keeping the other atoms.
// Does nothing when the session is not X11.
void set_skip_taskbar(std::uintptr_t window);

}  // namespace harrowdeck::fw::x11
