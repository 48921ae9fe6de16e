#pragma once
// The process's command-line arguments as texts.

#include <string>
#include <vector>

#include "framework/core/app.h"

namespace harrowdeck::fw {

// Program path first; ill-formed UTF-8 replaced by U+FFFD. Empty where the platform does
// not tell.
std::vector<std::string> program_arguments(const AppHandle& app);

}  // namespace harrowdeck::fw
