#pragma once
// Global hotkeys on X11: passive key grabs on the root window over a connection of our own.

#include <memory>

#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw::x11 {

// Grabs on the event-loop thread; presses are read there (the source's own connection is
// watched by the event loop). Every grab covers the lock-modifier combinations (Caps Lock
// and Num Lock on or off) and is checked; a grab another client holds fails whole. While the
// modifiers of a hotkey are down, the X server's auto-repeat of its key is off, so holding
// the hotkey takes the keyboard from the program in front only once; the setting is given
// back when the modifiers are up and when the source stops. The keys switched off are named
// on the root window while a selection of the source's connection marks their owner alive;
// the next source on the display gives back what an owner that ended uncleanly left off.
std::unique_ptr<HotkeySource> make_x11_hotkeys();

}  // namespace harrowdeck::fw::x11
