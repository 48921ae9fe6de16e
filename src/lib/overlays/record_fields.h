#pragma once
// One description per overlay record drives its reading, writing and sanitizing (internal
// to this folder). A record's description lists its fields in declaration order, each
// with its JSON key, whether it may be left out, and its sanitizing rule:
//
//   template <>
//   struct Description<RoleOverlayTask> {
//       static constexpr std::string_view name = "RoleOverlayTask";
//       static constexpr auto fields = std::tuple{
//           field("priority", &RoleOverlayTask::priority, Presence::Required, Clamp<std::uint8_t>{1, 99}),
//           field("text", &RoleOverlayTask::text, Presence::Required, Text{600, ""}),
//       };
//   };
//
// Member types are read and written by their type: texts, booleans, u8 and u64 integers,
// doubles, optionals (null when absent), lists and described records. The description is
// specialised in the record's own source file, before the record's functions use it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/overlays/record_reading.h"
#include "lib/overlays/text.h"
#include "shared/json_writer.h"

namespace harrowdeck::overlays::record_fields {

using reading::Json;

// Whether a field may be left out: never, only as an object key (an array must still
// hold it), or in both forms. A field left out keeps the value of the record that the
// reading starts from.
enum class Presence { Required, OptionalKey, Optional };

template <class Record>
struct Description;  // `name` (the record's type name) and `fields`, per record

template <class Record, class Member, class Rule>
struct Field {
    using MemberType = Member;
    std::string_view name;
    Member Record::*member;
    Presence presence;
    Rule rule;
};

// --- Sanitizing rules --------------------------------------------------------------------

// Stored as read.
struct Keep {};
// `sanitize_text` with this limit and fallback.
struct Text {
    std::size_t limit;
    std::string_view fallback;
};
// An absent text stays absent; a text is trimmed and cut, and absent when nothing is left.
struct OptionalText {
    std::size_t limit;
};
// Kept only when it equals one of `values` exactly; otherwise `fallback`.
struct OneOf {
    std::span<const std::string_view> values;
    std::string_view fallback;
};
template <class T>
struct Clamp {
    T low;
    T high;
};
// A number stays only when finite and not below zero (-0 stays); otherwise absent.
struct NonNegative {};
// A rule of the record's own.
template <class T>
struct Custom {
    T (*apply)(T);
};
// Of the first `considered` input elements, each through `apply`; an element that
// `apply` answers with nothing is dropped.
template <class Element, class Sanitized>
struct List {
    std::size_t considered;
    Sanitized (*apply)(Element);
};

template <class Record, class Member, class Rule = Keep>
constexpr Field<Record, Member, Rule> field(std::string_view name, Member Record::*member, Presence presence,
                                            Rule rule = {}) {
    return {name, member, presence, rule};
}

inline bool is_one_of(std::span<const std::string_view> values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

template <class T>
T sanitized(Keep, T value) {
    return value;
}

inline std::string sanitized(const Text& rule, std::string text) {
    return sanitize_text(std::move(text), rule.limit, rule.fallback);
}

inline std::optional<std::string> sanitized(const OptionalText& rule, std::optional<std::string> text) {
    if (!text) return std::nullopt;
    std::string kept = sanitize_text(std::move(*text), rule.limit, "");
    if (kept.empty()) return std::nullopt;
    return kept;
}

inline std::string sanitized(const OneOf& rule, std::string value) {
    return is_one_of(rule.values, value) ? std::move(value) : std::string(rule.fallback);
}

template <class T>
T sanitized(const Clamp<T>& rule, T value) {
    return std::clamp(value, rule.low, rule.high);
}

inline std::optional<double> sanitized(NonNegative, std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return value;
}

template <class T>
T sanitized(const Custom<T>& rule, T value) {
    return rule.apply(std::move(value));
}

template <class Element, class Sanitized>
std::vector<Element> sanitized(const List<Element, Sanitized>& rule, std::vector<Element> elements) {
    std::vector<Element> out;
    const std::size_t considered = std::min(elements.size(), rule.considered);
    out.reserve(considered);
    for (std::size_t i = 0; i < considered; ++i) {
        if constexpr (std::is_same_v<Sanitized, Element>) {
            out.push_back(rule.apply(std::move(elements[i])));
        } else {
            if (auto kept = rule.apply(std::move(elements[i]))) out.push_back(std::move(*kept));
        }
    }
    return out;
}

// --- Walking a description -----------------------------------------------------------------

template <class Record>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Description<Record>::fields)>;

// Converts to any member type: how many members a record has is how many of these it can
// be built from.
struct AnyMember {
    template <class T>
    operator T() const;  // declared only: used in unevaluated tests
};

template <class Record, class... Members>
constexpr std::size_t member_count() {
    if constexpr (requires { Record{Members{}..., AnyMember{}}; })
        return member_count<Record, Members..., AnyMember>();
    else
        return sizeof...(Members);
}

template <class A, class B>
constexpr bool same_member(const A& a, const B& b) {
    if constexpr (std::is_same_v<decltype(a.member), decltype(b.member)>) return a.member == b.member;
    else return false;
}

// True when the description has a field per member of the record and no two fields name
// the same member.
template <class Record>
constexpr bool names_every_member() {
    constexpr auto& fields = Description<Record>::fields;
    const bool each_once = std::apply(
        [&](const auto&... a) {
            const auto matches = [&](const auto& one) {
                return std::apply([&](const auto&... b) { return (std::size_t{same_member(one, b)} + ...); }, fields);
            };
            return ((matches(a) == 1) && ...);
        },
        fields);
    return each_once && std::tuple_size_v<std::decay_t<decltype(fields)>> == member_count<Record>();
}

// Calls `visit(field, index)` for the record's fields in declaration order until one
// answers true.
template <class Record, class Visit>
void visit_fields(Visit&& visit) {
    static_assert(names_every_member<Record>(), "a record's description names each of its members once");
    std::apply(
        [&](const auto&... field) {
            std::size_t index = 0;
            (void)(visit(field, index++) || ...);
        },
        Description<Record>::fields);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

template <class Record>
Record read_record(const Json& value, Record record);

template <class T>
T read_value(const Json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return reading::read_string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return reading::read_bool(value);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return reading::read_u8(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return reading::read_u64(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return reading::read_f64(value);
    } else if constexpr (IsOptional<T>::value) {
        return reading::read_nullable(value, read_value<typename T::value_type>);
    } else if constexpr (IsList<T>::value) {
        return reading::read_list(value, read_value<typename T::value_type>);
    } else {
        return read_record(value, T{});
    }
}

// Reads an object (keys in ascending byte order, unknown keys passed over, the first
// missing required field reported afterwards) or an array of the field values in
// declaration order. `record` holds the values of fields that are left out.
template <class Record>
Record read_record(const Json& value, Record record) {
    constexpr std::size_t count = kFieldCount<Record>;
    const auto read_into = [&record](const auto& field, const Json& member) {
        using Member = typename std::remove_cvref_t<decltype(field)>::MemberType;
        record.*field.member = read_value<Member>(member);
    };
    if (value.is_object()) {
        std::array<bool, count> given{};
        for (const auto& entry : value.get_ref<const Json::object_t&>()) {
            const std::string& key = entry.first;
            const Json& member = entry.second;
            visit_fields<Record>([&](const auto& field, std::size_t index) {
                if (field.name != key) return false;
                read_into(field, member);
                given[index] = true;
                return true;
            });
        }
        visit_fields<Record>([&](const auto& field, std::size_t index) {
            if (!given[index] && field.presence == Presence::Required) reading::fail_missing(field.name);
            return false;
        });
        return record;
    }
    const std::string type = "struct " + std::string(Description<Record>::name);
    if (value.is_array()) {
        const auto& elements = value.get_ref<const Json::array_t&>();
        visit_fields<Record>([&](const auto& field, std::size_t index) {
            if (index < elements.size()) {
                read_into(field, elements[index]);
            } else if (field.presence != Presence::Optional) {
                reading::fail_length(elements.size(), type + " with " + std::to_string(count) + " elements");
            }
            return false;
        });
        if (elements.size() > count) reading::fail_length(elements.size(), "fewer elements in array");
        return record;
    }
    reading::fail_type(value, type);
}

template <class T>
void write_value(shared::JsonWriter& w, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        w.string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint64_t>) {
        w.unsigned_integer(value);
    } else if constexpr (std::is_same_v<T, double>) {
        w.number(value);
    } else if constexpr (IsOptional<T>::value) {
        if (value) write_value(w, *value);
        else w.null();
    } else if constexpr (IsList<T>::value) {
        w.begin_array();
        for (const auto& element : value) write_value(w, element);
        w.end_array();
    } else {
        w.begin_object();
        visit_fields<T>([&](const auto& field, std::size_t) {
            w.key(field.name);
            write_value(w, value.*field.member);
            return false;
        });
        w.end_object();
    }
}

// Compact JSON object with every key in declaration order.
template <class Record>
std::string write_record(const Record& record) {
    shared::JsonWriter w;
    write_value(w, record);
    return w.take();
}

// Every field through its rule.
template <class Record>
Record sanitize_fields(Record record) {
    visit_fields<Record>([&](const auto& field, std::size_t) {
        record.*field.member = sanitized(field.rule, std::move(record.*field.member));
        return false;
    });
    return record;
}

}  // namespace harrowdeck::overlays::record_fields
