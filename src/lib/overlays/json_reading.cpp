#include "lib/overlays/json_reading.h"

#include <limits>

#include "lib/overlays/json_writer.h"
#include "lib/overlays/record_reading.h"

namespace harrowdeck::overlays {
namespace reading {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: {
            std::string text = format_json_number(value.get<double>());
            if (text.find_first_of(".en") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case Json::value_t::string: {
            std::string text = "string ";
            append_json_string(text, value.get_ref<const std::string&>());
            return text;
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unit value";
}

void fail_type(const Json& found, std::string_view expected) {
    throw ReadFailure{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

void fail_value(const Json& found, std::string_view expected) {
    throw ReadFailure{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

void fail_length(std::size_t length, std::string_view expected) {
    throw ReadFailure{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

void fail_missing(std::string_view field) {
    throw ReadFailure{"missing field `" + std::string(field) + "`"};
}

bool read_bool(const Json& value) {
    if (!value.is_boolean()) fail_type(value, "a boolean");
    return value.get<bool>();
}

std::string read_string(const Json& value) {
    if (!value.is_string()) fail_type(value, "a string");
    return value.get_ref<const std::string&>();
}

namespace {

// Integers only: a number written with a fraction or an exponent is a double and is
// refused by type; a negative one, or one above `max`, by value.
std::uint64_t read_unsigned(const Json& value, std::uint64_t max, std::string_view expected) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > max) fail_value(value, expected);
        return n;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > max) fail_value(value, expected);
        return static_cast<std::uint64_t>(n);
    }
    fail_type(value, expected);
}

}  // namespace

std::uint8_t read_u8(const Json& value) {
    return static_cast<std::uint8_t>(read_unsigned(value, 255, "u8"));
}

std::uint64_t read_u64(const Json& value) {
    return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

double read_f64(const Json& value) {
    if (value.is_number_float()) return value.get<double>();
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    fail_type(value, "f64");
}

}  // namespace reading

Result<nlohmann::json> parse_json_text(std::string_view text) {
    // nlohmann reports a number written with a minus sign as a signed integer, so a
    // signed zero can only have been written as "-0".
    const nlohmann::json::parser_callback_t keep_negative_zero =
        [](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            if (event == nlohmann::json::parse_event_t::value && parsed.is_number_integer() &&
                !parsed.is_number_unsigned() && parsed.get<std::int64_t>() == 0) {
                parsed = -0.0;
            }
            return true;
        };
    try {
        return nlohmann::json::parse(text, keep_negative_zero);
    } catch (const nlohmann::json::exception& error) {
        return make_error(error.what());
    }
}

Result<std::uint8_t> read_json_u8(const nlohmann::json& value) {
    return reading::catching([&] { return reading::read_u8(value); });
}

Result<bool> read_json_bool(const nlohmann::json& value) {
    return reading::catching([&] { return reading::read_bool(value); });
}

Result<std::string> read_json_string(const nlohmann::json& value) {
    return reading::catching([&] { return reading::read_string(value); });
}

}  // namespace harrowdeck::overlays
