#pragma once
// What the facilities' commands share in reading a call (internal to the facilities:
// opener_facility.cpp, process_facility.cpp, updater_facility.cpp).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/core/ipc.h"

namespace harrowdeck::fw::facility {

// The call's JSON arguments as an object; nothing when the page sent bytes or no object.
std::optional<nlohmann::json> object_arguments(const Invocation& call);

// Refuses a command the facility does not build: "plugin:<facility>|<command> is not
// supported by this client".
void reject_unsupported(const std::string& facility, const std::string& command, const Invocation& call);

}  // namespace harrowdeck::fw::facility
