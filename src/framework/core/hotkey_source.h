#pragma once
// The system side of global hotkeys: shortcut records and the source that takes them
// system-wide. Standalone, so each platform's source builds on its own.

#include <cstdint>
#include <functional>
#include <string>

#include "framework/core/result.h"

namespace harrowdeck::fw {

namespace modifiers {
inline constexpr std::uint32_t kShift = 1u << 0;
inline constexpr std::uint32_t kControl = 1u << 1;
inline constexpr std::uint32_t kAlt = 1u << 2;
inline constexpr std::uint32_t kSuper = 1u << 3;
inline constexpr std::uint32_t kAll = kShift | kControl | kAlt | kSuper;
}  // namespace modifiers

// The keys a hotkey may use: the function keys.
enum class HotkeyKey : std::uint16_t { F1 = 1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12 };

struct Shortcut {
    std::uint32_t id = 0;  // derived from the modifiers and the key (make_shortcut)
    std::uint32_t modifiers = 0;
    HotkeyKey key = HotkeyKey::F1;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// "Ctrl+Shift+F8": how a shortcut is named in error texts.
inline std::string describe(const Shortcut& s) {
    std::string text;
    if (s.modifiers & modifiers::kControl) text += "Ctrl+";
    if (s.modifiers & modifiers::kAlt) text += "Alt+";
    if (s.modifiers & modifiers::kShift) text += "Shift+";
    if (s.modifiers & modifiers::kSuper) text += "Super+";
    return text + "F" + std::to_string(static_cast<int>(s.key));
}

// The system side of global hotkeys. A source reports a press of a grabbed shortcut on a
// thread of its own (possibly repeated while the key is held); the facility turns presses
// into one pressed and one released edge per hold, asking `is_down` until the key is up.
class HotkeySource {
public:
    using PressSink = std::function<void(std::uint32_t shortcut_id)>;
    virtual ~HotkeySource() = default;
    // Before the first grab; `sink` may be called from any thread.
    virtual void set_press_sink(PressSink sink) = 0;
    // Event-loop thread. Takes the shortcut system-wide; fails with the system's text when
    // another program holds it (nothing of it stays taken then).
    virtual Status grab(const Shortcut& shortcut) = 0;
    // Any thread: whether the shortcut's key is down right now, whatever the modifiers.
    virtual Result<bool> is_down(const Shortcut& shortcut) = 0;
    // Event-loop thread, during the exit clean-up: lets go of every grab; no press after.
    virtual void stop() = 0;
};

}  // namespace harrowdeck::fw
