#pragma once
// What Qt has no API for, per window system: keeping a window off the taskbar, the system's
// own word on a minimized window, hiding a window the toolkit counts as hidden, whether a
// display is reachable, and whether OpenGL is only emulated. X11 in x11_window_state.cpp,
// Windows in win32_window_state.cpp; CMake builds one of them.

#include <cstdint>
#include <optional>
#include <string>

#include "framework/core/backend.h"

namespace harrowdeck::fw::platform_window {

// Keeps the native window `window` (not yet shown) off the taskbar: X11 adds
// _NET_WM_STATE_SKIP_TASKBAR to its state, keeping the other atoms (nothing when the session
// is not X11); Windows makes it a tool window (WS_EX_TOOLWINDOW, never WS_EX_APPWINDOW).
void set_skip_taskbar(std::uintptr_t window);

// The kind of the native window handles of this window system.
NativeHandle::Kind native_kind();

// How the system keeps the native window `window`: not at all, shown, or minimized. X11: the
// window manager's WM_STATE (none or WithdrawnState, NormalState, IconicState; one round trip
// to the server). Windows: hidden, visible, IsIconic.
enum class ManagerState { Unmanaged, Normal, Iconic };
ManagerState manager_state(std::uintptr_t window);

// For a mapped window that is to stay above others (`above`) and off the taskbar
// (`skip_taskbar`): X11 asks the window manager (EWMH client messages) to add
// _NET_WM_STATE_ABOVE and _NET_WM_STATE_SKIP_TASKBAR where the window's _NET_WM_STATE lacks
// them (one round trip to read the state; nothing is sent when it holds both; nothing when
// the session is not X11). Windows keeps both through a hide (the topmost flag and the tool
// window style belong to the window): nothing to do.
void keep_state(std::uintptr_t window, bool above, bool skip_taskbar);

// Takes the native window `window` off the screen, for a window the toolkit already counts as
// hidden: X11 unmaps it and tells the window manager that it is withdrawn (ICCCM 4.1.4;
// nothing when the session is not X11); Windows hides it (ShowWindow with SW_HIDE).
void withdraw(std::uintptr_t window);

// Why the toolkit will not reach a display, before it starts. X11: DISPLAY is not set, or
// nothing answers there; nothing when it is reachable, or when the platform or the display
// is chosen another way (QT_QPA_PLATFORM naming another platform, -platform or -display
// among the arguments; Qt then judges itself). Windows: nothing (the desktop is always there).
std::optional<std::string> display_problem(int argc, char** argv);

// True when OpenGL can only be emulated on the CPU. X11: the display named by DISPLAY offers
// no direct rendering (neither DRI3, DRI2 nor NV-GLX), or Mesa is told to render in software;
// false when Qt is not to use X11 or no display answers. Asks before Qt connects. Windows:
// false (the system's drivers decide).
bool opengl_is_emulated();

}  // namespace harrowdeck::fw::platform_window
