#pragma once
// What Qt has no API for, per window system: keeping a window off the taskbar, and whether
// OpenGL is only emulated. X11 in x11_window_state.cpp, Windows in win32_window_state.cpp.

#include <cstdint>

namespace harrowdeck::fw::platform_window {

// Keeps the native window `window` (not yet shown) off the taskbar: X11 adds
// _NET_WM_STATE_SKIP_TASKBAR to its state, keeping the other atoms (nothing when the session
// is not X11); Windows makes it a tool window (WS_EX_TOOLWINDOW, never WS_EX_APPWINDOW).
void set_skip_taskbar(std::uintptr_t window);

// True when OpenGL can only be emulated on the CPU. X11: the display named by DISPLAY offers
// no direct rendering (neither DRI3, DRI2 nor NV-GLX), or Mesa is told to render in software;
// false when Qt is not to use X11 or no display answers. Asks before Qt connects. Windows:
// false (the system's drivers decide).
bool opengl_is_emulated();

}  // namespace harrowdeck::fw::platform_window
