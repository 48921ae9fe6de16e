#pragma once
// The background input service: press and release events of keyboard, mouse and game
// controllers, pushed to the main page.

#include "framework/core/app.h"

namespace harrowdeck::input_service {

// Starts the detached thread `harrowdeck-input` for the rest of the run; a failure to start
// it is dropped. Called once, by the setup step.
void spawn_input_thread(fw::AppHandle app, fw::NativeHandle main_window);

}  // namespace harrowdeck::input_service
