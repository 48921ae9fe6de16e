#pragma once
// The polling core of the input service: device slots, the opening of the service, button
// edges, the foreground filter, controller scans and the loop. Platform-free; the devices
// come from a DeviceSystem. Everything here runs on the input thread, except StopSignal.

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <mutex>
#include <vector>

#include "input_service/devices.h"
#include "input_service/radio_input_event.h"

namespace harrowdeck::input_service {

using Clock = std::chrono::steady_clock;

inline constexpr auto kControllerScanInterval = std::chrono::seconds(3);
inline constexpr auto kPollInterval = std::chrono::milliseconds(8);

// Delivers one event to the main page.
using EventSink = std::function<void(const RadioInputEvent&)>;
// Writes one line to standard error; `line` has no line break.
using LineWriter = std::function<void(const std::string& line)>;

struct KeyboardSlot {
    std::unique_ptr<InputDevice> device;
    std::array<std::uint8_t, kKeyboardStateSize> previous{};
    bool initialised = false;
    // True while a press of that key was sent and its release was not.
    std::array<bool, kKeyboardStateSize> reported{};
};

struct MouseSlot {
    std::unique_ptr<InputDevice> device;
    std::array<std::uint8_t, kMouseStateSize> previous{};
    bool initialised = false;
    std::array<bool, kMouseStateSize> reported{};
};

struct ControllerSlot {
    std::string controller_id;
    std::string controller_name;
    std::unique_ptr<InputDevice> device;
    InstanceGuid instance_guid;
    std::array<std::uint8_t, kControllerStateSize> previous{};
    bool initialised = false;
};

struct InputService {
    std::unique_ptr<DeviceSystem> system;
    EventSink push;
    LineWriter write_line;
    // Absent when it could not be opened at start; then absent for the whole run.
    std::optional<KeyboardSlot> keyboard;
    std::optional<MouseSlot> mouse;
    std::vector<ControllerSlot> controllers;  // in order of discovery
    Clock::time_point last_scan{};
    bool screen_blanked = false;  // as the last pass saw it

    // Opens the system keyboard and mouse (a failure writes its line and leaves the slot
    // absent) and runs the first controller scan at `now`. Never fails: the service also
    // runs without any device.
    static InputService open(std::unique_ptr<DeviceSystem> system, EventSink push, LineWriter write_line,
                             Clock::time_point now);
};

struct ButtonChange {
    std::size_t index = 0;
    bool pressed = false;  // bit 7 of the new byte

    friend bool operator==(const ButtonChange&, const ButtonChange&) = default;
};

// The bytes whose bit 7 differs, in ascending index order. Equal lengths.
std::vector<ButtonChange> button_state_changes(std::span<const std::uint8_t> previous,
                                               std::span<const std::uint8_t> current);

// The changes that pass, in order: a release only when its press was reported (the flag is
// cleared), a press only while presses are allowed (the flag is set).
std::vector<ButtonChange> filter_key_edges(std::span<const ButtonChange> changes,
                                           std::array<bool, kKeyboardStateSize>& reported, bool presses_allowed);
std::vector<ButtonChange> filter_mouse_edges(std::span<const ButtonChange> changes,
                                             std::array<bool, kMouseStateSize>& reported, bool presses_allowed);

// Drops the controllers missing from `attached` (their held buttons released into
// `events` when they were read) and opens the newly attached ones.
void rescan_controllers(InputService& service, Clock::time_point now);
void drop_vanished_controllers(std::vector<ControllerSlot>& controllers, std::span<const InstanceGuid> attached,
                               std::vector<RadioInputEvent>& events);

// One pass: the controller scan when it is due, then the keyboard, mouse and controller
// sections, each pushing its events when it ends.
void run_input_pass(InputService& service, Clock::time_point now);

// A stop request; the loop sees it after its current pass and pause. Any thread.
class StopSignal {
public:
    void request_stop() {
        std::lock_guard guard(mutex_);
        stop_.store(true);
        if (waker_) waker_();
    }
    bool stop_requested() const { return stop_.load(); }
    // Called, under the signal's lock, when a stop is requested: it ends a wait of the loop
    // at once. Cleared before what it wakes goes away.
    void set_waker(std::function<void()> waker) {
        std::lock_guard guard(mutex_);
        waker_ = std::move(waker);
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::function<void()> waker_;
};

// Passes every 8 ms (after the work of a pass) until a stop is requested; while nothing is
// held, or the screen is blanked, and no controller is attached, the device system may wait
// for input or the screen's return instead (see `DeviceSystem::wait_for_next_pass`).
void run_input_loop(InputService& service, StopSignal& stop);

// No reported key or mouse button is held and no controller is attached.
bool nothing_held(const InputService& service);
// What the loop waits for after a pass: controllers are polled, a blanked screen waits for
// its end, and nothing held waits for input.
NextPass next_pass(const InputService& service);

}  // namespace harrowdeck::input_service
