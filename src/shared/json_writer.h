#pragma once
// Compact JSON text for the client's records and events: no white space between tokens, strings
// with the standard escaping, unsigned integers in plain decimal, floating-point
// numbers in the shortest decimal form that reads back to the same double, null for
// an absent or non-finite value. Not thread-safe per instance.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harrowdeck::shared {

// Shortest round-trip decimal text of a finite double ("1", "0.1", "-0", "1e+21");
// "null" when it is not finite.
std::string format_json_number(double value);

// Appends `text` as a JSON string literal. Malformed UTF-8 is written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void number(double value);
    void null();

    void optional_string(const std::optional<std::string>& text);
    void optional_boolean(const std::optional<bool>& value);
    void optional_unsigned_integer(const std::optional<std::uint64_t>& value);
    void optional_number(const std::optional<double>& value);

    std::string take() { return std::move(out_); }

private:
    void separate();
    std::string out_;
    bool need_comma_ = false;
};

}  // namespace harrowdeck::shared
