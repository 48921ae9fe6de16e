#pragma once
// The platform facilities of the Qt backend: arguments, tray (QSystemTrayIcon with a
// QMenu), global hotkeys (X11 key grabs) and the channel between starts (QLocalServer).

#include <memory>

#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw {

// After the QApplication exists; `argv` as main received it.
std::unique_ptr<PlatformFacilities> make_qt_facilities(int argc, char** argv);

}  // namespace harrowdeck::fw
