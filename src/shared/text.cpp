#include "shared/text.h"

#include "shared/characters.h"

namespace harrowdeck::shared {

namespace {

// Byte length of the White_Space character at the start of `text`, or 0.
std::size_t leading_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (text.size() >= 2 && b0 == 0xC2) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    }
    if (text.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        const auto b2 = static_cast<unsigned char>(text[2]);
        if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
        if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
        if (b0 == 0xE2) {
            if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
                return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
            if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
        }
    }
    return 0;
}

// Byte length of the White_Space character at the end of `text`, or 0. The lead bytes
// of these characters never continue another sequence, so matching the suffix agrees
// with decoding from the front.
std::size_t trailing_space_length(std::string_view text) {
    const std::size_t n = text.size();
    if (n == 0) return 0;
    const auto last = static_cast<unsigned char>(text[n - 1]);
    if ((last >= 0x09 && last <= 0x0D) || last == 0x20) return 1;
    if (n >= 2 && static_cast<unsigned char>(text[n - 2]) == 0xC2) {
        return leading_space_length(text.substr(n - 2)) == 2 ? 2 : 0;
    }
    if (n >= 3) return leading_space_length(text.substr(n - 3)) == 3 ? 3 : 0;
    return 0;
}

}  // namespace

std::string sanitize_text(std::string text, std::size_t limit, std::string_view fallback) {
    std::string_view view(text);
    std::size_t begin = 0;
    while (std::size_t len = leading_space_length(view.substr(begin))) begin += len;
    std::size_t end = view.size();
    while (end > begin) {
        const std::size_t len = trailing_space_length(view.substr(begin, end - begin));
        if (len == 0) break;
        end -= len;
    }
    const std::string_view trimmed = view.substr(0, end);
    std::size_t cut = begin;
    for (std::size_t kept = 0; cut < end && kept < limit; ++kept) {
        cut = next_character(trimmed, cut).end;
    }
    if (cut == begin) return std::string(fallback);
    text.erase(cut);
    text.erase(0, begin);
    return text;
}

}  // namespace harrowdeck::shared
