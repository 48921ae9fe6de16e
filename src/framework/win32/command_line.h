#pragma once
// The program's arguments as Windows handed them: the UTF-16 command line split as the
// usual argument parser splits it (CommandLineToArgvW), each argument as UTF-8. Program
// path first. The ANSI `argv` of `main` cannot hold a character outside the code page.

#include <string>
#include <vector>

namespace harrowdeck::fw::win32 {

std::vector<std::string> command_line_arguments();

// The current folder, as UTF-8.
std::string current_directory();

}  // namespace harrowdeck::fw::win32
