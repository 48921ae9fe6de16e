#pragma once
// Text rules shared by the overlay state records. Texts are UTF-8; every count is in
// characters (Unicode scalar values). A byte that does not start a well-formed UTF-8
// sequence counts as one character of its own, so malformed input is never split
// further or read past its end. Pure functions, safe on any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace harrowdeck::overlays {

// Trims the Unicode White_Space characters at both ends (not U+200B or U+FEFF), keeps
// the first `limit` characters of the rest and answers a copy of `fallback` when
// nothing is left. The kept text is not trimmed again; the fallback is used unchanged.
std::string sanitize_text(std::string text, std::size_t limit, std::string_view fallback);

// Display lines of `text` wrapped hard at `characters_per_line` (treated as 1 when 0):
// lines end at a line feed (a carriage return right before it belongs to the break), a
// final line feed opens no further line, an empty line takes one display line. At
// least 1, also for the empty text.
std::uint64_t wrapped_line_count(std::string_view text, std::uint64_t characters_per_line);

// Number of characters in `text`.
std::size_t character_count(std::string_view text);

// Byte offset just past the character that starts at `offset` (< text.size()), and
// whether that character is a well-formed UTF-8 sequence.
struct CharacterSpan {
    std::size_t end;
    bool well_formed;
};
CharacterSpan next_character(std::string_view text, std::size_t offset);

}  // namespace harrowdeck::overlays
