#pragma once
// The value readers behind the record readers (internal to this folder). A failure is
// thrown as ReadFailure and turned into an Error at each reader's entry; nothing here lets
// an exception leave the library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/result.h"

namespace harrowdeck::overlays::reading {

using Json = nlohmann::json;

struct ReadFailure {
    std::string message;
};

// How a JSON value is named in a type or value message ("string \"x\"", "null", ...).
std::string describe(const Json& value);

[[noreturn]] void fail_type(const Json& found, std::string_view expected);
[[noreturn]] void fail_value(const Json& found, std::string_view expected);
[[noreturn]] void fail_length(std::size_t length, std::string_view expected);
[[noreturn]] void fail_missing(std::string_view field);

bool read_bool(const Json& value);
std::string read_string(const Json& value);
std::uint8_t read_u8(const Json& value);
std::uint64_t read_u64(const Json& value);
double read_f64(const Json& value);

template <class Read>
auto read_nullable(const Json& value, Read read) -> std::optional<decltype(read(value))> {
    if (value.is_null()) return std::nullopt;
    return read(value);
}

template <class Read>
auto read_list(const Json& value, Read read) -> std::vector<decltype(read(value))> {
    if (!value.is_array()) fail_type(value, "a sequence");
    const auto& elements = value.get_ref<const Json::array_t&>();
    std::vector<decltype(read(value))> out;
    out.reserve(elements.size());
    for (const Json& element : elements) out.push_back(read(element));
    return out;
}

// Runs a reader and turns its failure into an Error.
template <class Read>
auto catching(Read read) -> Result<decltype(read())> {
    try {
        return read();
    } catch (ReadFailure& failure) {
        return make_error(std::move(failure.message));
    }
}

}  // namespace harrowdeck::overlays::reading
