/*
 * Writes JSON into one growing string, with a single flag deciding where commas go. Each value or
 * key first calls separate(), then sets the flag for whatever follows it. Calls must come in a
 * valid JSON order, since nesting and missing keys are not checked. For example begin_object, key
 * "a", unsigned_integer 1, key "b", null, end_object gives {"a":1,"b":null}.
 */
#include "shared/json_writer.h"

#include <charconv>
#include <cmath>

#include "shared/characters.h"

namespace harrowdeck::shared {

std::string format_json_number(double value) {
    if (!std::isfinite(value)) return "null";
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion cannot run out of room.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Room for the text and its two quotes; escapes can still make the string grow further.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // Non-ASCII characters are copied whole. A malformed byte is replaced alone, so 0xFF
            // followed by "a" gives U+FFFD and then "a".
            const CharacterSpan span = next_character(text, i);
            if (span.well_formed) {
                out.append(text.substr(i, span.end - i));
            } else {
                out.append("\xEF\xBF\xBD");
            }
            i = span.end;
            continue;
        }
        switch (byte) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (byte < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void JsonWriter::separate() {
    if (need_comma_) out_.push_back(',');
}

void JsonWriter::begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
}

void JsonWriter::end_object() {
    out_.push_back('}');
    // One flag is enough without a stack, because a closed container is itself a finished value in
    // its parent.
    need_comma_ = true;
}

void JsonWriter::begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
}

void JsonWriter::end_array() {
    out_.push_back(']');
    need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    // The value after the colon must not get a comma.
    need_comma_ = false;
}

void JsonWriter::string(std::string_view text) {
    separate();
    append_json_string(out_, text);
    need_comma_ = true;
}

void JsonWriter::boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    need_comma_ = true;
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    separate();
    // The largest 64-bit value has 20 digits, so 24 characters suffice.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
    need_comma_ = true;
}

void JsonWriter::number(double value) {
    separate();
    out_.append(format_json_number(value));
    need_comma_ = true;
}

void JsonWriter::null() {
    separate();
    out_.append("null");
    need_comma_ = true;
}

void JsonWriter::optional_string(const std::optional<std::string>& text) {
    // An absent value is written as null, so a key already written still gets its value.
    if (text) string(*text); else null();
}

void JsonWriter::optional_boolean(const std::optional<bool>& value) {
    if (value) boolean(*value); else null();
}

void JsonWriter::optional_unsigned_integer(const std::optional<std::uint64_t>& value) {
    if (value) unsigned_integer(*value); else null();
}

void JsonWriter::optional_number(const std::optional<double>& value) {
    if (value) number(*value); else null();
}

}  // namespace harrowdeck::shared
