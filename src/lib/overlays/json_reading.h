#pragma once
// Reading JSON values with strict types and the readers' messages.
//
// How to parse: the record readers take a tree made by `parse_json_text` from the
// command's whole argument text (their input is its `payload` member). That parse is
// nlohmann's with one change: a number written as "-0" becomes the double -0.0 (plain
// nlohmann keeps it as the integer 0, losing the sign and hiding that a sign was
// written). Every other number keeps nlohmann's kind: written without fraction and
// exponent it is an integer when it fits in 64 bits, otherwise a double, so "16.0" and
// "1.6e1" reach the readers as doubles and integer fields refuse them. Trees built in
// code also work: a non-negative signed integer reads like an unsigned one.
// Objects are std::map-backed, so a repeated key keeps its last value and keys are
// visited in ascending byte order. Pure functions, safe on any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/core/result.h"

namespace harrowdeck::overlays {

Result<nlohmann::json> parse_json_text(std::string_view text);

// Single values, refused with the readers' messages, e.g.
// "invalid type: floating point `16.5`, expected u8" or
// "invalid value: integer `256`, expected u8".
Result<std::uint8_t> read_json_u8(const nlohmann::json& value);
Result<bool> read_json_bool(const nlohmann::json& value);
Result<std::string> read_json_string(const nlohmann::json& value);

}  // namespace harrowdeck::overlays
