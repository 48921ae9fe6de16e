#include "shared/characters.h"

namespace harrowdeck::shared {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

CharacterSpan next_character(std::string_view text, std::size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const unsigned char b0 = p[offset];
    if (b0 < 0x80) return {offset + 1, true};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return {offset + 1, false};
    }
    if (n - offset < length) return {offset + 1, false};
    if (p[offset + 1] < low || p[offset + 1] > high) return {offset + 1, false};
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(p[offset + i])) return {offset + 1, false};
    }
    return {offset + length, true};
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i = next_character(text, i).end) ++count;
    return count;
}

}  // namespace harrowdeck::shared
