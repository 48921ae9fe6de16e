/*
 * Defines four Control+Shift hotkeys and handles their press and release edges. The shortcut
 * handler picks the hotkey by id, then either toggles an overlay or passes the edge on as a radio
 * action. Radio actions take a number from one shared counter and reach the main page as JSON.
 * Toggle failures go to standard error, since no caller waits for them.
 */
#include "lib/shell/hotkeys.h"

#include "lib/overlays/command_search.h"
#include "lib/overlays/visibility.h"
#include "lib/shell/error_line.h"
#include "shared/json_writer.h"
#include "shared/main_page.h"

namespace harrowdeck::shell {
namespace {

using fw::HotkeyKey;
using fw::global_shortcut::ShortcutState;

constexpr std::uint32_t kControlShift = fw::modifiers::kControl | fw::modifiers::kShift;

// Process-wide; never reset. Separate from the input service's counter.
std::atomic<std::uint64_t> radio_action_counter{0};

const fw::Shortcut kPriorityPtt = fw::global_shortcut::make_shortcut(kControlShift, HotkeyKey::F8);
const fw::Shortcut kLastPtt = fw::global_shortcut::make_shortcut(kControlShift, HotkeyKey::F9);
const fw::Shortcut kRadioToggle = fw::global_shortcut::make_shortcut(kControlShift, HotkeyKey::F7);
const fw::Shortcut kSearchToggle = fw::global_shortcut::make_shortcut(kControlShift, HotkeyKey::F6);

// The id decides which hotkey is meant; the modifiers and the key must match it as well.
bool is(const fw::Shortcut& fired, const fw::Shortcut& registered) {
    return fired.id == registered.id && fired.modifiers == registered.modifiers && fired.key == registered.key;
}

}  // namespace

std::array<fw::Shortcut, 4> client_hotkeys() { return {kPriorityPtt, kLastPtt, kRadioToggle, kSearchToggle}; }

// Keys appear in the order written here. The first action, a press of F9, gives
// {"actionId":"lastPtt","phase":"down","sequence":1}.
std::string to_json(const RadioActionEvent& event) {
    shared::JsonWriter writer;
    writer.begin_object();
    writer.key("actionId");
    writer.string(event.action_id);
    writer.key("phase");
    writer.string(event.phase);
    writer.key("sequence");
    writer.unsigned_integer(event.sequence);
    writer.end_object();
    return writer.take();
}

void on_global_shortcut(const fw::AppHandle& app, const fw::Shortcut& shortcut,
                        const fw::global_shortcut::ShortcutEvent& event) {
    const bool pressed = event.state == ShortcutState::Pressed;
    // Once an id matches, its branch is final: with other modifiers or another key the event is
    // dropped and no later branch is tried.
    if (shortcut.id == kRadioToggle.id) {
        // Releases are ignored, otherwise one keystroke would toggle the overlay twice.
        if (!pressed || !is(shortcut, kRadioToggle)) return;
        auto toggled = overlays::toggle_radio_overlay(app);
        if (!toggled) write_error_line(kRadioToggleFailed, toggled.error());
    } else if (shortcut.id == kLastPtt.id) {
        // Both edges pass, because the page needs the release to learn that the key is up.
        if (is(shortcut, kLastPtt)) emit_radio_action(app, "lastPtt", event.state);
    } else if (shortcut.id == kPriorityPtt.id) {
        // No id test is needed in the last branch below, as `is` compares the id too.
        if (is(shortcut, kPriorityPtt)) emit_radio_action(app, "priorityPtt", event.state);
    } else if (pressed && is(shortcut, kSearchToggle)) {
        auto toggled = overlays::toggle_search_overlay(app);
        if (!toggled) write_error_line(kSearchToggleFailed, toggled.error());
    }
}

void emit_radio_action(const fw::AppHandle& app, const std::string& action_id, ShortcutState state) {
    // Numbered on the loop, so the page sees the numbers in the order they were given.
    app.run_on_loop([&] {
        // fetch_add returns the old value, so 1 is added: a counter at 0 gives sequence 1 and then
        // stands at 1. A failed push does not give its number back, so the page can see gaps.
        RadioActionEvent event{action_id, state == ShortcutState::Released ? "up" : "down",
                               radio_action_counter.fetch_add(1) + 1};
        (void)shared::push_to_main_page(app, "tqh://radio-action", "tqh-desktop-radio-action", to_json(event));
    });
}

}  // namespace harrowdeck::shell
