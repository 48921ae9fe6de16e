#pragma once
// The setup step, run once when the event loop is ready and every window exists.

#include "framework/core/app.h"

namespace harrowdeck::shell {

Status setup_app(const fw::AppHandle& app);

}  // namespace harrowdeck::shell
