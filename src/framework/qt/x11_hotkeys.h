#pragma once
// Global hotkeys on X11: passive key grabs on the root window over a connection of our own.

#include <memory>

#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw::x11 {

// Grabs on the event-loop thread; presses are read there (the source's own connection is
// watched by the event loop). Every grab covers the lock-modifier combinations (Caps Lock
// and Num Lock on or off) and is checked; a grab another client holds fails whole.
std::unique_ptr<HotkeySource> make_x11_hotkeys();

}  // namespace harrowdeck::fw::x11
