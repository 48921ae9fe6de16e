/*
 * Turns a pressed or released key, mouse button or controller button into an event with a
 * browser-style code or number and a German label, and writes it as JSON. Keyboard and mouse go
 * through lookup tables first, and an input without an entry gives no event; a controller button
 * is passed on by its index. Each event built here takes its sequence number from one counter
 * shared by all three kinds, so the numbers give one order across devices.
 */
#include "input_service/radio_input_event.h"

#include <array>
#include <atomic>

#include "input_service/input_loop.h"
#include "shared/json_writer.h"

namespace harrowdeck::input_service {
namespace {

// The views point at string literals, so they stay valid for the whole run.
struct KeyEntry {
    std::uint8_t scan_code;
    std::string_view code;
    std::string_view label;
};

constexpr KeyEntry kKeys[] = {
    {1, "Escape", "Esc"},
    {2, "Digit1", "1"},
    {3, "Digit2", "2"},
    {4, "Digit3", "3"},
    {5, "Digit4", "4"},
    {6, "Digit5", "5"},
    {7, "Digit6", "6"},
    {8, "Digit7", "7"},
    {9, "Digit8", "8"},
    {10, "Digit9", "9"},
    {11, "Digit0", "0"},
    {12, "Minus", "-"},
    {13, "Equal", "="},
    {14, "Backspace", "Backspace"},
    {15, "Tab", "Tab"},
    {16, "KeyQ", "Q"},
    {17, "KeyW", "W"},
    {18, "KeyE", "E"},
    {19, "KeyR", "R"},
    {20, "KeyT", "T"},
    {21, "KeyY", "Y"},
    {22, "KeyU", "U"},
    {23, "KeyI", "I"},
    {24, "KeyO", "O"},
    {25, "KeyP", "P"},
    {26, "BracketLeft", "["},
    {27, "BracketRight", "]"},
    {28, "Enter", "Enter"},
    {29, "ControlLeft", "Strg links"},
    {30, "KeyA", "A"},
    {31, "KeyS", "S"},
    {32, "KeyD", "D"},
    {33, "KeyF", "F"},
    {34, "KeyG", "G"},
    {35, "KeyH", "H"},
    {36, "KeyJ", "J"},
    {37, "KeyK", "K"},
    {38, "KeyL", "L"},
    {39, "Semicolon", ";"},
    {40, "Quote", "'"},
    {41, "Backquote", "^"},
    {42, "ShiftLeft", "Umschalt links"},
    {43, "Backslash", "\\"},
    {44, "KeyZ", "Z"},
    {45, "KeyX", "X"},
    {46, "KeyC", "C"},
    {47, "KeyV", "V"},
    {48, "KeyB", "B"},
    {49, "KeyN", "N"},
    {50, "KeyM", "M"},
    {51, "Comma", ","},
    {52, "Period", "."},
    {53, "Slash", "/"},
    {54, "ShiftRight", "Umschalt rechts"},
    {55, "NumpadMultiply", "Num *"},
    {56, "AltLeft", "Alt links"},
    {57, "Space", "Leertaste"},
    {58, "CapsLock", "CapsLock"},
    {59, "F1", "F1"},
    {60, "F2", "F2"},
    {61, "F3", "F3"},
    {62, "F4", "F4"},
    {63, "F5", "F5"},
    {64, "F6", "F6"},
    {65, "F7", "F7"},
    {66, "F8", "F8"},
    {67, "F9", "F9"},
    {68, "F10", "F10"},
    {69, "NumLock", "NumLock"},
    {70, "ScrollLock", "Rollen"},
    {71, "Numpad7", "Num 7"},
    {72, "Numpad8", "Num 8"},
    {73, "Numpad9", "Num 9"},
    {74, "NumpadSubtract", "Num -"},
    {75, "Numpad4", "Num 4"},
    {76, "Numpad5", "Num 5"},
    {77, "Numpad6", "Num 6"},
    {78, "NumpadAdd", "Num +"},
    {79, "Numpad1", "Num 1"},
    {80, "Numpad2", "Num 2"},
    {81, "Numpad3", "Num 3"},
    {82, "Numpad0", "Num 0"},
    {83, "NumpadDecimal", "Num ,"},
    {87, "F11", "F11"},
    {88, "F12", "F12"},
    {156, "NumpadEnter", "Num Enter"},
    {157, "ControlRight", "Strg rechts"},
    {181, "NumpadDivide", "Num /"},
    {184, "AltRight", "Alt Gr"},
    {199, "Home", "Pos 1"},
    {200, "ArrowUp", "Pfeil hoch"},
    {201, "PageUp", "Bild hoch"},
    {203, "ArrowLeft", "Pfeil links"},
    {205, "ArrowRight", "Pfeil rechts"},
    {207, "End", "Ende"},
    {208, "ArrowDown", "Pfeil runter"},
    {209, "PageDown", "Bild runter"},
    {210, "Insert", "Einfg"},
    {211, "Delete", "Entf"},
};

// Spreads the table out by scan code so that a lookup is one array access. The order of `kKeys`
// does not matter, but a scan code listed twice would keep its last entry. As this runs at compile
// time, a scan code past the array would stop the build.
constexpr std::array<KeyName, kKeyboardStateSize> make_key_index() {
    std::array<KeyName, kKeyboardStateSize> index{};
    for (const auto& entry : kKeys) index[entry.scan_code] = KeyName{entry.code, entry.label};
    return index;
}

constexpr auto kKeyIndex = make_key_index();

// Mouse button index of the state -> the browser's button number.
constexpr std::array<int, kMouseStateSize> kMouseButtons{-1, 2, 1, 3, 4, -1, -1, -1};

// Holds the last number handed out; 0 means none yet.
std::atomic<std::uint64_t> radio_input_sequence{0};

RadioInputEvent make_event(const char* kind, bool pressed) {
    RadioInputEvent event;
    event.kind = kind;
    event.phase = pressed ? "down" : "up";
    event.sequence = next_radio_input_sequence();
    return event;
}

}  // namespace

std::optional<KeyName> key_for_scan_code(std::size_t scan_code) {
    // Gaps in the table are left with an empty code. Scan code 28 gives "Enter", while 84 has no
    // entry and gives nothing.
    if (scan_code >= kKeyIndex.size() || kKeyIndex[scan_code].code.empty()) return std::nullopt;
    return kKeyIndex[scan_code];
}

std::optional<std::uint16_t> browser_mouse_button(std::size_t index) {
    // A -1 in the table means the button is not reported. State index 1 gives browser button 2 and
    // index 2 gives 1, while index 0 gives nothing.
    if (index >= kMouseButtons.size() || kMouseButtons[index] < 0) return std::nullopt;
    return static_cast<std::uint16_t>(kMouseButtons[index]);
}

std::uint64_t next_radio_input_sequence() {
    // `fetch_add` returns the value from before, so the first event gets 1. The atomic step keeps
    // numbers distinct when several threads ask.
    return radio_input_sequence.fetch_add(1, std::memory_order_seq_cst) + 1;
}

std::optional<RadioInputEvent> keyboard_event(std::size_t scan_code, bool pressed) {
    auto key = key_for_scan_code(scan_code);
    // Leaves before `make_event`, so a key without a name uses up no sequence number.
    if (!key) return std::nullopt;
    RadioInputEvent event = make_event("keyboard", pressed);
    event.code = std::string(key->code);
    event.label = std::string(key->label);
    return event;
}

std::optional<RadioInputEvent> mouse_event(std::size_t index, bool pressed) {
    auto button = browser_mouse_button(index);
    if (!button) return std::nullopt;
    RadioInputEvent event = make_event("mouse", pressed);
    event.button = *button;
    // The label counts from 1 and the button field from 0: state index 1 becomes button 2 and
    // reads "Maus 3".
    event.label = "Maus " + std::to_string(*button + 1);
    return event;
}

// No table limits the index, so every controller button gives an event. Index 0 is sent as button
// 0 and shown as "Taste 1"; the device's id and name tell apart equal buttons on different
// controllers.
RadioInputEvent controller_event(const ControllerSlot& controller, std::size_t index, bool pressed) {
    RadioInputEvent event = make_event("controller", pressed);
    event.button = static_cast<std::uint16_t>(index);
    event.device_id = controller.controller_id;
    event.device_name = controller.controller_name;
    event.label = controller.controller_name + " / Taste " + std::to_string(index + 1);
    return event;
}

void serialize_radio_input_event(const RadioInputEvent& event, std::string& out) {
    shared::JsonWriter writer;
    writer.begin_object();
    writer.key("kind");
    writer.string(event.kind);
    writer.key("phase");
    writer.string(event.phase);
    writer.key("sequence");
    writer.unsigned_integer(event.sequence);
    // Fields the event does not have are left out rather than written as null: a key event has a
    // code but no button, a mouse event the reverse.
    if (event.code) {
        writer.key("code");
        writer.string(*event.code);
    }
    // Tests whether a button is set, not its value, so button 0 is written too.
    if (event.button) {
        writer.key("button");
        writer.unsigned_integer(*event.button);
    }
    if (event.device_id) {
        writer.key("deviceId");
        writer.string(*event.device_id);
    }
    if (event.device_name) {
        writer.key("deviceName");
        writer.string(*event.device_name);
    }
    writer.key("label");
    writer.string(event.label);
    writer.end_object();
    // Appends to `out` and keeps what it already holds, so a caller can build a longer message
    // around the object.
    out.append(writer.take());
}

std::string radio_input_event_json(const RadioInputEvent& event) {
    std::string out;
    serialize_radio_input_event(event, out);
    return out;
}

}  // namespace harrowdeck::input_service
