#pragma once
// Global hotkeys: shortcuts taken system-wide, reported to one handler with a pressed edge
// and a released edge per hold. The pressed edge is reported on the event-loop thread; the
// released edge from a short-lived thread that watches the key until it is let go, started
// only after the pressed edge was handled (so a press is always reported before its
// release). A held key is never reported as repeated presses.

#include <functional>

#include "framework/core/app.h"
#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw::global_shortcut {

// The shortcut record of a modifier set (fw::modifiers) and a key; its id is derived
// from the two, so equal pairs have equal ids and different pairs different ids.
Shortcut make_shortcut(std::uint32_t modifiers, HotkeyKey key);

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
    ShortcutState state = ShortcutState::Pressed;
};

using Handler = std::function<void(const AppHandle&, const Shortcut&, const ShortcutEvent&)>;

// The facility with its one handler; no shortcut is registered at first.
Plugin plugin(Handler handler);

// Event-loop thread. Takes the shortcut system-wide and answers when the system has
// answered: the system's text when another program holds it, or when the shortcut is
// registered already.
Status register_shortcut(const AppHandle& app, const Shortcut& shortcut);

// How often a held key is looked at until it is let go.
inline constexpr int kReleasePollMilliseconds = 8;

}  // namespace harrowdeck::fw::global_shortcut
