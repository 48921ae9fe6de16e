#include "input_service/linux/x11_codes.h"

#include <array>

namespace harrowdeck::input_service::linux_input {
namespace {

struct KeyCodeScanCode {
    std::uint16_t key_code;
    std::uint8_t scan_code;
};

// Keys past the first 88, where the two numberings part.
constexpr KeyCodeScanCode kExtendedKeys[] = {
    {89, 0x73},   // RO (Brazilian / Japanese)
    {92, 0x79},   // Henkan (convert)
    {93, 0x70},   // Katakana / Hiragana (kana)
    {94, 0x7B},   // Muhenkan (no convert)
    {96, 0x9C},   // keypad Enter
    {97, 0x9D},   // right Ctrl
    {98, 0xB5},   // keypad /
    {99, 0xB7},   // SysRq / Print Screen
    {100, 0xB8},  // right Alt
    {102, 0xC7},  // Home
    {103, 0xC8},  // Up
    {104, 0xC9},  // Page Up
    {105, 0xCB},  // Left
    {106, 0xCD},  // Right
    {107, 0xCF},  // End
    {108, 0xD0},  // Down
    {109, 0xD1},  // Page Down
    {110, 0xD2},  // Insert
    {111, 0xD3},  // Delete
    {113, 0xA0},  // Mute
    {114, 0xAE},  // Volume down
    {115, 0xB0},  // Volume up
    {116, 0xDE},  // Power
    {117, 0x8D},  // keypad =
    {119, 0xC5},  // Pause
    {121, 0xB3},  // keypad ,
    {124, 0x7D},  // Yen
    {125, 0xDB},  // left Windows
    {126, 0xDC},  // right Windows
    {127, 0xDD},  // application (menu)
    {142, 0xDF},  // Sleep
    {143, 0xE3},  // Wake
    {183, 0x64},  // F13
    {184, 0x65},  // F14
    {185, 0x66},  // F15
};

}  // namespace

std::optional<std::uint8_t> scan_code_for_key_code(unsigned key_code) {
    if (key_code >= 1 && key_code <= 88) return static_cast<std::uint8_t>(key_code);
    for (const auto& entry : kExtendedKeys)
        if (entry.key_code == key_code) return entry.scan_code;
    return std::nullopt;
}

void keymap_to_keyboard_state(std::span<const std::uint8_t, 32> keymap, std::span<std::uint8_t> state) {
    for (unsigned x_keycode = 8; x_keycode < 256; ++x_keycode) {
        if (!(keymap[x_keycode / 8] & (1u << (x_keycode % 8)))) continue;
        auto scan = scan_code_for_key_code(x_keycode - 8);
        if (scan && *scan < state.size()) state[*scan] = 0x80;
    }
}

std::optional<std::size_t> mouse_index_for_x_button(unsigned button) {
    switch (button) {
        case 1: return 0;
        case 3: return 1;
        case 2: return 2;
        case 8: return 3;
        case 9: return 4;
        case 10: return 5;
        case 11: return 6;
        case 12: return 7;
        default: return std::nullopt;
    }
}

void button_mask_to_mouse_state(std::span<const std::uint32_t> mask, std::span<std::uint8_t> state) {
    for (unsigned button = 1; button < mask.size() * 32; ++button) {
        if (!(mask[button / 32] & (1u << (button % 32)))) continue;
        auto index = mouse_index_for_x_button(button);
        if (index && *index < state.size()) state[*index] = 0x80;
    }
}

}  // namespace harrowdeck::input_service::linux_input
