// The Windows hotkey source, run as a Windows program (under Wine on the build machine).
// Prints one line per case and a closing "N passed, N failed" line.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/win32/hotkeys_win32.h"

namespace {

using namespace harrowdeck::fw;
using harrowdeck::Status;

int passed = 0, failed = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

Shortcut ctrl_shift(HotkeyKey key) {
    const std::uint32_t m = modifiers::kControl | modifiers::kShift;
    return Shortcut{(m << 16) | static_cast<std::uint32_t>(key), m, key};
}

void key(WORD vk, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
}

template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
    return condition();
}

struct Presses {
    std::mutex mutex;
    std::vector<std::uint32_t> ids;
    std::size_t size() {
        std::lock_guard guard(mutex);
        return ids.size();
    }
};

}  // namespace

int main() {
    // A window to hold the keyboard focus, as a game in front would.
    HWND front = CreateWindowExW(0, L"STATIC", L"front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    SetForegroundWindow(front);

    // Another program holds Ctrl+Shift+F9 (here: this thread).
    const bool held = RegisterHotKey(nullptr, 77, MOD_CONTROL | MOD_SHIFT | 0x4000, VK_F9);
    expect(held, "the other program holds Ctrl+Shift+F9");

    auto presses = std::make_shared<Presses>();
    auto source = win32::make_win32_hotkeys();
    source->set_press_sink([presses](std::uint32_t id) {
        std::lock_guard guard(presses->mutex);
        presses->ids.push_back(id);
    });

    Status f8 = source->grab(ctrl_shift(HotkeyKey::F8));
    expect(f8.ok(), "Ctrl+Shift+F8 is registered" + (f8.ok() ? std::string() : ": " + f8.error()));
    Status f9 = source->grab(ctrl_shift(HotkeyKey::F9));
    expect(!f9.ok() && f9.error().rfind("Ctrl+Shift+F9 cannot be registered: ", 0) == 0 &&
               f9.error().find("(0x80070581)") != std::string::npos,
           "Ctrl+Shift+F9 held elsewhere answers the system's text: " + (f9.ok() ? std::string("success") : f9.error()));
    Status f7 = source->grab(ctrl_shift(HotkeyKey::F7));
    expect(f7.ok(), "Ctrl+Shift+F7 is still registered after the failure");

    // A press held down, the system repeating it. Windows keeps repeats back (MOD_NOREPEAT;
    // Wine does not), and the facility treats any repeat as part of the same hold.
    key(VK_CONTROL, true);
    key(VK_SHIFT, true);
    key(VK_F8, true);
    expect(eventually([&] { return presses->size() >= 1; }), "the press of Ctrl+Shift+F8 is reported");
    auto down = source->is_down(ctrl_shift(HotkeyKey::F8));
    expect(down.ok() && *down, "F8 reads as down while held");
    for (int i = 0; i < 5; ++i) key(VK_F8, true);  // auto-repeat
    Sleep(200);
    {
        std::lock_guard guard(presses->mutex);
        expect(!presses->ids.empty() && presses->ids[0] == ctrl_shift(HotkeyKey::F8).id, "the report names the shortcut");
    }
    // Letting go of the modifiers first does not end the hold; letting go of F8 does.
    key(VK_SHIFT, false);
    key(VK_CONTROL, false);
    down = source->is_down(ctrl_shift(HotkeyKey::F8));
    expect(down.ok() && *down, "F8 is still down after the modifiers went up");
    key(VK_F8, false);
    expect(eventually([&] {
               auto d = source->is_down(ctrl_shift(HotkeyKey::F8));
               return d.ok() && !*d;
           }),
           "F8 reads as up once let go");

    // The other program's hotkey never reaches the source.
    const std::size_t before = presses->size();
    key(VK_CONTROL, true);
    key(VK_SHIFT, true);
    key(VK_F9, true);
    key(VK_F9, false);
    key(VK_SHIFT, false);
    key(VK_CONTROL, false);
    Sleep(200);
    expect(presses->size() == before, "a hotkey of another program is not reported");

    // After stop the hot keys are free again.
    source->stop();
    const bool free_again = RegisterHotKey(nullptr, 78, MOD_CONTROL | MOD_SHIFT, VK_F8);
    expect(free_again, "stop lets go of Ctrl+Shift+F8");
    expect(!source->grab(ctrl_shift(HotkeyKey::F6)).ok(), "a stopped source takes nothing");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
