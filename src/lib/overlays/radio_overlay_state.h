#pragma once
// The radio overlay's state record (window `overlay`): reading, sanitizing, JSON text
// and the window height. Pure functions, safe on any thread.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/core/result.h"

namespace harrowdeck::overlays {

struct RadioOverlayState {
    std::string state;
    std::string stateLabel;
    std::string operation;
    std::string channel;
    std::string channelColor;
    std::string messageLabel;
    std::string message;
    std::uint8_t messageFontSize = 16;

    bool operator==(const RadioOverlayState&) const = default;
};

inline constexpr double kRadioOverlayWidth = 460;

RadioOverlayState default_radio_overlay_state();

// Reads a payload tree (see json_reading.h): an object whose seven texts are required
// and whose `messageFontSize` may be left out (16), or an array of 7 or 8 values.
Result<RadioOverlayState> read_radio_overlay_state(const nlohmann::json& value);

// Applies the field limits, fallbacks, the state set, the colour test and the font-size
// clamp (13..22) to a record that was read.
RadioOverlayState sanitize_radio_overlay_state(RadioOverlayState record);

// Clamps a font size to 13..22.
std::uint8_t clamp_radio_message_font_size(std::uint8_t size);

// Window height in logical pixels for the record's message at its font size.
double radio_overlay_height(const RadioOverlayState& record);

// Compact JSON object with all eight keys in declaration order.
std::string to_json(const RadioOverlayState& record);

}  // namespace harrowdeck::overlays
