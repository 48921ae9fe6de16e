#pragma once
// The real backend: Qt Widgets windows hosting Qt WebEngine pages.

#include <memory>

#include "framework/core/backend.h"

namespace harrowdeck::fw {

// Creates the Qt application object; call once, on the main thread, before anything else
// of Qt. `argc` and `argv` must outlive the backend.
std::unique_ptr<Backend> make_qt_backend(int& argc, char** argv);

}  // namespace harrowdeck::fw
