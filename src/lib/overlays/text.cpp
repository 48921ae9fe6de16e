/*
 * Counts the display lines a text needs, walking it break by break and summing each line's
 * rounded-up share. With 3 characters per line, "ab", an empty line and "cdefg" take 1 + 1 + 2 =
 * 4.
 */
#include "lib/overlays/text.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "shared/characters.h"

namespace harrowdeck::overlays {

using shared::character_count;

std::uint64_t wrapped_line_count(std::string_view text, std::uint64_t characters_per_line) {
    // Also keeps the division below from dividing by zero.
    const std::uint64_t per_line = std::max<std::uint64_t>(characters_per_line, 1);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
        std::size_t line_end = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                                   : text.size();
        const std::size_t next = hit ? line_end + 1 : text.size();
        if (hit && line_end > start && text[line_end - 1] == '\r') --line_end;
        const std::uint64_t n = std::max<std::uint64_t>(character_count(text.substr(start, line_end - start)), 1);
        // Rounds up without adding to n first, which could overflow.
        const std::uint64_t lines = n / per_line + (n % per_line != 0 ? 1 : 0);
        // Stops at the largest value instead of wrapping round to a small count.
        total = (kMax - total < lines) ? kMax : total + lines;
        start = next;
    }
    return std::max<std::uint64_t>(total, 1);
}

}  // namespace harrowdeck::overlays
