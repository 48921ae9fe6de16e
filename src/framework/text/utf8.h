#pragma once
// UTF-8 decoding and encoding, the one rule for the whole program: an ill-formed sequence
// is replaced by U+FFFD once per maximal subpart, as the Unicode standard recommends and
// the Encoding Standard's decoder does. Pure functions, safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace harrowdeck::fw {

// The sequence at `offset` (< bytes.size()): its scalar value and byte length when it is
// well-formed; otherwise U+FFFD and the length of the maximal subpart (at least 1).
struct Utf8Step {
    char32_t value;
    std::size_t length;
    bool well_formed;
};
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t offset);

// `c` as UTF-8, appended to `out`.
void append_utf8(std::string& out, char32_t c);

// The scalar values of `bytes`.
std::u32string decode_utf8(std::string_view bytes);

// `text` as UTF-8.
std::string encode_utf8(std::u32string_view text);

// `bytes` with every ill-formed sequence replaced; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// How many characters of refused input an error text repeats.
inline constexpr std::size_t kExcerptCharacters = 64;

// `text` as an error text may repeat it: its first kExcerptCharacters characters (whole
// UTF-8 sequences, ill-formed ones replaced as by to_valid_utf8), followed by "…" when more
// was cut off. Reads no further than the cut.
std::string excerpt(std::string_view text);

// UTF-8 to UTF-16, ill-formed sequences replaced.
std::u16string utf8_to_utf16(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace harrowdeck::fw
