#pragma once
// The pending desktop-login verifier, if any.

#include <optional>
#include <string>

#include "framework/core/record_lock.h"

namespace harrowdeck::bridge {

struct DesktopLoginState {
    RecordLock<std::optional<std::string>> verifier{std::nullopt};
};

}  // namespace harrowdeck::bridge
