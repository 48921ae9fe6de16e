/*
 * Implements NativeWindows with Win32 calls on a handle passed as an integer. The object holds no
 * state, so each request can make a new one.
 */
#include <windows.h>

#include "lib/platform/native_windows.h"
#include "shared/win32/windows_error.h"

namespace harrowdeck::platform {
namespace {

class Win32NativeWindows final : public NativeWindows {
public:
    Status show_topmost_without_activation(std::uintptr_t window) override {
        HWND hwnd = reinterpret_cast<HWND>(window);
        ShowWindowAsync(hwnd, SW_SHOWNOACTIVATE);
        // SWP_NOMOVE and SWP_NOSIZE make the zeros ignored; this call alone decides the Status.
        if (!SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW))
            return make_error(shared::win32::last_error_text());
        return {};
    }

    void hide(std::uintptr_t window) override { ShowWindowAsync(reinterpret_cast<HWND>(window), SW_HIDE); }
};

}  // namespace

std::shared_ptr<NativeWindows> system_native_windows() { return std::make_shared<Win32NativeWindows>(); }

}  // namespace harrowdeck::platform
