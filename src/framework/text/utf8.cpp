#include "framework/text/utf8.h"

namespace harrowdeck::fw {

std::string to_valid_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length of the sequence and the range of its second byte.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xEE && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        if (length == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < length && i + k < n; ++k) {
            unsigned char c = byte(i + k);
            unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (c < lo || c > hi) break;
        }
        if (k == length) out.append(bytes.substr(i, length));
        else out.append(kReplacement);
        i += k;
    }
    return out;
}

std::string excerpt(std::string_view text) {
    // No character takes more than four bytes, so the first characters lie in this head.
    const std::string head = to_valid_utf8(text.substr(0, 4 * (kExcerptCharacters + 1)));
    std::size_t characters = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if ((static_cast<unsigned char>(head[i]) & 0xC0) != 0x80 && characters++ == kExcerptCharacters)
            return head.substr(0, i) + "\xE2\x80\xA6";
    }
    return head;
}

}  // namespace harrowdeck::fw
