#pragma once
// Machinery behind the record readers (internal to this folder). A failure is thrown
// as ReadFailure and turned into an Error at each reader's entry; nothing here lets an
// exception leave the library.

#include <array>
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

// Whether a field may be left out: never, only as an object key (an array must still
// hold it), or in both forms. A field left out keeps the value of the record that the
// reading starts from.
enum class Presence { Required, OptionalKey, Optional };

template <class Record>
struct Field {
    std::string_view name;
    Presence presence;
    void (*read)(const Json& value, Record& record);
};

struct RecordShape {
    std::string_view expectation;  // "struct X"
    std::string_view length_text;  // "struct X with N elements"; empty when never needed
};

// Reads an object (keys in ascending byte order, unknown keys passed over, the first
// missing required field reported afterwards) or an array of the field values in
// declaration order. `record` holds the values of fields that are left out.
template <class Record, std::size_t N>
Record read_record(const Json& value, const std::array<Field<Record>, N>& fields, const RecordShape& shape,
                   Record record) {
    if (value.is_object()) {
        std::array<bool, N> given{};
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].name == key) {
                    fields[i].read(member, record);
                    given[i] = true;
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (!given[i] && fields[i].presence == Presence::Required) fail_missing(fields[i].name);
        }
        return record;
    }
    if (value.is_array()) {
        const auto& elements = value.get_ref<const Json::array_t&>();
        for (std::size_t i = 0; i < N; ++i) {
            if (i < elements.size()) {
                fields[i].read(elements[i], record);
            } else if (fields[i].presence != Presence::Optional) {
                fail_length(elements.size(), shape.length_text);
            }
        }
        if (elements.size() > N) fail_length(elements.size(), "fewer elements in array");
        return record;
    }
    fail_type(value, shape.expectation);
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
