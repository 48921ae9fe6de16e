// Windows-only services, run as a Windows program (under Wine on the build machine).
// Prints one line per case and a closing "N passed, N failed" line.

#include <windows.h>

#include <cstdio>
#include <string>

#include "lib/platform/native_windows.h"
#include "shared/win32/windows_error.h"

namespace {

int passed = 0, failed = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main() {
    using harrowdeck::shared::win32::windows_error_text;

    std::string denied = windows_error_text(0x80070005u);
    expect(ends_with(denied, " (0x80070005)") && denied.size() > 13, "a known error has its message: " + denied);
    expect(denied.find('\n') == std::string::npos && denied.find('\r') == std::string::npos, "no line break in the text");
    expect(windows_error_text(0x8FFF1234u) == "0x8FFF1234", "an unknown code stands alone");

    auto windows = harrowdeck::platform::system_native_windows();
    expect(windows != nullptr, "the Win32 implementation exists");

    // An invalid handle: SetWindowPos fails and the last error becomes the answer.
    auto bad = windows->show_topmost_without_activation(0x1234);
    expect(!bad.ok() && ends_with(bad.error(), "(0x80070578)"), "an invalid handle answers its error: " +
                                                                     (bad.ok() ? std::string("success") : bad.error()));

    // A real window: shown topmost without becoming the active window.
    HWND active = CreateWindowExW(0, L"STATIC", L"active", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    SetForegroundWindow(active);
    HWND overlay = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"overlay", WS_POPUP, 10, 10, 100, 50, nullptr,
                                   nullptr, nullptr, nullptr);
    auto shown = windows->show_topmost_without_activation(reinterpret_cast<std::uintptr_t>(overlay));
    expect(shown.ok(), "a window is shown");
    MSG msg;
    for (int i = 0; i < 20 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
    expect(IsWindowVisible(overlay), "the window is visible");
    expect((GetWindowLongW(overlay, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, "the window is topmost");
    expect(GetActiveWindow() != overlay, "the window did not take the activation");
    windows->hide(reinterpret_cast<std::uintptr_t>(overlay));
    for (int i = 0; i < 100 && IsWindowVisible(overlay); ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
    expect(!IsWindowVisible(overlay), "the window is hidden again");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
