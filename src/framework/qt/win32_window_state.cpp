// What Qt has no API for, on Windows: a window stays off the taskbar as a tool window; the
// system's own word on a minimized window; hiding a window.

#include "framework/qt/platform_window.h"

#include <windows.h>

namespace harrowdeck::fw::platform_window {

void set_skip_taskbar(std::uintptr_t window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return;
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    const LONG_PTR wanted = (style | WS_EX_TOOLWINDOW) & ~LONG_PTR(WS_EX_APPWINDOW);
    if (wanted == style) return;
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, wanted);
    // The frame follows the new style before the window is first shown.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

NativeHandle::Kind native_kind() { return NativeHandle::Kind::Win32; }

ManagerState manager_state(std::uintptr_t window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd) || !IsWindowVisible(hwnd)) return ManagerState::Unmanaged;
    return IsIconic(hwnd) ? ManagerState::Iconic : ManagerState::Normal;
}

void keep_state(std::uintptr_t, bool, bool) {}

void withdraw(std::uintptr_t window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (IsWindow(hwnd)) ShowWindow(hwnd, SW_HIDE);
}

std::optional<std::string> display_problem(int, char**) { return std::nullopt; }

bool opengl_is_emulated() { return false; }

}  // namespace harrowdeck::fw::platform_window
