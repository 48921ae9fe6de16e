#pragma once
// The input thread with the device system chosen by the caller (tests use a scripted one).

#include <functional>
#include <memory>

#include "framework/core/app.h"
#include "input_service/input_loop.h"
#include "input_service/radio_input_event.h"

namespace harrowdeck::input_service {

using DeviceOpener = std::function<Result<std::unique_ptr<DeviceSystem>>(const LineWriter& write_line)>;

// How long the exit clean-up waits for the thread to end.
inline constexpr auto kInputThreadExitWait = std::chrono::seconds(2);

// Writes `line` and a line break to standard error in one write.
void write_standard_error_line(const std::string& line);

// Delivers one event to the main page: the framework event `tqh://radio-input` to window
// `main`, then the DOM event `tqh-desktop-radio-input` in its page. Errors are dropped.
void dispatch_radio_input(const fw::AppHandle& app, const RadioInputEvent& event);

// The body of the thread: opens the devices and polls them until `stop` is requested; a
// failed open writes its line and returns.
void input_thread_main(const fw::AppHandle& app, const DeviceOpener& open_devices, StopSignal& stop,
                       const LineWriter& write_line);

// Starts the detached thread with `open_devices` and registers the exit hook that stops it
// and waits (bounded) for its end. A thread that cannot be started is dropped silently.
void spawn_input_thread_with(fw::AppHandle app, DeviceOpener open_devices, LineWriter write_line);

}  // namespace harrowdeck::input_service
