/*
 * Turns JSON text from outside the process into values or calls. A flat scan first measures how
 * deep the text nests, so no recursive code meets a text over the limit. A call is then tried with
 * a strict reader for the form the page API writes, next with the nlohmann parser, and, if that
 * refuses, once more with lone surrogate escapes replaced. Failure comes back as an empty optional
 * or a discarded value; parser exceptions are switched off.
 */
#include "framework/core/call_text.h"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

namespace harrowdeck::fw {
namespace {

// The UTF-16 unit of a \uXXXX escape at `at` (the backslash), or -1.
int escaped_unit(std::string_view text, std::size_t at) {
    // The length test stands first, so a position past the end is allowed; the search for a second
    // half at i + 6 relies on this.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    unsigned unit = 0;
    const char* end = text.data() + at + 6;
    auto [stop, error] = std::from_chars(text.data() + at + 2, end, unit, 16);
    return error == std::errc() && stop == end ? static_cast<int>(unit) : -1;
}

bool high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with every \u escape of a lone surrogate written as \ufffd; other text unchanged.
std::string without_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        const int unit = escaped_unit(text, i);
        if (high_surrogate(unit) && low_surrogate(escaped_unit(text, i + 6))) {
            out.append(text.substr(i, 12));
            i += 12;
        } else if (high_surrogate(unit) || low_surrogate(unit)) {
            out += "\\ufffd";
            i += 6;
        } else {
            out.append(text.substr(i, 2));  // any other escape, its rest copied as plain text
            i += 2;
        }
    }
    return out;
}

// Reads the page API's own form of a call, {"id":N,"command":"…","args":"…","raw":B},
// keys in that order, ASCII only, no \u escape: what nearly every call is. Anything else
// is left to the general reader (nothing): the two read such a text alike.
class WrittenCall {
public:
    explicit WrittenCall(std::string_view text) : text_(text) {}

    // The steps share at_ and must follow the key order. A refusal leaves at_ in mid-text, so an
    // object is good for one read.
    std::optional<CallText> read() {
        CallText out;
        if (!literal(R"({"id":)") || !id(out.id) || !literal(R"(,"command":)") || !string(out.command) ||
            !literal(R"(,"args":)") || !string(out.arguments) || !literal(R"(,"raw":)"))
            return std::nullopt;
        out.raw = literal("true");
        if (!out.raw && !literal("false")) return std::nullopt;
        if (!literal("}") || at_ != text_.size()) return std::nullopt;
        return out;
    }

private:
    // Moves at_ only on a match, which lets read() try "true" and then "false" at the same place.
    bool literal(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }

    // 1 to the largest int, written without sign, leading zero, fraction or exponent.
    bool id(std::int64_t& out) {
        // At most ten digits are taken, so the value fits 64 bits and from_chars cannot overflow.
        // An eleventh digit is left over and fails the literal that follows; 2147483648 fails the
        // range test.
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 10) ++at_;
        if (at_ == start || text_[start] == '0') return false;
        std::int64_t value = 0;
        std::from_chars(text_.data() + start, text_.data() + at_, value);
        if (value > std::numeric_limits<int>::max()) return false;
        out = value;
        return true;
    }

    bool string(std::string& out) {
        if (!literal("\"")) return false;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            // Raw control characters and bytes beyond ASCII go to the general reader, which checks
            // the UTF-8.
            if (c < 0x20 || c >= 0x80) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ == text_.size()) return false;
            // The short escapes and what they stand for; \u is left to the general reader.
            constexpr std::string_view kEscapes = "\"\\/bfnrt", kMeanings = "\"\\/\b\f\n\r\t";
            // The two tables run in parallel: n is at index 5 in the first, and index 5 of the
            // second is a newline.
            const std::size_t escape = kEscapes.find(text_[at_++]);
            if (escape == std::string_view::npos) return false;
            out += kMeanings[escape];
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

bool json_nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string. Stepping past the end is
            // harmless, as the loop tests i again.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test above keeps surplus closing brackets from wrapping the unsigned
            // count.
            --depth;
        }
    }
    return true;
}

nlohmann::json read_outside_json(std::string_view text) {
    if (!json_nesting_within(text, kCallNestingLimit)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

std::optional<CallText> read_call_text(std::string_view text) {
    if (!json_nesting_within(text, kCallNestingLimit)) return std::nullopt;
    if (auto written = WrittenCall(text).read()) return written;
    nlohmann::json call = nlohmann::json::parse(text, nullptr, false);
    // Done only after a refusal, so a text that parses is never rewritten. If this parse fails
    // too, the discarded value is no object and the next test ends the read.
    if (call.is_discarded()) call = nlohmann::json::parse(without_lone_surrogates(text), nullptr, false);
    if (!call.is_object()) return std::nullopt;
    auto id = call.find("id");
    if (id == call.end() || !id->is_number_integer()) return std::nullopt;
    const auto number = id->get<std::int64_t>();
    // An unsigned id of 2^63 or more turns negative in the conversion to 64 signed bits, so the
    // lower bound refuses it.
    if (number < 1 || number > std::numeric_limits<int>::max()) return std::nullopt;
    CallText out;
    out.id = number;
    // A missing or wrongly typed member leaves its default instead of dropping the call, whose id
    // can still be answered.
    if (auto command = call.find("command"); command != call.end() && command->is_string())
        out.command = command->get<std::string>();
    if (auto arguments = call.find("args"); arguments != call.end() && arguments->is_string())
        out.arguments = arguments->get<std::string>();
    if (auto raw = call.find("raw"); raw != call.end() && raw->is_boolean()) out.raw = raw->get<bool>();
    return out;
}

}  // namespace harrowdeck::fw
