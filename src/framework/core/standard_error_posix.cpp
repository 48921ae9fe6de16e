/*
 * Appends the line feed to a copy first, so one fwrite carries the whole line, then flushes.
 */
#include "framework/core/standard_error.h"

#include <cstdio>
#include <string>

namespace harrowdeck::fw {

void write_standard_error_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
}

}  // namespace harrowdeck::fw
