#pragma once
// The end of the process after the event loop has ended and the windows are released.

#include <QApplication>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/failure.h"

namespace harrowdeck::fw {

// Shuts the engine down by releasing `application` (which waits until the engine's storage
// is written), then ends the process with `code`; should the shutdown hang, the process ends
// after a bound all the same, once. When `storage_directory` (the profile's page storage)
// has no room to write after the shutdown, the storage may not have been saved: that is
// written to standard error in `words`. With `relaunch_arguments` the program is started anew
// with them first (process_launch.h: the new process waits for this one to end); a failed
// start is written to standard error in `words`. Main thread; returns only when another
// thread is already ending the process.
void end_process(std::unique_ptr<QApplication> application, int code, const std::string& storage_directory,
                 std::optional<std::vector<std::string>> relaunch_arguments, FailureWords words);

}  // namespace harrowdeck::fw
