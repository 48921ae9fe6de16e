#pragma once
// The one line a handler without a caller writes to standard error: a fixed German text,
// the error's display text and a line feed. Without standard error the line is dropped.

#include <string>
#include <string_view>

#include "framework/core/standard_error.h"

namespace harrowdeck::shell {

inline void write_error_line(std::string_view fixed_text, std::string_view error) {
    std::string line;
    line.reserve(fixed_text.size() + error.size());
    line.append(fixed_text).append(error);
    fw::write_standard_error_line(line);
}

}  // namespace harrowdeck::shell
