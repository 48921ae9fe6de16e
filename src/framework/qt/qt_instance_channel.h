#pragma once
// The channel between starts on Linux: a named socket in the profile's private runtime
// directory, both sides checking that the peer runs as the same user (Windows: the named
// pipe of win32/instance_pipe_win32.h). A second start hands over before any application
// object exists.

#include <memory>

#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw {

std::unique_ptr<InstanceChannel> make_qt_instance_channel();

}  // namespace harrowdeck::fw
