#pragma once
// The four global hotkeys and the radio actions of the two push-to-talk keys.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "framework/core/app.h"
#include "framework/core/global_shortcut.h"

namespace harrowdeck::shell {

// Ctrl+Shift+F8, F9, F7, F6: the order in which the setup step registers them.
std::array<fw::Shortcut, 4> client_hotkeys();

// The payload of one radio action.
struct RadioActionEvent {
    std::string action_id;  // "priorityPtt" (F8) or "lastPtt" (F9)
    std::string phase;      // "down" or "up"
    std::uint64_t sequence = 0;
};

// {"actionId":"...","phase":"...","sequence":N}, without white space.
std::string to_json(const RadioActionEvent& event);

// The handler of the global-shortcut facility. F7 and F6 toggle the radio and the search
// overlay on a press; F8 and F9 become radio actions on press and release. A shortcut is
// one of the four only with that registration's id, exactly Control+Shift and its key.
// Event-loop thread for pressed edges; a thread of the facility for released edges.
void on_global_shortcut(const fw::AppHandle& app, const fw::Shortcut& shortcut,
                        const fw::global_shortcut::ShortcutEvent& event);

// Numbers the action from the process-wide radio action counter (the first is 1) and
// pushes it into the main page: `tqh://radio-action`, then the DOM event
// `tqh-desktop-radio-action`. Any thread; drops every failure.
void emit_radio_action(const fw::AppHandle& app, const std::string& action_id,
                       fw::global_shortcut::ShortcutState state);

}  // namespace harrowdeck::shell
