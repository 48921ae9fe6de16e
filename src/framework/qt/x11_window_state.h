#pragma once
// What Qt has no API for on X11 beyond platform_window.h: the server's own word on whether a
// window is mapped, withdrawing and iconified windows, and whether a display is reachable.

#include <cstdint>
#include <optional>
#include <string>

namespace harrowdeck::fw::x11 {

// What the X server reported about one window: mapped, unmapped, or the window manager
// changed its state (WM_STATE set: it handled a map request, maybe by iconifying; WM_STATE
// removed: it handled a withdraw).
struct MapReport {
    enum class Kind { Mapped, Unmapped, ManagerState };
    std::uintptr_t window = 0;
    Kind kind = Kind::Mapped;
};

// Reads an event of Qt's X connection (an xcb_generic_event_t): a MapNotify or UnmapNotify
// about the window itself, or a PropertyNotify that sets or removes WM_STATE. Nothing for
// other events and for events another client sent.
std::optional<MapReport> read_map_report(const void* xcb_event);

// Unmaps the window and tells the window manager that it is withdrawn (ICCCM 4.1.4), for a
// window the toolkit already counts as hidden. Does nothing when the session is not X11.
void withdraw(std::uintptr_t window);

// How the window manager keeps the window (WM_STATE): not at all (no WM_STATE, or
// WithdrawnState), shown, or iconified. One round trip to the server.
enum class ManagerState { Unmanaged, Normal, Iconic };
ManagerState manager_state(std::uintptr_t window);

// For a mapped window: asks the window manager (EWMH client messages) to add
// _NET_WM_STATE_ABOVE (`above`) and _NET_WM_STATE_SKIP_TASKBAR (`skip_taskbar`) where the
// window's _NET_WM_STATE lacks them. One round trip to read the state; nothing is sent when
// it holds both. Does nothing when the session is not X11.
void keep_state(std::uintptr_t window, bool above, bool skip_taskbar);

// Why Qt will not reach an X display, when it is to use X11 (the default here): DISPLAY is
// not set, or nothing answers there. Nothing when it is reachable, or when the platform or
// the display is chosen another way (QT_QPA_PLATFORM naming another platform, -platform or
// -display among the arguments); Qt then judges itself.
std::optional<std::string> display_problem(int argc, char** argv);

}  // namespace harrowdeck::fw::x11
