#pragma once
// Byte strings from the system (program arguments, paths, decoded addresses) as UTF-8 text.
// Pure functions, safe on any thread.

#include <string>
#include <string_view>

namespace harrowdeck::fw {

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// subpart, as the Unicode standard recommends); well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace harrowdeck::fw
