/*
 * Steps through UTF-8 text one character at a time, with the count built on the same step.
 */
#include "shared/characters.h"

#include "framework/text/utf8.h"

namespace harrowdeck::shared {

CharacterSpan next_character(std::string_view text, std::size_t offset) {
    const fw::Utf8Step step = fw::decode_utf8_at(text, offset);
    if (step.well_formed) return {offset + step.length, true};
    // Advancing one byte keeps the counting loop moving on malformed input.
    return {offset + 1, false};
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i = next_character(text, i).end) ++count;
    return count;
}

}  // namespace harrowdeck::shared
