#pragma once
// The platform's device system: DirectInput 8 on Windows; the X server and evdev game
// controllers on Linux.

#include <cstdint>
#include <memory>

#include "framework/core/result.h"
#include "input_service/devices.h"
#include "input_service/input_loop.h"

namespace harrowdeck::input_service {

enum class WindowHandleKind { X11, Win32 };

// Opens the system's input interface for the client whose main window is `main_window`.
// Fails with the display text of the system's error; a handle of the other platform's
// kind fails too. `write_line` takes the platform's own notices (standard-error lines).
Result<std::unique_ptr<DeviceSystem>> open_system_devices(WindowHandleKind kind, std::uintptr_t main_window,
                                                          LineWriter write_line);

// Gives the calling thread its name, as far as the platform allows.
void name_current_thread(const char* name);

}  // namespace harrowdeck::input_service
