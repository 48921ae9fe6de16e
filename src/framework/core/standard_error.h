#pragma once
// One line of text on standard error. The text is UTF-8; on Windows a console gets it as
// UTF-16 (WriteConsoleW), so it shows the characters whatever the console's code page, and
// anything else (a file, a pipe) gets the UTF-8 bytes. Without standard error the line is
// dropped. Any thread; each line is written at once.

#include <string_view>

namespace harrowdeck::fw {

// Writes `line` and a line feed.
void write_standard_error_line(std::string_view line);

}  // namespace harrowdeck::fw
