#pragma once
// Global hotkeys on Windows: system-wide hot keys without auto-repeat, registered on a
// thread of their own whose message queue receives them.

#include <memory>

#include "framework/core/hotkey_source.h"

namespace harrowdeck::fw::win32 {

std::unique_ptr<HotkeySource> make_win32_hotkeys();

}  // namespace harrowdeck::fw::win32
