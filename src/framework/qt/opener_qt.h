#pragma once
// The system's default handler for an address (the default browser for web addresses).

#include <string>

#include "framework/core/result.h"

namespace harrowdeck::fw {

// Event-loop thread only. On Linux the desktop's handler, or `$BROWSER` where set.
Status open_with_default_handler(const std::string& url);

}  // namespace harrowdeck::fw
