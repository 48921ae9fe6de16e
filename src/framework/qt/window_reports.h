#pragma once
// What the window system reports about the client's windows, handed to their visibility
// (window_visibility.h). X11 in x11_window_reports.cpp: the server's map, unmap and WM_STATE
// reports, read from Qt's own connection. Windows in win32_window_reports.cpp: the toolkit's
// own account suffices, nothing is watched.

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/qt/window_visibility.h"

namespace harrowdeck::fw {

// The visibility of the client's window whose native window is `window`; null for another.
using VisibilityLookup = std::function<WindowVisibility*(std::uintptr_t window)>;

// Until the answer is released; after the QApplication exists, event-loop thread. Null where
// nothing is watched.
std::unique_ptr<QAbstractNativeEventFilter> watch_window_reports(QCoreApplication& application,
                                                                 VisibilityLookup lookup);

}  // namespace harrowdeck::fw
