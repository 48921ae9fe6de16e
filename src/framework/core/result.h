#pragma once
// A value or the error that prevented it. Errors cross module boundaries as values;
// exceptions stay inside a module. The error is the display text of what failed (`Error`),
// or, where the framework reports what happened for the client to word, a `fw::Failure`.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace harrowdeck {

struct Error {
    std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

namespace detail {
template <class E>
const E& error_of(const E& error) {
    return error;
}
inline const std::string& error_of(const Error& error) { return error.text; }
}  // namespace detail

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The display text of an `Error`; any other error as it is.
    const auto& error() const { return detail::error_of(std::get<1>(data_)); }

private:
    std::variant<T, E> data_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const auto& error() const { return detail::error_of(*error_); }

private:
    std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace harrowdeck
