#pragma once
// Translation of the X server's key and button numbers into the input service's state
// layout: keyboard bytes by scan code, mouse bytes by button index.

#include <cstdint>
#include <optional>
#include <span>

namespace harrowdeck::input_service::linux_input {

// The keyboard scan code of a Linux input key code (the X keycode less 8). Codes 1 to 88
// are the same in both; the extended keys have their own scan codes; none for a key
// without one.
std::optional<std::uint8_t> scan_code_for_key_code(unsigned key_code);

// The 256-byte keyboard state of the X server's 32-byte key bit vector (bit k set while
// X keycode k is down): 0x80 at the scan code of every key that is down.
void keymap_to_keyboard_state(std::span<const std::uint8_t, 32> keymap, std::span<std::uint8_t> state);

// The mouse state index of an X pointer button: 1 left -> 0, 3 right -> 1, 2 middle -> 2,
// 8 back -> 3, 9 forward -> 4, 10 to 12 -> 5 to 7; none for the scroll buttons 4 to 7 and
// any other.
std::optional<std::size_t> mouse_index_for_x_button(unsigned button);

// The 8-byte mouse state of an X button mask (bit n set while button n is down).
void button_mask_to_mouse_state(std::span<const std::uint32_t> mask, std::span<std::uint8_t> state);

}  // namespace harrowdeck::input_service::linux_input
