#pragma once
// Byte strings from the system (program arguments, paths, decoded addresses) as UTF-8 text.
// Pure functions, safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace harrowdeck::fw {

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// subpart, as the Unicode standard recommends); well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// How many characters of refused input an error text repeats.
inline constexpr std::size_t kExcerptCharacters = 64;

// `text` as an error text may repeat it: its first kExcerptCharacters characters (whole
// UTF-8 sequences, ill-formed ones replaced as by to_valid_utf8), followed by "…" when more
// was cut off. Reads no further than the cut.
std::string excerpt(std::string_view text);

}  // namespace harrowdeck::fw
