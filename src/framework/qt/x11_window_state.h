#pragma once
// What Qt has no API for on X11 beyond platform_window.h: the server's own word on whether a
// window is mapped (x11_window_reports.cpp reads it; Windows watches nothing).

#include <cstdint>
#include <optional>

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

}  // namespace harrowdeck::fw::x11
