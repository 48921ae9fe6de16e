#pragma once
// The one line a handler without a caller writes to standard error: a fixed German text,
// the error's display text and a line feed. Without standard error the line is dropped.

#include <cstdio>
#include <string>
#include <string_view>

namespace harrowdeck::shell {

inline void write_error_line(std::string_view fixed_text, std::string_view error) {
    std::string line;
    line.reserve(fixed_text.size() + error.size() + 1);
    line.append(fixed_text).append(error).push_back('\n');
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

}  // namespace harrowdeck::shell
