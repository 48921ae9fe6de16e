#pragma once
// The framework facilities the client adds, in their fixed order.

#include <vector>

#include "framework/core/app.h"

namespace harrowdeck::shell {

// Single instance, deep link, URL opener, process, updater, global hotkeys.
std::vector<fw::Plugin> client_plugins();

}  // namespace harrowdeck::shell
