#pragma once
// The system's default handler for an address (the default browser for web addresses).

#include <string>

#include "framework/core/failure.h"

namespace harrowdeck::fw {

// Event-loop thread only. Hands `url` over exactly as given, as one argument, with no second
// parse: on Linux to `xdg-open` from PATH (which honours `$BROWSER`), on Windows to the
// shell's handler of its scheme. Neither the address nor what the started program writes
// reaches this process's standard error.
Outcome<void> open_with_default_handler(const std::string& url);

}  // namespace harrowdeck::fw
