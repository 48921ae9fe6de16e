#pragma once
// Game controllers on Linux: input event devices (/dev/input/event*) that have joystick
// or gamepad buttons and no typing keys, read as key-state snapshots, never grabbed.

#include <sys/types.h>

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/result.h"
#include "input_service/devices.h"

namespace harrowdeck::input_service::linux_input {

inline constexpr unsigned kKeyCount = 0x300;  // key and button codes 0 to KEY_MAX
inline constexpr unsigned kLongBits = sizeof(unsigned long) * CHAR_BIT;
// A key bit vector as the kernel fills it (capabilities or the keys down now).
using KeyBits = std::array<unsigned long, (kKeyCount + kLongBits - 1) / kLongBits>;

inline bool key_bit(const KeyBits& bits, unsigned code) {
    return code < kKeyCount && (bits[code / kLongBits] >> (code % kLongBits)) & 1UL;
}
inline void set_key_bit(KeyBits& bits, unsigned code) {
    if (code < kKeyCount) bits[code / kLongBits] |= 1UL << (code % kLongBits);
}

// Joystick or gamepad buttons (codes 0x120 to 0x13f) and none of the typing keys 1 to 88.
bool is_game_controller(const KeyBits& capabilities);

// Key capabilities as the kernel writes them to sysfs (`capabilities/key` of an input
// device, readable by everyone): hexadecimal words of the machine's long, the most
// significant first, separated by blanks. Nothing when the text is not that.
std::optional<KeyBits> parse_key_capabilities(std::string_view text);

// The device's buttons in the order of the state bytes: the codes from 0x120 up, then the
// codes 0x100 to 0x11f; at most 128.
std::vector<std::uint16_t> controller_buttons(const KeyBits& capabilities);

// The 128-byte state: 0x80 for each button of `buttons` that is down in `pressed`.
void key_state_to_controller_state(const KeyBits& pressed, std::span<const std::uint16_t> buttons,
                                   std::span<std::uint8_t> state);

// What identifies one controller across scans.
struct EvdevIdentity {
    std::uint16_t bus = 0, vendor = 0, product = 0, version = 0;
    std::string name, phys, uniq;
    std::string path;  // counts only when the device has neither a physical path nor a unique id
};
InstanceGuid evdev_instance_guid(const EvdevIdentity& identity);

// The UTF-16 name field of a UTF-8 text (malformed bytes become U+FFFD), cut to 259 units
// without splitting a surrogate pair, NUL-terminated.
NameField name_field_from_utf8(std::string_view text);

struct EvdevController {
    std::string path;
    InstanceGuid guid;
    std::string name;
    std::vector<std::uint16_t> buttons;
};

struct EvdevScan {
    std::vector<EvdevController> controllers;
    // When no controller was found although the device directory, or input devices that may
    // be controllers, could not be read: why. Empty when there is nothing to say: no device
    // directory, or no controller among the devices, is a machine without controllers.
    std::string unreadable;
};

// Finds the controllers in a device directory. Remembers what each node was, so a scan
// opens only nodes that are new or changed.
class EvdevScanner {
public:
    // A device node that cannot be opened is looked up by its name under `device_classes`,
    // where the kernel shows every user what kind of device it is.
    explicit EvdevScanner(std::string directory = "/dev/input", std::string device_classes = "/sys/class/input")
        : directory_(std::move(directory)), device_classes_(std::move(device_classes)) {}
    EvdevScan scan();
    // The controller with that identity in the last scan.
    const EvdevController* find(const InstanceGuid& guid) const;

private:
    struct Node {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t changed_ns = 0;
        std::optional<EvdevController> controller;
        int open_error = 0;
        bool maybe_controller = false;  // when it cannot be opened
    };
    // Whether the device of an unopened node may be a controller (not known to be another kind).
    bool may_be_controller(const std::string& name) const;
    std::string directory_;
    std::string device_classes_;
    std::map<std::string, Node> nodes_;
    std::vector<EvdevController> last_;
};

// An opened controller; after a failed read it is opened again from the scanner's last
// scan (the same identity, wherever its node is now).
Result<std::unique_ptr<InputDevice>> open_evdev_controller(std::shared_ptr<EvdevScanner> scanner,
                                                          const InstanceGuid& guid);

}  // namespace harrowdeck::input_service::linux_input
