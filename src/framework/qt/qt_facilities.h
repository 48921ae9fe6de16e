#pragma once
// The platform facilities of the Qt backend: arguments, tray (QSystemTrayIcon with a
// QMenu), global hotkeys (X11 key grabs; RegisterHotKey on Windows) and the channel between
// starts (QLocalServer; a named pipe of our own on Windows).

#include <memory>

#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw {

// After the QApplication exists; `argv` as main received it.
std::unique_ptr<PlatformFacilities> make_qt_facilities(int argc, char** argv);

}  // namespace harrowdeck::fw
