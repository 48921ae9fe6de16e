#include "lib/overlays/json_reading.h"

#include <limits>
#include <vector>

#include "framework/text/utf8.h"
#include "lib/overlays/record_reading.h"
#include "shared/json_writer.h"

namespace harrowdeck::overlays {
namespace reading {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: {
            std::string text = shared::format_json_number(value.get<double>());
            if (text.find_first_of(".en") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case Json::value_t::string: {
            std::string text = "string ";
            shared::append_json_string(text, fw::excerpt(value.get_ref<const std::string&>()));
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

namespace {

// Builds the tree like nlohmann's own parse, with one change: nlohmann reports a number
// written with a minus sign as a signed integer, so a signed zero can only have been
// written as "-0"; it is kept as the double -0.0. (nlohmann's callback parse cannot be
// used for this: it rescans the parent container after every nested value.)
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(nlohmann::json& root) : root_(root) {}

    bool null() override { return place(nullptr) != nullptr; }
    bool boolean(bool value) override { return place(value) != nullptr; }
    bool number_integer(number_integer_t value) override {
        return value == 0 ? place(-0.0) != nullptr : place(value) != nullptr;
    }
    bool number_unsigned(number_unsigned_t value) override { return place(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override { return place(value) != nullptr; }
    bool string(string_t& value) override { return place(std::move(value)) != nullptr; }
    bool binary(binary_t& value) override { return place(nlohmann::json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) override {
        open_.push_back(place(nlohmann::json::object()));
        return true;
    }
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back(place(nlohmann::json::array()));
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) override {
        // The reader's message without its "[json.exception.<kind>] " tag.
        error_ = error.what();
        if (error_.rfind("[json.exception.", 0) == 0)
            if (auto end = error_.find("] "); end != std::string::npos) error_.erase(0, end + 2);
        // The token it stopped at is repeated only in part.
        constexpr std::string_view kLastRead = "; last read: '";
        if (auto token = error_.find(kLastRead); token != std::string::npos) {
            const std::size_t start = token + kLastRead.size();
            std::size_t end = error_.rfind("'; expected ");
            if (end == std::string::npos || end < start) end = error_.rfind('\'');
            if (end != std::string::npos && end >= start)
                error_.replace(start, end - start, fw::excerpt(std::string_view(error_).substr(start, end - start)));
        }
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Stores a value in the innermost open container (a repeated key keeps the last
    // value). The pointer stays valid while that value is open: its container grows
    // again only after it is closed.
    nlohmann::json* place(nlohmann::json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        nlohmann::json& parent = *open_.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<nlohmann::json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        nlohmann::json& slot = parent.get_ref<nlohmann::json::object_t&>()[key_];
        slot = std::move(value);
        return &slot;
    }

    nlohmann::json& root_;
    std::vector<nlohmann::json*> open_;
    std::string key_;
    std::string error_;
};

}  // namespace

Result<nlohmann::json> parse_json_text(std::string_view text) {
    nlohmann::json root;
    TreeBuilder builder(root);
    if (!nlohmann::json::sax_parse(text, &builder)) return make_error(builder.error());
    return root;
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
