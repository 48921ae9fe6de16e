#pragma once
// Text rules of the overlay state records. Texts are UTF-8; every count is in characters
// as shared/characters.h counts them. Pure functions, safe on any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/text.h"

namespace harrowdeck::overlays {

using shared::sanitize_text;

// Display lines of `text` wrapped hard at `characters_per_line` (treated as 1 when 0):
// lines end at a line feed (a carriage return right before it belongs to the break), a
// final line feed opens no further line, an empty line takes one display line. At
// least 1, also for the empty text.
std::uint64_t wrapped_line_count(std::string_view text, std::uint64_t characters_per_line);

}  // namespace harrowdeck::overlays
