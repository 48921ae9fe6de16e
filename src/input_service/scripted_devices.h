#pragma once
// A device system driven by a script, for tests: the test sets what each device reads,
// which reads fail, which controllers are attached and which window is in front; the
// fake logs every call in order.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input_service/devices.h"

namespace harrowdeck::input_service {

struct ScriptedDevice {
    explicit ScriptedDevice(std::size_t size) : state(size) {}
    std::vector<std::uint8_t> state;  // what a successful read gives
    int failing_reads = 0;            // so many reads from now on fail (each failure counts down)
    bool always_failing = false;      // every read fails
    bool released = false;            // the device was released by the service

    void press(std::size_t index) { state.at(index) = 0x80; }
    void release(std::size_t index) { state.at(index) = 0; }
};

struct ScriptedController {
    DeviceInstance instance;
    ScriptedDevice device{kControllerStateSize};
    bool attached = true;                   // listed by the enumeration; reads fail while false
    std::optional<std::string> open_error;  // opening fails with this text
    int opened = 0;                         // how often it was opened
};

struct ScriptedInput {
    ScriptedDevice keyboard{kKeyboardStateSize};
    ScriptedDevice mouse{kMouseStateSize};
    std::optional<std::string> keyboard_open_error;
    std::optional<std::string> mouse_open_error;
    bool client_window_in_front = false;
    std::vector<ScriptedController> controllers;  // in enumeration order
    bool enumeration_fails = false;                // the enumeration lists nothing
    // Calls in order: "foreground", "read keyboard", "read keyboard failed", "acquire keyboard",
    // "poll <name>", "read <name>", "enumerate", "open <name>", "release <name>"; tests add theirs.
    std::vector<std::string> log;
    std::function<void()> on_foreground;  // runs on every foreground query, on the input thread
    std::atomic<bool> system_released{false};  // set on the input thread
    bool screen_blanked = false;
    // While idle or blanked the system waits as one told of input does: `longest` (each is
    // recorded in `idle_waits`, on the input thread), ended early only by `wake`.
    bool waits_for_input = false;
    std::vector<std::chrono::milliseconds> idle_waits;

    ScriptedController& add_controller(const std::string& product_name, std::uint8_t id);
    ScriptedController* controller(const InstanceGuid& guid);
};

std::unique_ptr<DeviceSystem> make_scripted_system(std::shared_ptr<ScriptedInput> script);

}  // namespace harrowdeck::input_service
