#pragma once
// The windowing system: the toolkit's messages, its start, what every window shares (the
// icon, no zoom) and the monitors. Main thread.

#include <QApplication>
#include <QIcon>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/backend.h"
#include "framework/core/context.h"
#include "framework/core/result.h"

namespace harrowdeck::fw {

// From now on a fatal message of the toolkit ends the process like a failed start: its
// report on standard error, exit code 101. Pages' console output and notes that are no fault
// (of a situation the client handles, of the engine's start parameters) are left out unless
// the user's logging rules ask for them; other messages go where they went before. Before the
// QApplication exists.
void route_toolkit_messages();

// Makes the QApplication, after checking that the display can be reached (the error names
// it) and choosing software composition where OpenGL is only emulated. Should the toolkit
// end the process while it starts, `fatal` gets the windowing system's complaints as the
// error's text. The application stays when the last window closes, and no window zooms its
// page (Ctrl with the wheel, zoom gestures).
Result<std::unique_ptr<QApplication>> start_windowing_system(int& argc, char** argv,
                                                              const std::function<void(const std::string&)>& fatal);

// The toolkit's icon made from `icon` (the windows', the tray's); null when it holds no
// complete image.
QIcon to_qicon(const Icon& icon);

// The monitors in physical pixels, the primary one first.
std::vector<Monitor> monitors();

}  // namespace harrowdeck::fw
