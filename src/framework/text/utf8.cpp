/*
 * Converts between UTF-8, UTF-16 and scalar values, and cuts excerpts. Decoding UTF-8 rests on
 * decode_utf8_at, which reads one sequence and tells how many bytes it took; for_each_step walks a
 * whole text with it, while excerpt steps by itself because it may stop early. Encoding to UTF-8
 * rests on append_utf8.
 */
#include "framework/text/utf8.h"

namespace harrowdeck::fw {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls `each(step, offset)` for each sequence of `bytes`, in order.
template <class Each>
void for_each_step(std::string_view bytes, Each each) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = decode_utf8_at(bytes, i);
        each(step, i);
        // The length is at least 1 even for an ill-formed sequence, so the walk moves on and ends.
        i += step.length;
    }
}

// Appends the sequence `step` read at `offset` of `bytes`, or U+FFFD for an ill-formed one.
void append_step(std::string& out, std::string_view bytes, std::size_t offset, const Utf8Step& step) {
    if (step.well_formed)
        out.append(bytes.substr(offset, step.length));
    else
        append_utf8(out, kReplacement);
}

}  // namespace

Utf8Step decode_utf8_at(std::string_view bytes, std::size_t offset) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(offset);
    if (lead < 0x80) return {lead, 1, true};
    // Length of the sequence, the bits of its lead byte and the range of its second byte.
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;
    // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms
    // of ASCII, and 0xF5 upwards would exceed U+10FFFF; all fall to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, value = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, value = lead & 0x07;
    else
        return {kReplacement, 1, false};
    // Bars overlong forms: E0 80 to E0 9F would spell values below U+0800, which fit in two bytes.
    // The F0 case does the same for values below U+10000.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    std::size_t k = 1;
    for (; k < length && offset + k < bytes.size(); ++k) {
        const unsigned char c = byte(offset + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
        // For E2 82 AC the value goes from 2 to 2 * 64 + 2 = 130, then to 130 * 64 + 44 = 8364,
        // which is U+20AC.
        value = (value << 6) | (c & 0x3F);
    }
    // k counts the bytes accepted so far. E2 82 41 gives one U+FFFD of length 2, and 41 is then
    // read afresh; a text that ends inside a sequence takes the same path.
    if (k < length) return {kReplacement, k, false};
    return {value, length, true};
}

// Expects a scalar value and does not check for surrogates or values above U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for_each_step(bytes, [&](const Utf8Step& step, std::size_t) { out += step.value; });
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_step(bytes, [&](const Utf8Step& step, std::size_t offset) { append_step(out, bytes, offset, step); });
    return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for_each_step(bytes, [&](const Utf8Step& step, std::size_t) {
        if (step.value < 0x10000) {
            out += static_cast<char16_t>(step.value);
        } else {
            // U+1F600 leaves 0xF600: its upper bits 0x3D give 0xD83D, its lower ten bits 0x200
            // give 0xDE00.
            const char32_t c = step.value - 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    });
    return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Reached by a high surrogate without a low one after it, and by a low one on its own.
            // Only this unit is consumed, so the next is still read normally.
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::string excerpt(std::string_view text) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        // Tested only while bytes remain, so a text of exactly 64 characters comes back without
        // the ellipsis.
        if (characters == kExcerptCharacters) return out + "\xE2\x80\xA6";
        const Utf8Step step = decode_utf8_at(text, i);
        append_step(out, text, i, step);
        i += step.length;
    }
    return out;
}

}  // namespace harrowdeck::fw
