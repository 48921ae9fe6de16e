#include "input_service/input_loop.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "input_service/device_names.h"

namespace harrowdeck::input_service {
namespace {

constexpr std::uint8_t kDown = 0x80;

const InstanceGuid kNoInstance{};

template <std::size_t N>
std::vector<ButtonChange> filter_edges(std::span<const ButtonChange> changes, std::array<bool, N>& reported,
                                       bool presses_allowed) {
    std::vector<ButtonChange> passing;
    for (const auto& change : changes) {
        if (change.index >= N) continue;
        if (change.pressed) {
            if (!presses_allowed) continue;
            reported[change.index] = true;
        } else {
            if (!reported[change.index]) continue;
            reported[change.index] = false;
        }
        passing.push_back(change);
    }
    return passing;
}

// A read, and after a failure one more after asking for the device again. False when both failed.
template <std::size_t N>
bool read_with_retry(InputDevice& device, std::array<std::uint8_t, N>& state, bool poll) {
    if (poll) device.poll();
    state.fill(0);
    if (device.read_state(state)) return true;
    device.acquire();
    if (poll) device.poll();
    state.fill(0);
    return device.read_state(state);
}

void push_all(InputService& service, std::vector<RadioInputEvent>& events) {
    for (const auto& event : events) service.push(event);
    events.clear();
}

void release_held_buttons(const ControllerSlot& controller, std::vector<RadioInputEvent>& events) {
    if (!controller.initialised) return;
    for (std::size_t i = 0; i < controller.previous.size(); ++i)
        if (controller.previous[i] & kDown) events.push_back(controller_event(controller, i, false));
}

void keyboard_section(InputService& service) {
    const bool presses_allowed = !service.system->client_window_in_front();
    if (!service.keyboard) return;
    KeyboardSlot& keyboard = *service.keyboard;
    std::array<std::uint8_t, kKeyboardStateSize> state;
    std::vector<RadioInputEvent> events;
    // A blanked screen reads as a lost keyboard: held keys are released, nothing is read.
    if (service.screen_blanked || !read_with_retry(*keyboard.device, state, false)) {
        for (std::size_t i = 0; i < keyboard.reported.size(); ++i) {
            if (!keyboard.reported[i]) continue;
            keyboard.reported[i] = false;
            if (auto event = keyboard_event(i, false)) events.push_back(std::move(*event));
        }
        keyboard.previous.fill(0);
        keyboard.initialised = false;
    } else if (!keyboard.initialised) {
        keyboard.previous = state;
        keyboard.initialised = true;
    } else if (state != keyboard.previous) {
        const auto changes = button_state_changes(keyboard.previous, state);
        for (const auto& change : filter_key_edges(changes, keyboard.reported, presses_allowed))
            if (auto event = keyboard_event(change.index, change.pressed)) events.push_back(std::move(*event));
        keyboard.previous = state;
    }
    push_all(service, events);
}

void mouse_section(InputService& service) {
    const bool presses_allowed = !service.system->client_window_in_front();
    if (!service.mouse) return;
    MouseSlot& mouse = *service.mouse;
    std::array<std::uint8_t, kMouseStateSize> state;
    std::vector<RadioInputEvent> events;
    if (service.screen_blanked || !read_with_retry(*mouse.device, state, false)) {
        // Buttons that name an event, in the order their releases are sent; then the rest.
        for (std::size_t i : {1, 2, 3, 4}) {
            if (!mouse.reported[i]) continue;
            mouse.reported[i] = false;
            if (auto event = mouse_event(i, false)) events.push_back(std::move(*event));
        }
        mouse.reported.fill(false);
        mouse.previous.fill(0);
        mouse.initialised = false;
    } else if (!mouse.initialised) {
        mouse.previous = state;
        mouse.initialised = true;
    } else if (state != mouse.previous) {
        const auto changes = button_state_changes(mouse.previous, state);
        for (const auto& change : filter_mouse_edges(changes, mouse.reported, presses_allowed))
            if (auto event = mouse_event(change.index, change.pressed)) events.push_back(std::move(*event));
        mouse.previous = state;
    }
    push_all(service, events);
}

void controller_section(InputService& service) {
    std::vector<RadioInputEvent> events;
    std::array<std::uint8_t, kControllerStateSize> state;
    for (auto& controller : service.controllers) {
        if (!read_with_retry(*controller.device, state, true)) {
            release_held_buttons(controller, events);
            controller.previous.fill(0);
            controller.initialised = false;
        } else if (!controller.initialised) {
            controller.previous = state;
            controller.initialised = true;
        } else if (state != controller.previous) {
            for (const auto& change : button_state_changes(controller.previous, state))
                events.push_back(controller_event(controller, change.index, change.pressed));
            controller.previous = state;
        }
    }
    push_all(service, events);
}

}  // namespace

InputService InputService::open(std::unique_ptr<DeviceSystem> system, EventSink push, LineWriter write_line,
                                 Clock::time_point now) {
    InputService service;
    service.system = std::move(system);
    service.push = std::move(push);
    service.write_line = std::move(write_line);

    if (auto keyboard = service.system->create_device(DeviceKind::Keyboard, kNoInstance)) {
        service.keyboard.emplace();
        service.keyboard->device = std::move(*keyboard);
    } else {
        service.write_line("Hintergrund-Tastatur konnte nicht geöffnet werden: " + keyboard.error());
    }
    if (auto mouse = service.system->create_device(DeviceKind::Mouse, kNoInstance)) {
        service.mouse.emplace();
        service.mouse->device = std::move(*mouse);
    } else {
        service.write_line("Hintergrund-Maus konnte nicht geöffnet werden: " + mouse.error());
    }
    rescan_controllers(service, now);
    return service;
}

std::vector<ButtonChange> button_state_changes(std::span<const std::uint8_t> previous,
                                               std::span<const std::uint8_t> current) {
    std::vector<ButtonChange> changes;
    const std::size_t size = std::min(previous.size(), current.size());
    for (std::size_t i = 0; i < size; ++i) {
        if ((previous[i] & kDown) != (current[i] & kDown)) changes.push_back({i, (current[i] & kDown) != 0});
    }
    return changes;
}

std::vector<ButtonChange> filter_key_edges(std::span<const ButtonChange> changes,
                                           std::array<bool, kKeyboardStateSize>& reported, bool presses_allowed) {
    return filter_edges(changes, reported, presses_allowed);
}

std::vector<ButtonChange> filter_mouse_edges(std::span<const ButtonChange> changes,
                                             std::array<bool, kMouseStateSize>& reported, bool presses_allowed) {
    return filter_edges(changes, reported, presses_allowed);
}

void drop_vanished_controllers(std::vector<ControllerSlot>& controllers, std::span<const InstanceGuid> attached,
                               std::vector<RadioInputEvent>& events) {
    std::vector<ControllerSlot> kept;
    kept.reserve(controllers.size());
    for (auto& controller : controllers) {
        if (std::find(attached.begin(), attached.end(), controller.instance_guid) != attached.end()) {
            kept.push_back(std::move(controller));
        } else {
            release_held_buttons(controller, events);
        }
    }
    controllers = std::move(kept);  // the dropped devices are released here
}

void rescan_controllers(InputService& service, Clock::time_point now) {
    service.last_scan = now;
    const std::vector<DeviceInstance> listed = service.system->attached_controllers();
    std::vector<InstanceGuid> attached;
    attached.reserve(listed.size());
    for (const auto& instance : listed) attached.push_back(instance.instance_guid);

    std::vector<RadioInputEvent> events;
    drop_vanished_controllers(service.controllers, attached, events);
    push_all(service, events);

    for (const auto& instance : listed) {
        const bool known = std::any_of(service.controllers.begin(), service.controllers.end(),
                                       [&](const ControllerSlot& c) { return c.instance_guid == instance.instance_guid; });
        if (known) continue;
        auto device = service.system->create_device(DeviceKind::Controller, instance.instance_guid);
        if (!device) continue;  // tried again at the next scan
        ControllerSlot slot;
        slot.controller_name = controller_name(instance);
        slot.controller_id = controller_id(instance.instance_guid);
        slot.device = std::move(*device);
        slot.instance_guid = instance.instance_guid;
        service.write_line("Hintergrund-Controller erkannt: " + slot.controller_name + " (" + slot.controller_id + ")");
        service.controllers.push_back(std::move(slot));
    }
}

void run_input_pass(InputService& service, Clock::time_point now) {
    if (now - service.last_scan >= kControllerScanInterval) rescan_controllers(service, now);
    service.screen_blanked = service.system->screen_blanked();
    keyboard_section(service);
    mouse_section(service);
    controller_section(service);
}

bool nothing_held(const InputService& service) {
    auto any = [](const auto& flags) { return std::find(flags.begin(), flags.end(), true) != flags.end(); };
    if (!service.controllers.empty()) return false;
    if (service.keyboard && any(service.keyboard->reported)) return false;
    return !(service.mouse && any(service.mouse->reported));
}

NextPass next_pass(const InputService& service) {
    if (!service.controllers.empty()) return NextPass::Poll;
    if (service.screen_blanked) return NextPass::Blanked;
    return nothing_held(service) ? NextPass::Idle : NextPass::Poll;
}

// While nothing is held, a system that reports input as it arrives wakes the loop for it; the
// loop then only needs to wake for the next controller scan.
std::chrono::milliseconds until_next_scan(const InputService& service) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(service.last_scan + kControllerScanInterval -
                                                                   Clock::now());
    return std::clamp(left, kPollInterval, std::chrono::milliseconds(kControllerScanInterval));
}

void run_input_loop(InputService& service, StopSignal& stop) {
    while (!stop.stop_requested()) {
        run_input_pass(service, Clock::now());
        service.system->wait_for_next_pass(kPollInterval, until_next_scan(service), next_pass(service));
    }
}

}  // namespace harrowdeck::input_service
