// The Windows side of what the Qt backend does natively, run as a Windows program under
// Wine: a window kept off the taskbar is a tool window, before and after it is shown; the
// system's word on a minimized window; a window taken off the screen.

#include <windows.h>

#include "framework/qt/platform_window.h"
#include "tests/win32/check.h"

namespace {

using namespace harrowdeck;
using namespace harrowdeck::win32_test;

LONG_PTR extended_style(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }

}  // namespace

int main() {
    // As the backend makes an overlay: a top-level window with a taskbar button, not shown yet.
    HWND window = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_TOPMOST | WS_EX_LAYERED, L"STATIC", L"overlay",
                                  WS_POPUP, 10, 10, 200, 100, nullptr, nullptr, nullptr, nullptr);
    expect(window != nullptr, "a hidden top-level window");
    fw::platform_window::set_skip_taskbar(reinterpret_cast<std::uintptr_t>(window));
    const LONG_PTR style = extended_style(window);
    expect((style & WS_EX_TOOLWINDOW) != 0 && (style & WS_EX_APPWINDOW) == 0,
           "it is a tool window without the taskbar style");
    expect((style & WS_EX_TOPMOST) != 0 && (style & WS_EX_LAYERED) != 0, "its other styles stay");
    expect(!IsWindowVisible(window), "it stays hidden");

    ShowWindow(window, SW_SHOWNOACTIVATE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    expect(IsWindowVisible(window) && (extended_style(window) & WS_EX_TOOLWINDOW) != 0,
           "shown, it is still a tool window");
    const LONG_PTR shown_style = extended_style(window);
    fw::platform_window::set_skip_taskbar(reinterpret_cast<std::uintptr_t>(window));
    expect(extended_style(window) == shown_style, "a second call changes nothing");

    const auto native = reinterpret_cast<std::uintptr_t>(window);
    using fw::platform_window::ManagerState;
    expect(fw::platform_window::manager_state(native) == ManagerState::Normal, "a shown window is kept as shown");
    ShowWindow(window, SW_SHOWMINNOACTIVE);
    expect(fw::platform_window::manager_state(native) == ManagerState::Iconic, "a minimized window is kept minimized");
    ShowWindow(window, SW_SHOWNOACTIVATE);
    fw::platform_window::keep_state(native, true, true);
    expect((extended_style(window) & WS_EX_TOOLWINDOW) != 0 && IsWindowVisible(window),
           "keeping the state changes nothing on Windows");
    fw::platform_window::withdraw(native);
    expect(!IsWindowVisible(window), "a withdrawn window is off the screen");
    expect(fw::platform_window::manager_state(native) == ManagerState::Unmanaged, "a withdrawn window is not kept");
    DestroyWindow(window);

    expect(fw::platform_window::native_kind() == fw::NativeHandle::Kind::Win32, "native handles are Win32 handles");
    expect(!fw::platform_window::display_problem(0, nullptr), "the desktop is always there");
    fw::platform_window::set_skip_taskbar(0x1234);  // no window: nothing happens
    expect(!fw::platform_window::opengl_is_emulated(), "OpenGL is left to the system's drivers");
    return summary();
}
