#pragma once
// One press or release reported to the main page, the names of keys and buttons, and the
// process-wide numbering of these events (its own counter, not shared with anything else).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harrowdeck::input_service {

struct ControllerSlot;

// JSON: {"kind","phase","sequence","code","button","deviceId","deviceName","label"} in this
// order, absent fields left out.
struct RadioInputEvent {
    std::string kind;   // "keyboard", "mouse" or "controller"
    std::string phase;  // "down" or "up"
    std::uint64_t sequence = 0;
    std::optional<std::string> code;           // keyboard only
    std::optional<std::uint16_t> button;       // mouse and controller
    std::optional<std::string> device_id;      // controller only
    std::optional<std::string> device_name;    // controller only
    std::string label;
};

struct KeyName {
    std::string_view code;   // the browser's KeyboardEvent.code
    std::string_view label;  // German label
};

// The key of a keyboard scan code (the index into the keyboard's 256-byte state), or none
// for a code without an entry.
std::optional<KeyName> key_for_scan_code(std::size_t scan_code);

// The browser's MouseEvent.button for mouse button `index` of the 8-byte state (1 right,
// 2 middle, 3 back, 4 forward); none for the left button and buttons 5 to 7.
std::optional<std::uint16_t> browser_mouse_button(std::size_t index);

// Takes the next sequence number: 1 for the first event of the process. Any thread.
std::uint64_t next_radio_input_sequence();

// The event of an edge, or none when that key or button reports nothing. Each built event
// takes a sequence number; nothing is taken when none is built.
std::optional<RadioInputEvent> keyboard_event(std::size_t scan_code, bool pressed);
std::optional<RadioInputEvent> mouse_event(std::size_t index, bool pressed);
RadioInputEvent controller_event(const ControllerSlot& controller, std::size_t index, bool pressed);

// Appends the event's compact JSON form to `out`.
void serialize_radio_input_event(const RadioInputEvent& event, std::string& out);
std::string radio_input_event_json(const RadioInputEvent& event);

}  // namespace harrowdeck::input_service
