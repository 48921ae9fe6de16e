#pragma once
// The input thread's own connection to the X server: keyboard and mouse snapshots, the
// foreground test and the screen saver's state. Used by the input thread alone.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/core/result.h"
#include "input_service/devices.h"

struct xcb_connection_t;

namespace harrowdeck::input_service::linux_input {

class X11Session {
public:
    // Connects to the display of $DISPLAY and checks that `main_window` is a window there.
    static Result<std::shared_ptr<X11Session>> open(std::uint32_t main_window);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // Fails when the server has no XInput 2 (needed for the pointer's buttons past 5).
    Status check_pointer();

    // The 32-byte key bit vector; false when the screen is blanked or locked, or the
    // connection failed. A snapshot is asked of the server when it reported key input
    // since the last one (or a second has passed); otherwise the last one still holds.
    bool read_keymap(std::span<std::uint8_t, 32> keymap);
    // The pointer's button mask (bit n for button n); the same conditions, for buttons.
    bool read_buttons(std::vector<std::uint32_t>& mask);
    // Whether the active window (or, without a window manager that names it, the window
    // with the input focus) is a window of this process. Also takes the server's
    // notifications; the reads see those taken here (the loop asks this first in each of
    // its sections), so a read costs no extra call when nothing happened.
    bool client_window_in_front();
    // Whether the screen saver reports the screen as blanked or locked (from the
    // notifications taken so far).
    bool screen_blanked();
    // Sleeps `interval`; while idle (and the server reports key and button input) or
    // blanked, until a notification arrives instead (at most `longest`).
    void wait_for_next_pass(std::chrono::milliseconds interval, std::chrono::milliseconds longest, NextPass next);
    // Ends the wait under way and every later one at once. Any thread.
    void wake();

private:
    X11Session() = default;
    // Takes the notifications (active-window changes, the screen saver's state, raw key
    // and button input): those already received, and with `read_connection` also those
    // waiting on the connection unless it was read less than a millisecond ago.
    void take_notifications(bool read_connection);
    bool screen_available();
    std::optional<std::uint32_t> read_active_window();
    std::uint32_t focus_window();
    bool is_client_window(std::uint32_t window);
    bool window_has_own_pid(std::uint32_t window);

    xcb_connection_t* connection_ = nullptr;
    int wake_fd_ = -1;  // readable once `wake` was called
    std::uint32_t root_ = 0;
    std::uint32_t main_window_ = 0;
    std::uint32_t net_active_window_ = 0;
    std::uint32_t net_wm_pid_ = 0;
    std::uint8_t screensaver_event_ = 0;  // 0: no screen-saver extension
    bool screen_saver_on_ = false;
    bool active_known_ = false;           // the window manager publishes the active window
    bool active_changed_ = true;
    std::uint32_t active_window_ = 0;
    std::uint16_t pointer_device_ = 0;
    bool has_xinput2_ = false;
    // Raw key and button events tell when a snapshot may have changed (XInput 2.1 sends
    // them to the root window whatever window has the focus or a grab).
    std::uint8_t xinput_opcode_ = 0;
    bool raw_events_ = false;
    struct Snapshot {
        bool dirty = true;
        std::chrono::steady_clock::time_point taken{};
    };
    Snapshot keys_, buttons_;
    std::chrono::steady_clock::time_point last_read_{};
    std::array<std::uint8_t, 32> keymap_{};
    std::vector<std::uint32_t> button_mask_;
    std::string host_name_;
    // The last window judged, and whether it is ours.
    std::uint32_t judged_window_ = 0;
    bool judged_own_ = false;
};

}  // namespace harrowdeck::input_service::linux_input
