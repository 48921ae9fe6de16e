#pragma once
// What the input service needs of the system's input devices: a device system that opens
// the system keyboard, the system mouse and game controllers, enumerates the attached
// controllers and tells whether a window of this client is in front; and opened devices
// that are read by polling, as button snapshots. One implementation per platform
// (DirectInput 8 on Windows; X11 and evdev on Linux) and a scripted one for tests.
// Every object here belongs to the input thread and is used by it alone.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "framework/core/result.h"

namespace harrowdeck::input_service {

// The 16 bytes that identify an attached controller (DirectInput's guidInstance).
struct InstanceGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend bool operator==(const InstanceGuid&, const InstanceGuid&) = default;
};

// A fixed name field of a device instance: 260 UTF-16 units, the text ending at the first NUL.
inline constexpr std::size_t kNameFieldUnits = 260;
using NameField = std::array<char16_t, kNameFieldUnits>;

// One attached controller as the enumeration reports it.
struct DeviceInstance {
    InstanceGuid instance_guid;
    NameField instance_name{};
    NameField product_name{};
};

enum class DeviceKind { Keyboard, Mouse, Controller };

// Bytes of a device's state snapshot: one byte per key or button, bit 7 set while it is down.
inline constexpr std::size_t kKeyboardStateSize = 256;
inline constexpr std::size_t kMouseStateSize = 8;
inline constexpr std::size_t kControllerStateSize = 128;

// An opened device in background, non-exclusive mode. Destroying it releases it.
class InputDevice {
public:
    virtual ~InputDevice() = default;
    // Reads the current snapshot into `state` (as many bytes as the kind has, zeroed by the
    // caller). False when the read failed; `state` then carries no meaning.
    virtual bool read_state(std::span<std::uint8_t> state) = 0;
    // Asks for the device again after a failed read; the outcome shows in the next read.
    virtual void acquire() = 0;
    // Lets a device that needs it refresh its state before a read.
    virtual void poll() = 0;
};

// What the loop needs before its next pass.
enum class NextPass {
    Poll,     // a key or button is held or a controller is attached: read again after the interval
    Idle,     // nothing is held and no controller is attached
    Blanked,  // the screen is blanked and no controller is attached: nothing is read until it is back
};

class DeviceSystem {
public:
    virtual ~DeviceSystem() = default;
    // Opens the system keyboard or mouse (`instance` is ignored), or the attached controller
    // `instance`, and acquires it. Fails with the display text of the system's error.
    virtual Result<std::unique_ptr<InputDevice>> create_device(DeviceKind kind, const InstanceGuid& instance) = 0;
    // The controllers attached now, in enumeration order. When the enumeration fails part
    // way, whatever it found until then.
    virtual std::vector<DeviceInstance> attached_controllers() = 0;
    // True while the foreground window is one of this client's windows; false for any other
    // window and when no window is in the foreground.
    virtual bool client_window_in_front() = 0;
    // True while the screen is blanked or locked: keys and buttons are not read then.
    virtual bool screen_blanked() { return false; }
    // Waits until the next pass is due: `interval`. A system that is told of input as it
    // arrives may wait longer, at most `longest`: while `next` is Idle until input comes,
    // while it is Blanked until the screen is back.
    virtual void wait_for_next_pass(std::chrono::milliseconds interval, std::chrono::milliseconds longest,
                                    NextPass next) {
        (void)longest;
        (void)next;
        std::this_thread::sleep_for(interval);
    }
    // Ends the wait under way, and every later one, at once (the loop is stopping). Any thread.
    virtual void wake() {}
};

}  // namespace harrowdeck::input_service
