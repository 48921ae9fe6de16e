#pragma once
// The channel between starts over QLocalServer / QLocalSocket: on Linux in the abstract
// socket namespace (nothing left behind by a crash), both sides checking that the peer
// runs as the same user; on Windows a named pipe that only the user may open.

#include <memory>

#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw {

std::unique_ptr<InstanceChannel> make_qt_instance_channel();

}  // namespace harrowdeck::fw
