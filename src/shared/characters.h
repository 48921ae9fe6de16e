#pragma once
// Characters of UTF-8 text (Unicode scalar values), as the client counts and cuts them: a
// byte that does not start a well-formed UTF-8 sequence counts as one character of its own,
// so malformed input is never split further or read past its end. Pure functions, safe on
// any thread.

#include <cstddef>
#include <string_view>

namespace harrowdeck::shared {

// Number of characters in `text`.
std::size_t character_count(std::string_view text);

// Byte offset just past the character that starts at `offset` (< text.size()), and
// whether that character is a well-formed UTF-8 sequence.
struct CharacterSpan {
    std::size_t end;
    bool well_formed;
};
CharacterSpan next_character(std::string_view text, std::size_t offset);

}  // namespace harrowdeck::shared
